/*
 * Tests the duplicate search at three levels: the filing key alone, the grouping of hand-made
 * candidates, and the whole search over a stored log. The stored cases share a fixture that adds
 * contacts through Repo and returns their ids, which are then compared with the ids in the groups
 * found. Other cases write rows by direct SQL, to get data into the table that the store would
 * refuse.
 */
#include "logbook/qso/duplicates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/repo.h"
#include "logbook/qso/testbackend.h"
#include "logbook/qso/testdata.h"

namespace karvex::qso {
namespace {

using testdata::At;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DuplicateKey, FilingKeyNormalisesAndGroupsSideband) {
  struct Case {
    std::string call, band, mode, want;
  };
  // The first three spellings must give one key, while FM keeps its own. A missing band and mode
  // still give a key, but a blank callsign gives none.
  const Case cases[] = {
      {" dl1abc ", " 20M ", " usb ", "DL1ABC|20m|SSB"},
      {"DL1ABC", "20m", "LSB", "DL1ABC|20m|SSB"},
      {"DL1ABC", "20m", "SSB", "DL1ABC|20m|SSB"},
      {"DL1ABC", "20m", "FM", "DL1ABC|20m|FM"},
      {"DL1ABC", "", "", "DL1ABC||"},
      {"  ", "20m", "CW", ""},
  };
  for (const auto& c : cases) {
    QSO q;
    q.callsign = c.call;
    q.band = c.band;
    q.mode = c.mode;
    EXPECT_EQ(DuplicateFilingKey(q), c.want) << c.call << c.mode;
  }
}

// Fixture for the cases that need a stored log. SetUp leaves repo_ null when the backend is not
// ready, so the helpers may only be used after a complete setup.
class DuplicatesTest : public testbackend::LogbookTest {
 protected:
  void SetUp() override {
    LogbookTest::SetUp();
    if (NotReady()) return;
    repo_ = std::make_unique<Repo>(db_);
  }

  std::int64_t add(std::string call, Time start, std::string band = "20m", std::string mode = "CW") {
    QSO q;
    q.callsign = std::move(call);
    q.qso_date = start;
    q.band = std::move(band);
    q.mode = std::move(mode);
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    // A failed add is already reported by the line above; the 0 only lets the test run on.
    return id.value_or(0);
  }

  std::vector<DuplicateGroup> find(int window) {
    auto groups = FindDuplicates(*repo_, window);
    EXPECT_TRUE(groups) << groups.error().text;
    return groups.value_or(std::vector<DuplicateGroup>{});
  }

  static std::vector<std::int64_t> ids(const DuplicateGroup& g) {
    std::vector<std::int64_t> out;
    for (const auto& q : g.qsos) out.push_back(q.id);
    return out;
  }

  std::unique_ptr<Repo> repo_;
};
KARVEX_ON_BOTH_BACKENDS(DuplicatesTest);

TEST_P(DuplicatesTest, FiveMinuteWindowChainsFromThePreviousContact) {
  // Stored out of order: grouping follows the start times.
  std::int64_t c = add("DL1ABC", At(2024, 5, 1, 10, 9));
  std::int64_t a = add("DL1ABC", At(2024, 5, 1, 10, 0));
  std::int64_t b = add("DL1ABC", At(2024, 5, 1, 10, 4));
  add("K1ABC", At(2024, 5, 1, 10, 0));
  add("K1ABC", At(2024, 5, 1, 10, 6));  // 6 minutes later: no duplicate

  // The 10:09 contact is nine minutes after the first but five after the second, so all three
  // chain.
  auto groups = find(5);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].key, "DL1ABC|20m|CW|0");
  EXPECT_THAT(ids(groups[0]), ElementsAre(a, b, c));
  EXPECT_EQ(groups[0].qsos[0].callsign, "DL1ABC");  // complete records

  nlohmann::json j = groups[0];
  EXPECT_EQ(j["key"], "DL1ABC|20m|CW|0");
  EXPECT_EQ(j["qsos"].size(), 3u);
}

TEST_P(DuplicatesTest, SidebandsAreOneModeButPhoneModesAreNot) {
  std::int64_t usb = add("F4ABC", At(2024, 5, 1, 9, 0), "40m", "USB");
  std::int64_t lsb = add("F4ABC", At(2024, 5, 1, 9, 2), "40m", "LSB");
  // Same key as the two sideband contacts, but almost three hours later, so it starts a run of its
  // own and stays alone.
  add("F4ABC", At(2024, 5, 1, 12, 0), "40m", "SSB");
  add("F4ABC", At(2024, 5, 1, 12, 1), "40m", "FM");
  add("F4ABC", At(2024, 5, 1, 12, 2), "20m", "CW");  // another band
  for (int i = 0; i < 2; ++i) {  // blank calls file nowhere (the store refuses them; older rows may hold them)
    // Both rows start at 09:01 and would form a second group if blank callsigns were filed.
    Exec("INSERT INTO qso (callsign, qso_date, band, mode) VALUES ('  ', ?, '40m', 'USB')",
         {FormatTimestamp(At(2024, 5, 1, 9, 1))});
  }

  auto groups = find(5);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].key, "F4ABC|40m|SSB|0");
  EXPECT_THAT(ids(groups[0]), ElementsAre(usb, lsb));
}

TEST_P(DuplicatesTest, WindowZeroGroupsByUTCDay) {
  std::int64_t morning = add("DL1ABC", At(2024, 5, 1, 6, 0));
  std::int64_t evening = add("DL1ABC", At(2024, 5, 1, 21, 30));
  add("K1ABC", At(2024, 5, 1, 23, 59));
  // Two minutes after the previous contact but on the next UTC day, so the day rule keeps them
  // apart.
  add("K1ABC", At(2024, 5, 2, 0, 1));

  auto groups = find(0);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_THAT(ids(groups[0]), ElementsAre(morning, evening));
  EXPECT_EQ(groups[0].key, "DL1ABC|20m|CW|0");
}

// The number in a key is a contact position, not a run count: B's second run begins with its third
// contact and so ends in 2. A's run at 10:30 sorts between B's runs at 10:00 and 11:00, and C's
// single contact yields nothing.
TEST(DuplicateRuns, KeysCountRunsFromTheirPositionAndGroupsSortByStart) {
  std::map<std::string, std::vector<DupeCandidate>> byKey = {
      {"B|20m|CW",
       {{1, At(2024, 5, 1, 10, 0)}, {2, At(2024, 5, 1, 10, 3)}, {3, At(2024, 5, 1, 11, 0)},
        {4, At(2024, 5, 1, 11, 4)}, {5, At(2024, 5, 1, 11, 9)}}},
      {"A|20m|CW", {{7, At(2024, 5, 1, 10, 30)}, {8, At(2024, 5, 1, 10, 35)}}},
      {"C|20m|CW", {{9, At(2024, 5, 1, 8, 0)}}},
  };
  auto runs = GroupDuplicateRuns(byKey, 5);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].key, "B|20m|CW|0");
  EXPECT_THAT(runs[0].ids, ElementsAre(1, 2));
  EXPECT_EQ(runs[1].key, "A|20m|CW|0");
  EXPECT_EQ(runs[2].key, "B|20m|CW|2");
  EXPECT_THAT(runs[2].ids, ElementsAre(3, 4, 5));
}

TEST_P(DuplicatesTest, AFailedReadIsAnErrorNotAPartialProposal) {
  add("DL1ABC", At(2024, 5, 1, 10, 0));
  add("DL1ABC", At(2024, 5, 1, 10, 1));
  // The two contacts above would make a valid group by themselves, so returning it would show that
  // a partial read had been used.
  std::int64_t bad = add("K1ABC", At(2024, 5, 1, 10, 5));
  if (OnMySQL()) {
    // The server refuses a number column that holds text; a closed handle
    // fails the read as well.
    db_->Close();
  } else {
    // A row the reader refuses stops the walk part-way, after the two above.
    Exec("UPDATE qso SET freq_hz = 'not a number' WHERE id = ?", {bad});
  }
  // Called directly because find() treats an error as a test failure.
  auto groups = FindDuplicates(*repo_, 5);
  ASSERT_FALSE(groups);
  EXPECT_THAT(groups.error().text, ::testing::AnyOf(::testing::StartsWith("scan qso: "),
                                                    ::testing::StartsWith("query qso: ")));
}

TEST_P(DuplicatesTest, EmptyLogHasNoGroups) { EXPECT_THAT(find(5), IsEmpty()); }

}  // namespace
}  // namespace karvex::qso
