/*
 * Drives MostWanted through a local HTTPS stub, a temporary folder and a clock that the tests move
 * by hand. Fixture ties the three together, and the tests then compare the request sent, the table
 * installed and the cache file written. Failure cases start from a good download, so that they can
 * show the table and the cache unchanged. Cache files are also written directly, to reach contents
 * that Download itself would not produce.
 */
#include "refdata/clublog/mostwanted.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "logbook/qso/qso.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::clublog {
namespace {

using namespace std::chrono_literals;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

struct Fixture {
  karvex::testing::TempDir dir;
  HttpStub stub{HttpStub::Scheme::Https};
  Time clock = qso::ParseRFC3339("2024-06-01T12:00:00Z").value();

  // The lambda reads clock through this at every call, so moving f.clock also moves the object's
  // time; the Fixture must therefore outlive what make returns. The object is returned as a
  // temporary, built directly in the caller's variable, because its mutex can be neither copied
  // nor moved.
  MostWanted make() {
    MostWantedOptions o;
    o.url = stub.Url("/mostwanted.php");
    o.caFile = stub.CaFile().string();
    o.now = [this] { return clock; };
    return MostWanted(dir.path().string(), o);
  }
};

TEST(MostWanted, DownloadInstallsAndCachesTheRanking) {
  Fixture f;
  // Only the first two pairs survive: " 291 " is trimmed, "x" is no number, rank 0 is too low, and
  // so are the DXCC numbers 0 and -3.
  f.stub.Answer("/mostwanted.php", StubAnswer::Ok(R"({"1":"246","2":" 291 ","3":"x","0":"100","4":"0","5":"-3"})"));
  auto mw = f.make();
  EXPECT_FALSE(mw.Loaded());
  ASSERT_TRUE(mw.Download({}, " q1abc "));

  auto req = f.stub.Requests().at(0);
  EXPECT_EQ(req.target, "/mostwanted.php?api=1&callsign=Q1ABC");
  EXPECT_EQ(req.Header("user-agent"), "Karvex (amateur radio logger)");

  // Pairs with a non-number or a number below 1 are skipped.
  EXPECT_EQ(mw.Ranks(), (std::unordered_map<std::int64_t, std::int64_t>{{246, 1}, {291, 2}}));
  // 0 and -1 are turned away before the lookup. 1 and 100 are looked up and not found; 100 was
  // sent, but with rank 0.
  for (auto [dxcc, rank] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {246, 1}, {291, 2}, {0, 0}, {-1, 0}, {1, 0}, {100, 0}}) {
    EXPECT_EQ(mw.Rank(dxcc), rank) << dxcc;
  }
  auto info = mw.Info();
  EXPECT_EQ(info.callsign, "Q1ABC");
  EXPECT_EQ(info.date, "2024-06-01");
  EXPECT_EQ(info.count, 2);

  // The cache keeps the texts as sent; a new manager loads it alone.
  MostWanted again(f.dir.path().string());
  ASSERT_TRUE(again.LoadFromDisk());
  EXPECT_EQ(again.Ranks(), mw.Ranks());
  EXPECT_EQ(again.Info().callsign, "Q1ABC");
  // The date comes from the cached stamp, not from the present day: this object has no clock of
  // its own.
  EXPECT_EQ(again.Info().date, "2024-06-01");

  // Without a callsign the general list is asked for.
  ASSERT_TRUE(mw.Download({}, ""));
  // Index 1 is the second request, since loading from disk sends none.
  EXPECT_EQ(f.stub.Requests().at(1).target, "/mostwanted.php?api=1");
}

TEST(MostWanted, NeedsRefreshBySameCallAndAge) {
  Fixture f;
  auto mw = f.make();
  EXPECT_TRUE(mw.NeedsRefresh("Q1ABC", 24h));  // empty
  f.stub.Answer("/mostwanted.php", StubAnswer::Ok(R"({"1":"246"})"));
  ASSERT_TRUE(mw.Download({}, "Q1ABC"));
  // The list is 23 hours old here and 25 hours old after the next step, either side of the 24-hour
  // limit.
  f.clock += 23h;
  EXPECT_FALSE(mw.NeedsRefresh(" q1abc", 24h));
  EXPECT_TRUE(mw.NeedsRefresh("Q2XYZ", 24h));
  // An empty callsign means the general list, which does not match one fetched for Q1ABC.
  EXPECT_TRUE(mw.NeedsRefresh("", 24h));
  f.clock += 2h;
  EXPECT_TRUE(mw.NeedsRefresh("Q1ABC", 24h));
}

TEST(MostWanted, FailedDownloadsLeaveTheTableAndCache) {
  Fixture f;
  f.stub.Answer("/mostwanted.php", StubAnswer::Ok(R"({"1":"246","2":"291"})"));
  auto mw = f.make();
  ASSERT_TRUE(mw.Download({}, "Q1ABC"));
  const std::string cached = karvex::testing::ReadFile(mw.Path());

  // Well-formed apart from its size: "1" gives a valid pair and "pad" would merely be skipped.
  // Without the length limit this answer would be accepted and replace the table.
  std::string huge = "{\"1\":\"246\",\"pad\":\"" + std::string((1u << 20) + 10, 'x') + "\"}";
  struct Case {
    std::string name;
    StubAnswer answer;
    std::string prefix;
  } cases[] = {
      {"only skipped pairs", StubAnswer::Ok(R"({"x":"1","1":"0","0":"5"})"), "clublog mostwanted: empty/invalid response"},
      {"empty object", StubAnswer::Ok("{}"), "clublog mostwanted: empty/invalid response"},
      {"server error", StubAnswer::Status(503, "busy"), "clublog mostwanted HTTP 503"},
      {"not JSON", StubAnswer::Ok("<html>"), "clublog mostwanted parse: "},
      {"not texts", StubAnswer::Ok(R"({"1":246})"), "clublog mostwanted parse: "},
      {"longer than 1 MiB", StubAnswer::Ok(huge), "clublog mostwanted parse: "},
      {"garbled bytes", StubAnswer::Ok("{\"1\":\"\xff\xfe\"}"), "clublog mostwanted"},
  };
  for (const auto& c : cases) {
    // One object serves every case, so a table changed by one answer would also be noticed in the
    // cases after it.
    f.stub.Answer("/mostwanted.php", c.answer);
    auto got = mw.Download({}, "Q1ABC");
    ASSERT_FALSE(got) << c.name;
    // The parse rows check only the shared beginning, leaving the cause open. The garbled row is
    // looser still and accepts any message of the answer checks.
    EXPECT_TRUE(got.error().text.starts_with(c.prefix)) << c.name << ": " << got.error().text;
    EXPECT_EQ(mw.Info().count, 2) << c.name;
    EXPECT_EQ(mw.Rank(291), 2) << c.name;
    EXPECT_EQ(karvex::testing::ReadFile(mw.Path()), cached) << c.name;
  }

  // A transport failure is wrapped.
  MostWantedOptions o;
  // Nothing is expected to listen on this port, so the https check passes and the connection
  // itself fails.
  o.url = "https://127.0.0.1:1/mostwanted.php";
  MostWanted unreachable(f.dir.path().string(), o);
  auto got = unreachable.Download({}, "Q1ABC");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("download: ")) << got.error().text;
}

TEST(MostWanted, FailedCacheWriteIsLoggedAndTheListStillInstalled) {
  Fixture f;
  f.stub.Answer("/mostwanted.php", StubAnswer::Ok(R"({"1":"246"})"));
  // A folder where the cache file should be makes the rename fail.
  std::filesystem::create_directories(f.dir.path() / kMostWantedFileName / "x");
  std::vector<std::string> logged;
  // Built by hand because make sets no log function.
  MostWantedOptions o;
  o.url = f.stub.Url("/mostwanted.php");
  o.caFile = f.stub.CaFile().string();
  o.log = [&](const std::string& line) { logged.push_back(line); };
  MostWanted mw(f.dir.path().string(), o);
  ASSERT_TRUE(mw.Download({}, "Q1ABC"));
  EXPECT_EQ(mw.Rank(246), 1);
  // The failed write is reported once and does not turn the download into an error.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("clublog most-wanted: cache not written: ")) << logged[0];
}

TEST(MostWanted, LoadFromDiskKeepsValidPairsAndFailsOnDamage) {
  Fixture f;
  auto mw = f.make();
  auto missing = mw.LoadFromDisk();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

  // 246 and 100 are kept. "x" is no number, key 0 is below 1, and 291 and 1 have ranks below 1.
  // The stamp also shows that fractional seconds and a numeric offset are read.
  karvex::testing::WriteFile(mw.Path(), R"({"callsign":"Q1ABC","fetched_at":"2024-05-31T10:00:00.5+00:00",)"
                                        R"("ranks":{"246":1,"x":2,"0":3,"291":0,"1":-1,"100":4}})");
  ASSERT_TRUE(mw.LoadFromDisk());
  EXPECT_EQ(mw.Ranks(), (std::unordered_map<std::int64_t, std::int64_t>{{246, 1}, {100, 4}}));
  EXPECT_EQ(mw.Info().date, "2024-05-31");

  karvex::testing::WriteFile(mw.Path(), "{not json");
  EXPECT_FALSE(mw.LoadFromDisk());
  // Parsing fails before install is called, so the two entries from the good file remain.
  EXPECT_EQ(mw.Info().count, 2);
}

}  // namespace
}  // namespace karvex::clublog
