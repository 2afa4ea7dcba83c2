/*
 * Exercises the county store against real SQLite files and small ZIP archives written on the spot.
 * The fixture opens a new database for each of its tests, and the tests feed Rebuild with archives
 * made by fcc and a fixed crosswalk, then look at the outcome through Resolve, Count and
 * UpdatedAt. Beyond the join itself they check that failures keep the previous table and that
 * readers are not held up by a rebuild. The locator, county and time helpers are tested without a
 * database.
 */
#include "refdata/uls/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "testsupport/testsupport.h"
#include "refdata/uls/testzip.h"

namespace karvex::uls {
namespace {

using karvex::testing::TempDir;
using namespace karvex::uls::testing;
using namespace std::chrono_literals;

// A pinned clock makes the stored stamp predictable, and lets a test tell it from one written with
// the default clock.
std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + 12h;
}

// Besides ordinary rows there is a key shorter than five digits, a 0/0 centre and a row without a
// county, each driving its own branch of the join or of Resolve.
Crosswalk sampleZips() {
  return {
      {"02139", {"MA", "Middlesex", 42.364, -71.104}},
      {"996", {"AK", "Aleutians East", 55.2, -162.7}},
      {"00000", {"XX", "Nowhere", 0, 0}},
      {"96701", {"HI", "Honolulu", 21.39, -157.93}},
      {"10001", {"NY", "", 40.75, -73.99}},
  };
}

// dir is declared before store, so it is destroyed after it and the database is closed while the
// folder object still exists.
struct StoreTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<Store> store;
  void SetUp() override {
    auto s = Open(dir.path() / "uls.db");
    ASSERT_TRUE(s) << s.error().text;
    store = *s;
  }
  // Numbers the archives, since one test may build several before using any of them.
  int made = 0;
  std::filesystem::path fcc(const std::string& en, const std::string& name = "EN.dat") {
    auto p = dir.path() / ("l_amat" + std::to_string(++made) + ".zip");
    // The README entry comes first, so the lookup by name has to go past index 0.
    WriteZip(p, {{"README.txt", "x"}, {name, en}});
    return p;
  }
};

TEST(Grid6, WritesTheSubsquareInLowerCase) {
  EXPECT_EQ(grid6(42.364, -71.104), "FN42ki");
  EXPECT_EQ(grid6(-33.86, 151.21), "QF56od");
  EXPECT_EQ(grid6(0, 0), "");        // no known centre
  // Only both coordinates at zero mean an unknown centre; a point on the equator still gets a
  // locator. Here x = 180.5 leaves 0.5 * 12 = 6, the letter g.
  EXPECT_EQ(grid6(0, 0.5), "JJ00ga");
  EXPECT_EQ(grid6(90, 10), "");      // outside the globe
  EXPECT_EQ(grid6(10, 180), "");
}

TEST(LocationCNTY, NeedsStateAndCounty) {
  EXPECT_EQ((Location{"MA", "Middlesex", ""}).CNTY(), "MA,Middlesex");
  EXPECT_EQ((Location{"", "Middlesex", ""}).CNTY(), "");
  EXPECT_EQ((Location{"MA", "", ""}).CNTY(), "");
}

TEST_F(StoreTest, EmptyStoreAnswersNothing) {
  EXPECT_EQ(store->Count(), 0);
  EXPECT_FALSE(store->UpdatedAt());
  EXPECT_FALSE(store->Resolve("W1AW"));
  EXPECT_FALSE(store->Resolve("  "));
}

TEST_F(StoreTest, RebuildJoinsLicencesToZipCodes) {
  std::string en = ENLine("w1aw", "", "02139-4307")   // ZIP+4 joins by five digits; empty state from the ZIP
                   + ENLine("KL7AA", "AK", "996")     // a short code joins only by its exact text
                   + ENLine("KL7BB", "AK", "9960")    // not in the crosswalk
                   + ENLine("N0ZIP", "TX", "77001")   // not in the crosswalk
                   + ENLine("KH6ZZ", "hi", "96701")
                   + ENLine("N0GRD", "XX", "00000")   // 0/0 centre: no locator
                   + ENLine("N2NYC", "NY", "10001")   // empty county: stored but not found
                   + ENLine("  ", "MA", "02139")      // no call
                   + "EN|short|line\n"
                   + ENLine("KH6ZZ", "HI", "02139");  // later record of a call replaces the earlier
  std::vector<std::pair<std::string, int>> seen;
  auto st = store->Rebuild({}, fcc(en), sampleZips(),
                           [&](std::string_view stage, int pct) { seen.emplace_back(stage, pct); }, fixedNow);
  ASSERT_TRUE(st) << st.error().text;
  // W1AW, KL7AA, KH6ZZ, N0GRD and N2NYC are stored. KH6ZZ counts once despite its two records, and
  // N2NYC counts although Resolve does not find it.
  EXPECT_EQ(store->Count(), 5);
  EXPECT_EQ(store->Resolve(" w1aw "), (Location{"MA", "Middlesex", "FN42ki"}));
  EXPECT_EQ(store->Resolve("KL7AA"), (Location{"AK", "Aleutians East", grid6(55.2, -162.7)}));
  EXPECT_FALSE(store->Resolve("KL7BB"));
  EXPECT_FALSE(store->Resolve("N0ZIP"));
  // State and county come from different sources: HI from the licence record, Middlesex from ZIP
  // code 02139.
  EXPECT_EQ(store->Resolve("KH6ZZ"), (Location{"HI", "Middlesex", "FN42ki"}));
  EXPECT_EQ(store->Resolve("N0GRD"), (Location{"XX", "Nowhere", ""}));
  EXPECT_FALSE(store->Resolve("N2NYC"));
  auto at = store->UpdatedAt();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->at, fixedNow());
  EXPECT_EQ(at->text, RFC3339Local(fixedNow()));
  // Too few rows for a building report, so only the final one arrives.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"Done", 100}}));
}

TEST_F(StoreTest, ProgressEveryFiftyThousandRows) {
  std::string en;
  // One row past the second multiple of 50,000 shows that reports come at the multiples only:
  // 50,000 / 8,000 gives 6 and 100,000 / 8,000 gives 12.
  for (int i = 0; i < 100'001; ++i) en += ENLine("C" + std::to_string(i), "MA", "02139");
  std::vector<std::pair<std::string, int>> seen;
  ASSERT_TRUE(store->Rebuild({}, fcc(en), sampleZips(),
                             [&](std::string_view stage, int pct) { seen.emplace_back(stage, pct); }));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                      {"Building county database", 6}, {"Building county database", 12}, {"Done", 100}}));
  EXPECT_EQ(store->Count(), 100'001);
}

TEST_F(StoreTest, FailedOrStoppedRebuildKeepsThePreviousTable) {
  // The table and stamp that every failing case below has to leave alone.
  ASSERT_TRUE(store->Rebuild({}, fcc(ENLine("W1AW", "MA", "02139")), sampleZips(), {}, fixedNow));
  auto before = store->UpdatedAt();
  ASSERT_TRUE(before);

  std::string big;
  for (int i = 0; i < 1000; ++i) big += ENLine("K" + std::to_string(i), "MA", "02139");
  std::stop_source stopped;
  // Stopped before the rebuild starts, so it gives up at the first line it reads.
  stopped.request_stop();
  // Ten characters over the line cap of 1 << 20, even before the "EN|" prefix is counted.
  std::string longLine = "EN|" + std::string((1 << 20) + 10, 'x') + "\n";

  auto garbage = dir.path() / "garbage.zip";
  karvex::testing::WriteFile(garbage, "PK\x03\x04 this is not a whole archive");
  struct Case {
    const char* name;
    std::stop_token stop;
    std::filesystem::path zip;
    const char* wantPrefix;
  };
  // In the over-long case N1NEW is a valid record ahead of the bad line. It has already gone into
  // the shadow table when reading fails, so its absence afterwards proves the rollback.
  const Case cases[] = {
      {"stopped", stopped.get_token(), fcc(big), "context canceled"},
      {"no EN.dat", {}, fcc(big, "HD.dat"), "EN.dat not found in FCC zip"},
      {"truncated", {}, garbage, "open FCC zip: "},
      {"missing file", {}, dir.path() / "none.zip", "open FCC zip: "},
      {"over-long line", {}, fcc(ENLine("N1NEW", "MA", "02139") + longLine), "read EN.dat: line longer than"},
  };
  for (const auto& c : cases) {
    // No clock is passed, so a stamp written by mistake would carry the current time and differ
    // from the pinned one.
    auto st = store->Rebuild(c.stop, c.zip, sampleZips(), {});
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().text.starts_with(c.wantPrefix)) << c.name << ": " << st.error().text;
    EXPECT_EQ(store->Count(), 1) << c.name;
    EXPECT_TRUE(store->Resolve("W1AW")) << c.name;
    EXPECT_FALSE(store->Resolve("N1NEW")) << c.name;
    EXPECT_EQ(store->UpdatedAt()->text, before->text) << c.name;
  }
}

TEST_F(StoreTest, ReopenKeepsTheTable) {
  ASSERT_TRUE(store->Rebuild({}, fcc(ENLine("W1AW", "MA", "02139")), sampleZips(), {}, fixedNow));
  // Closes explicitly and then again through the destructor, before the same file is opened anew.
  store->Close();
  store.reset();
  auto again = Open(dir.path() / "uls.db");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Count(), 1);
  EXPECT_EQ((*again)->UpdatedAt()->at, fixedNow());
}

TEST_F(StoreTest, UnreadableStampCountsAsNone) {
  // A second connection plants the bad text behind the store's back; the store then reads the
  // committed row from the shared file.
  auto handle = db::OpenSQLite((dir.path() / "uls.db").string());
  ASSERT_TRUE(handle);
  ASSERT_TRUE((*handle)->Exec("INSERT INTO uls_meta(key,value) VALUES('updated_at','yesterday')"));
  EXPECT_FALSE(store->UpdatedAt());
}

TEST(ParseRFC3339, ReadsOffsetsAndRejectsOtherText) {
  using namespace std::chrono;
  // The three accepted texts name this same instant: 07:06:07 less two hours, and 00:36:07 plus
  // four and a half.
  auto base = sys_days{year{2026} / 3 / 4} + 5h + 6min + 7s;
  EXPECT_EQ(ParseRFC3339("2026-03-04T05:06:07Z"), base);
  EXPECT_EQ(ParseRFC3339("2026-03-04T07:06:07+02:00"), base);
  EXPECT_EQ(ParseRFC3339("2026-03-04T00:36:07-04:30"), base);
  // In order: empty text, a date alone, month 13, a missing offset, and an offset without its
  // colon.
  for (const char* bad : {"", "2026-03-04", "2026-13-04T05:06:07Z", "2026-03-04T05:06:07", "2026-03-04T05:06:07+0200"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
}

// A resolution asked while a rebuild runs is answered at once from the
// table in use, never from a half-built one; after the commit the new table
// answers. (Logging a contact resolves its county: it must not wait for a
// rebuild of a million licences.)
TEST_F(StoreTest, ResolveDuringRebuildAnswersFromTheTableInUse) {
  ASSERT_TRUE(store->Rebuild({}, fcc(ENLine("W1AW", "MA", "02139")), sampleZips(), {}, fixedNow));
  std::string en;
  // Enough rows for exactly one building report, at row 50,000. K49999 is that row, so it is
  // already in the shadow table when the reader asks for it.
  for (int i = 0; i < 60'000; ++i) en += ENLine("K" + std::to_string(i), "MA", "02139");
  auto zip = fcc(en);
  struct Answers {
    std::optional<Location> old_call, new_call;
    std::int64_t count = 0;
  };
  std::future<Answers> during;
  bool answered_at_once = false;
  auto st = store->Rebuild({}, zip, sampleZips(), [&](std::string_view stage, int) {
    // The rebuild stands still here, half-way, until the reader is done or
    // has waited too long.
    if (stage != "Building county database" || during.valid()) return;
    // The reader needs a thread of its own because this callback runs inside Rebuild, on the
    // thread that holds the store's lock.
    during = std::async(std::launch::async, [&] {
      return Answers{store->Resolve("W1AW"), store->Resolve("K49999"), store->Count()};
    });
    // A bounded wait turns a blocked reader into a failed expectation instead of a deadlock: the
    // callback returns, the rebuild finishes and the reader can go on.
    answered_at_once = during.wait_for(5s) == std::future_status::ready;
  });
  ASSERT_TRUE(st);
  // Guards get() below, which needs a valid future; without a building report none would have been
  // made.
  ASSERT_TRUE(during.valid());
  EXPECT_TRUE(answered_at_once);
  Answers seen = during.get();
  EXPECT_TRUE(seen.old_call);
  // Already inserted but not committed, so it must be invisible.
  EXPECT_FALSE(seen.new_call);
  EXPECT_EQ(seen.count, 1);
  EXPECT_TRUE(store->Resolve("K59999"));
  EXPECT_FALSE(store->Resolve("W1AW"));
  EXPECT_EQ(store->Count(), 60'000);
}

}  // namespace
}  // namespace karvex::uls
