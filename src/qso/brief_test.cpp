/*
 * Walks a small log through IterateFilteredBrief, checking which contacts arrive, in what order
 * and with which members filled, and then how errors from the filter, the visitor and the database
 * reach the caller.
 */
#include <gtest/gtest.h>

#include "qso/logtest.h"

namespace karvex::qso::testdata {
namespace {

using BriefTest = LogTest;

TEST_F(BriefTest, ReadsTheCountingColumnsOfTheMatchesOldestFirst) {
  QSO full = FullQSO();
  full.contest_id = "CQ-WW-CW";
  QSO later = Contact("QX2B", At(2025, 1, 1), "40m", "CW");
  later.contest_id = "CQ-WW-CW";
  QSO other = Contact("QX3C", At(2023, 1, 1));
  other.contest_id = "OTHER";
  // Added before the older contact, so the expected order can only come from sorting by date.
  auto laterID = Add(later);
  auto fullID = Add(full);
  Add(other);

  QueryFilter f;
  f.conditions = {{"contest_id", "eq", "CQ-WW-CW"}};
  std::vector<QSO> got;
  auto st = repo_->IterateFilteredBrief(f, [&](const QSO& q) -> Status {
    // Has to copy: the walk overwrites the same record for the next row.
    got.push_back(q);
    return {};
  });
  ASSERT_TRUE(st) << st.error().text;
  ASSERT_EQ(got.size(), 2u);

  QSO want;
  want.id = fullID;
  want.callsign = full.callsign;
  want.qso_date = full.qso_date;
  want.band = full.band;
  want.mode = full.mode;
  want.dxcc = full.dxcc;
  want.cqz = full.cqz;
  want.ituz = full.ituz;
  want.srx = full.srx;
  want.srx_string = full.srx_string;
  // Whole records are compared, so contest_id must be empty even though the filter used it.
  EXPECT_EQ(got[0], want);
  // The record is reused: absent numbers of the next contact stay absent.
  EXPECT_EQ(got[1].id, laterID);
  EXPECT_EQ(got[1].dxcc, std::nullopt);
  EXPECT_EQ(got[1].srx, std::nullopt);
  EXPECT_EQ(got[1].srx_string, "");
}

TEST_F(BriefTest, ErrorsOfTheFilterTheVisitorAndTheDatabase) {
  Add(Contact("QX1A", At(2024, 1, 1)));
  QueryFilter bad;
  bad.conditions = {{"nope", "eq", "x"}};
  auto none = [](const QSO&) -> Status { return {}; };
  auto st = repo_->IterateFilteredBrief(bad, none);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "unknown filter field \"nope\"");

  // Needs the contact added above, as the visitor runs only for a row; its error arrives without a
  // prefix.
  st = repo_->IterateFilteredBrief({}, [](const QSO&) -> Status { return Fail("stop here"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "stop here");

  st = Closed()->IterateFilteredBrief({}, none);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("query qso (brief): ")) << st.error().text;
}

}  // namespace
}  // namespace karvex::qso::testdata
