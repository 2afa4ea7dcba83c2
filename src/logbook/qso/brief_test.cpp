/*
 * Checks the walks that read only some columns of a contact: the brief one for counting, the one
 * for parks and the one for columns named by the caller. Each test stores a few contacts, collects
 * what the visitor is given and compares whole records, so a field filled beyond the requested
 * ones fails as surely as a missing one. Errors are told apart by their text, with `Closed()`
 * supplying a repository whose queries fail.
 */
#include <gtest/gtest.h>

#include "logbook/qso/logtest.h"

namespace karvex::qso::testdata {
namespace {

using BriefTest = LogTest;

// The later contact is stored first, so the expected order can come only from the start time and
// not from the id.
TEST_F(BriefTest, ReadsTheCountingColumnsOfTheMatchesOldestFirst) {
  QSO full = FullQSO();
  full.contest_id = "CQ-WW-CW";
  QSO later = Contact("QX2B", At(2025, 1, 1), "40m", "CW");
  later.contest_id = "CQ-WW-CW";
  QSO other = Contact("QX3C", At(2023, 1, 1));
  other.contest_id = "OTHER";
  auto laterID = Add(later);
  auto fullID = Add(full);
  Add(other);

  QueryFilter f;
  f.conditions = {{"contest_id", "eq", "CQ-WW-CW"}};
  std::vector<QSO> got;
  auto st = repo_->IterateFilteredBrief(f, [&](const QSO& q) -> Status {
    got.push_back(q);
    return {};
  });
  ASSERT_TRUE(st) << st.error().text;
  ASSERT_EQ(got.size(), 2u);

  // Only the ten columns of the brief walk are set; the contest id that the filter matched on must
  // stay empty.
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
  EXPECT_EQ(got[0], want);
  // The record is reused: absent numbers of the next contact stay absent.
  EXPECT_EQ(got[1].id, laterID);
  // The full contact came just before, so a number not reset between rows would show up here.
  EXPECT_EQ(got[1].dxcc, std::nullopt);
  EXPECT_EQ(got[1].srx, std::nullopt);
  EXPECT_EQ(got[1].srx_string, "");
}

TEST_F(BriefTest, ErrorsOfTheFilterTheVisitorAndTheDatabase) {
  Add(Contact("QX1A", At(2024, 1, 1)));
  QueryFilter bad;
  // An unknown field is refused while the WHERE clause is built, so the message carries no "query
  // qso" prefix.
  bad.conditions = {{"nope", "eq", "x"}};
  auto none = [](const QSO&) -> Status { return {}; };
  auto st = repo_->IterateFilteredBrief(bad, none);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "unknown filter field \"nope\"");

  // The visitor's own error ends the walk and comes back unwrapped.
  st = repo_->IterateFilteredBrief({}, [](const QSO&) -> Status { return Fail("stop here"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "stop here");

  st = Closed()->IterateFilteredBrief({}, none);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("query qso (brief): ")) << st.error().text;
}

// The park walk gives what the whole walk gives of id, call, start, band
// and parks, in the same order, and nothing else.
TEST_F(BriefTest, ParksWalkReadsItsFiveColumnsInTheOrderOfTheWholeWalk) {
  QSO full = FullQSO();
  full.pota_ref = "US-0001,US-0002";
  Add(full);
  Add(Contact("QX2B", At(2025, 1, 1), "40m", "CW"));
  Add(Contact("QX3C", At(2023, 1, 1)));
  Add(Contact("QX4D", At(2023, 1, 1)));  // the same start: by id
  std::vector<QSO> whole, parks;
  // The whole walk supplies the expectation, cut down to the five fields, so both contents and
  // order are compared.
  ASSERT_TRUE(repo_->IterateAll([&](const QSO& q) -> Status {
    QSO want;
    want.id = q.id;
    want.callsign = q.callsign;
    want.qso_date = q.qso_date;
    want.band = q.band;
    want.pota_ref = q.pota_ref;
    whole.push_back(want);
    return {};
  }));
  ASSERT_TRUE(repo_->IterateParks([&](const QSO& q) -> Status {
    parks.push_back(q);
    return {};
  }));
  EXPECT_EQ(parks, whole);
  // The two contacts of 2023 come first, which puts the full one at index 2.
  EXPECT_EQ(parks[2].pota_ref, "US-0001,US-0002");

  auto st = Closed()->IterateParks([](const QSO&) -> Status { return {}; });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("query qso (parks): ")) << st.error().text;
}

// A walk of named columns reads those fields as the whole walk does and
// leaves the others empty; a name that is no column stops it before any
// statement.
TEST_F(BriefTest, ColumnsWalkReadsTheNamedFieldsOnly) {
  QSO full = FullQSO();
  Add(full);
  Add(Contact("QX2B", At(2025, 1, 1), "40m", "CW"));
  QueryFilter f;
  f.conditions = {{"band", "eq", full.band}};
  const std::string_view columns[] = {"callsign", "qso_date", "freq_hz", "srx_string", "contest_id"};
  std::vector<QSO> got;
  auto st = repo_->IterateFilteredColumns(f, columns, [&](const QSO& q) -> Status {
    got.push_back(q);
    return {};
  });
  ASSERT_TRUE(st) << st.error().text;
  ASSERT_EQ(got.size(), 1u);
  // The id is not among the named columns, so it keeps its default.
  QSO want;
  want.callsign = full.callsign;
  want.qso_date = full.qso_date;
  want.freq_hz = full.freq_hz;
  want.srx_string = full.srx_string;
  want.contest_id = full.contest_id;
  EXPECT_EQ(got[0], want);

  // Run on the closed repository: the answer names the column and not the database, so the check
  // comes before the query. The same call with valid names then reaches the database and fails
  // there.
  const std::string_view bad[] = {"callsign", "callsign; DROP TABLE qso"};
  st = Closed()->IterateFilteredColumns({}, bad, [](const QSO&) -> Status { return {}; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "unknown column \"callsign; DROP TABLE qso\"");
  st = Closed()->IterateFilteredColumns({}, columns, [](const QSO&) -> Status { return {}; });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("query qso: ")) << st.error().text;
}

}  // namespace
}  // namespace karvex::qso::testdata
