// The snapshot over a real logbook file: when it reads the log and when it
// hands out the list it holds.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "awards/stats/snapshot.h"
#include "logbook/qso/logtest.h"

namespace karvex::awardstats {
namespace {

using qso::testdata::At;
using qso::testdata::Contact;

class SnapshotTest : public qso::testdata::LogTest {
 protected:
  // get counts the records enriched: every read of the log enriches each.
  Result<QSOList> get() { return snap_.Get(*repo_, [this](qso::QSO&) { ++enriched_; }); }

  Snapshot snap_;
  int enriched_ = 0;
};

TEST_F(SnapshotTest, HeldWhileTheRevisionStaysAndDroppedOnRequest) {
  Add(Contact("K1ABC", At(2024, 5, 2), "20m"));
  Add(Contact("DL1ABC", At(2024, 5, 1), "40m"));
  auto first = get();
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_EQ((*first)->size(), 2u);
  EXPECT_EQ((*first)->At(0).callsign, "DL1ABC");  // oldest first
  EXPECT_EQ(enriched_, 2);

  auto again = get();
  ASSERT_TRUE(again);
  EXPECT_EQ(&(*again)->records(), &(*first)->records());
  EXPECT_EQ(enriched_, 2);

  // An edit leaves the revision as it was: only a drop makes the next call read.
  snap_.Drop();
  auto afterDrop = get();
  ASSERT_TRUE(afterDrop);
  EXPECT_NE(&(*afterDrop)->records(), &(*first)->records());
  EXPECT_EQ(enriched_, 4);
  EXPECT_EQ((*first)->size(), 2u);  // the dropped list stays valid for its holder

  // Contacts logged since: only they are read, and merged into the held
  // records in the log's order, not into a second copy.
  const Records* held = &(*afterDrop)->records();
  first = QSOList{};
  again = QSOList{};
  afterDrop = QSOList{};
  Add(Contact("G4ABC", At(2024, 5, 3)));
  Add(Contact("F5ABC", At(2024, 4, 30)));
  auto grown = get();
  ASSERT_TRUE(grown);
  EXPECT_EQ(&(*grown)->records(), held);
  ASSERT_EQ((*grown)->size(), 4u);
  EXPECT_EQ(enriched_, 6);
  std::vector<std::string> calls;
  for (std::size_t i = 0; i < (*grown)->size(); ++i) calls.push_back((*grown)->At(i).callsign);
  EXPECT_EQ(calls, (std::vector<std::string>{"F5ABC", "DL1ABC", "K1ABC", "G4ABC"}));
}

// A read for awards that look at few fields takes only those; a caller
// that needs more has the log read again whole, once, and every caller
// after it is served from that.
TEST_F(SnapshotTest, ReadForSomeFieldsIsReadAgainForMore) {
  qso::QSO q = Contact("K1ABC", At(2024, 5, 2));
  q.name = "Joe";
  q.iota = "NA-046";
  q.lotw_rcvd = "Y";
  Add(q);
  award::Def dxcc;
  dxcc.Code = "DXCC";
  dxcc.Field = "dxcc";
  award::Def iota;
  iota.Code = "IOTA";
  iota.Field = " iota ";
  const auto getFor = [this](const std::vector<award::Def>& defs) {
    return snap_.Get(*repo_, [this](qso::QSO&) { ++enriched_; }, ColumnsFor(defs));
  };

  auto narrow = getFor({dxcc});
  ASSERT_TRUE(narrow) << narrow.error().text;
  EXPECT_EQ((*narrow)->At(0).callsign, "K1ABC");
  EXPECT_EQ((*narrow)->At(0).lotw_rcvd, "Y");
  EXPECT_EQ((*narrow)->At(0).iota, "");
  EXPECT_EQ((*narrow)->At(0).name, "");

  // Contacts logged since are merged with the fields of the held read.
  const Records* held = &(*narrow)->records();
  narrow = QSOList{};
  qso::QSO later = Contact("G4ABC", At(2024, 5, 3));
  later.iota = "EU-005";
  Add(later);
  auto merged = getFor({dxcc});
  ASSERT_TRUE(merged);
  EXPECT_EQ(&(*merged)->records(), held);
  ASSERT_EQ((*merged)->size(), 2u);
  EXPECT_EQ((*merged)->At(1).callsign, "G4ABC");
  EXPECT_EQ((*merged)->At(1).iota, "");
  EXPECT_EQ(enriched_, 2);
  merged = QSOList{};

  auto wider = getFor({dxcc, iota});
  ASSERT_TRUE(wider);
  EXPECT_EQ(enriched_, 4);
  ASSERT_EQ((*wider)->size(), 2u);
  EXPECT_EQ((*wider)->At(0).iota, "NA-046");
  EXPECT_EQ((*wider)->At(1).iota, "EU-005");
  // Read with every field, not only the ones asked for.
  EXPECT_EQ((*wider)->At(0).name, "Joe");

  auto full = get();
  ASSERT_TRUE(full);
  auto fewer = getFor({dxcc});
  ASSERT_TRUE(fewer);
  EXPECT_EQ(&(*full)->records(), &(*wider)->records());
  EXPECT_EQ(&(*fewer)->records(), &(*wider)->records());
  EXPECT_EQ(enriched_, 4);
}

TEST_F(SnapshotTest, NothingKeptForAnEmptyLogOrAnUnreadRevision) {
  auto empty = get();
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->empty());
  Add(Contact("K1ABC", At(2024, 5, 2)));

  // Without a revision the list is returned but not kept.
  auto unread = snap_.Get(std::unexpected(Error{"no revision"}), *repo_, [this](qso::QSO&) { ++enriched_; });
  ASSERT_TRUE(unread);
  EXPECT_EQ((*unread)->size(), 1u);
  auto next = get();
  ASSERT_TRUE(next);
  EXPECT_NE(&(*next)->records(), &(*unread)->records());
  EXPECT_EQ(enriched_, 2);
}

TEST_F(SnapshotTest, ReadErrorLeavesTheHeldListInPlace) {
  Add(Contact("K1ABC", At(2024, 5, 2)));
  auto held = get();
  ASSERT_TRUE(held);
  auto failed = snap_.Get(*Closed(), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "query qso (awards): sql: database is closed");
  auto after = get();
  ASSERT_TRUE(after);
  EXPECT_EQ(&(*after)->records(), &(*held)->records());
}

TEST_F(SnapshotTest, ConcurrentCallersGetWholeLists) {
  for (int i = 0; i < 50; ++i) Add(Contact("K1ABC", At(2024, 5, 1, 0, i)));
  std::atomic<int> bad{0};
  std::vector<std::jthread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (i % 5 == 0) snap_.Drop();
        auto got = snap_.Get(*repo_, {});
        if (!got || (*got)->size() != 50) ++bad;
      }
    });
  }
  callers.clear();
  EXPECT_EQ(bad.load(), 0);
}

TEST(ColumnsForTest, FieldsOfTheRulesAndWhatEveryAwardReads) {
  const auto has = [](const qso::AwardColumns& columns, std::string qso::QSO::*member) {
    return columns.test(*qso::AwardColumnOf(member));
  };
  award::Def dxcc;
  dxcc.Field = "dxcc";
  award::Def counties;
  counties.Field = "us_county";
  counties.OrRules = {award::OrRule{.Field = "GRID4"}};

  const auto few = ColumnsFor({dxcc});
  for (const auto member : {&qso::QSO::callsign, &qso::QSO::band, &qso::QSO::mode, &qso::QSO::cont,
                            &qso::QSO::qsl_rcvd, &qso::QSO::lotw_rcvd, &qso::QSO::eqsl_rcvd}) {
    EXPECT_TRUE(has(few, member));
  }
  for (const auto member : {&qso::QSO::name, &qso::QSO::notes, &qso::QSO::grid, &qso::QSO::state, &qso::QSO::iota}) {
    EXPECT_FALSE(has(few, member));
  }
  // The id, date, frequency, zones, entity and extras: no text field.
  for (const std::size_t column : {0u, 2u, 4u, 12u, 13u, 14u, 26u}) EXPECT_TRUE(few.test(column)) << column;

  const auto more = ColumnsFor({dxcc, counties});
  for (const auto member : {&qso::QSO::state, &qso::QSO::cnty, &qso::QSO::grid, &qso::QSO::vucc_grids}) {
    EXPECT_TRUE(has(more, member));
  }
  EXPECT_FALSE(has(more, &qso::QSO::name));
}

}  // namespace
}  // namespace karvex::awardstats
