/*
 * Checks the user list from parsing to lookup, download and cache file. Fixture supplies a
 * temporary folder, an https stub in place of the real service, a clock set by hand and a store
 * for log lines. The tests feed it one small list with valid and broken lines, then show that
 * failed downloads leave the table, its time and the file as they were.
 */
#include "refdata/lotwusers/lotwusers.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::lotwusers {
namespace {

using namespace std::chrono_literals;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

Time at(int y, unsigned m, unsigned d, int hour = 0) {
  return Time{std::chrono::sys_days{std::chrono::year{y} / m / d}} + std::chrono::hours{hour};
}

struct Fixture {
  karvex::testing::TempDir dir;
  HttpStub stub{HttpStub::Scheme::Https};
  Time clock = at(2024, 3, 2, 23);
  std::vector<std::string> logged;

  // The two callbacks hold a pointer to this Fixture, so it must outlive the Manager. Returning
  // the Manager works although its mutex can be neither copied nor moved, because the object is
  // built directly in the caller's variable.
  Manager make() {
    Options o;
    o.url = stub.Url("/lotw-user-activity.csv");
    o.caFile = stub.CaFile().string();
    o.now = [this] { return clock; };
    o.log = [this](const std::string& line) { logged.push_back(line); };
    return Manager(dir.path().string(), o);
  }
};

// Two users come out of this list, Q1ABC and Q3XYZ. The header, the one-digit month, the blank
// line, the line without a comma and the one without a call are skipped; a missing time column
// does no harm.
const char* kList =
    "Callsign,Date,Time\n"
    " q1abc , 2024-03-01 , 12:00:00\n"
    "Q2OLD,2024-3-1,00:00:00\n"
    "Q3XYZ,2023-12-01\n"
    "\n"
    "Q4NOCOMMA\n"
    ",2024-01-01\n"
    "Q3XYZ,2024-02-01,10:00:00\n";

TEST(LoTWUsers, ParseAndLookup) {
  Fixture f;
  auto m = f.make();
  EXPECT_EQ(m.parse(kList), 2);
  EXPECT_EQ(m.Count(), 2);

  // The days follow from the fixture's clock, 2 March 2024 23:00. For Q3XYZ, 1 February lies 30
  // days and 23 hours back, as February has 29 days that year: 743 hours / 24 gives 30.
  struct Case {
    std::string call;
    bool user;
    std::string last;
    std::int64_t days;
  } cases[] = {
      {"Q1ABC", true, "2024-03-01", 1},      // 1 March, asked 2 March 23:00 UTC
      {" q1abc ", true, "2024-03-01", 1},    // lower case finds the upper-case entry
      {"XX/Q1ABC/P", true, "2024-03-01", 1},  // prefix/home/suffix: the longest part
      {"Q1ABC/P", true, "2024-03-01", 1},
      {"Q3XYZ", true, "2024-02-01", 30},     // a later line replaces an earlier one
      {"Q2OLD", false, "", -1},              // date not YYYY-MM-DD
      {"CALLSIGN", false, "", -1},           // the header
      {"", false, "", -1},
      {"Q9NONE", false, "", -1},
  };
  for (const auto& c : cases) {
    auto i = m.Lookup(c.call);
    EXPECT_EQ(i.IsUser, c.user) << c.call;
    EXPECT_EQ(i.LastUpload, c.last) << c.call;
    EXPECT_EQ(i.DaysAgo, c.days) << c.call;
  }

  // An upload date in the future is 0 days ago, never below.
  f.clock = at(2024, 2, 28);
  EXPECT_EQ(m.Lookup("Q1ABC").DaysAgo, 0);

  // JSON: last_upload omitted when empty.
  EXPECT_EQ(nlohmann::ordered_json(m.Lookup("Q9NONE")).dump(), R"({"is_user":false,"days_ago":-1})");
  EXPECT_EQ(nlohmann::ordered_json(m.Lookup("Q1ABC")).dump(),
            R"({"is_user":true,"last_upload":"2024-03-01","days_ago":0})");

  // A list without any valid line keeps the held one.
  EXPECT_EQ(m.parse("callsign,date\nQ5X,yesterday\n\xff\xfe,\x01\n"), 0);
  EXPECT_EQ(m.Count(), 2);
}

TEST(LoTWUsers, DownloadCachesAndFailuresKeepTheList) {
  Fixture f;
  auto m = f.make();
  EXPECT_EQ(m.Updated(), Time{});

  f.stub.Answer("/lotw-user-activity.csv", StubAnswer::Ok(kList, "text/csv"));
  auto got = m.Download();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 2);
  EXPECT_EQ(f.stub.Requests().at(0).Header("user-agent"), "Karvex");
  EXPECT_EQ(karvex::testing::ReadFile(m.Path()), kList);
  EXPECT_EQ(m.Updated(), f.clock);

  const Time before = m.Updated();
  // The clock moves on so that a failed download which wrongly set the time would show as a
  // difference from before.
  f.clock += 1h;
  struct Case {
    std::string name;
    StubAnswer answer;
    std::string text;
  } cases[] = {
      {"unavailable", StubAnswer::Status(503, "busy"), "lotwusers: http 503"},
      {"no valid line", StubAnswer::Ok("<html>maintenance</html>"), "lotwusers: feed parsed to 0 callsigns"},
      {"garbled", StubAnswer::Ok("\xff\xfe\x00\x01 binary"), "lotwusers: feed parsed to 0 callsigns"},
  };
  for (const auto& c : cases) {
    f.stub.Answer("/lotw-user-activity.csv", c.answer);
    auto failed = m.Download();
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().text, c.text) << c.name;
    EXPECT_EQ(m.Count(), 2) << c.name;
    EXPECT_TRUE(m.Lookup("Q1ABC").IsUser) << c.name;
    EXPECT_EQ(m.Updated(), before) << c.name;
    EXPECT_EQ(karvex::testing::ReadFile(m.Path()), kList) << c.name;
  }

  Options o;
  // Expects nothing to listen on this port, so the request fails before there is a status. The
  // cause depends on the system, hence the comparison of the start alone.
  o.url = "https://127.0.0.1:1/x.csv";
  Manager unreachable(f.dir.path().string(), o);
  auto failed = unreachable.Download();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("lotwusers: request failed: ")) << failed.error().text;
}

TEST(LoTWUsers, CacheFileAtStart) {
  Fixture f;
  // A cache without any valid line: no user, but the file's time shows.
  karvex::testing::WriteFile(f.dir.path() / kFileName, "callsign,date\n");
  // File times are kept on the file clock, so the instant is converted here, and loadCache
  // converts it back.
  std::filesystem::last_write_time(f.dir.path() / kFileName, std::chrono::file_clock::from_sys(at(2024, 1, 5, 6)));
  auto m = f.make();
  m.loadCache();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.Updated(), at(2024, 1, 5, 6));

  karvex::testing::WriteFile(f.dir.path() / kFileName, kList);
  // A new Manager, so that the count of 2 comes from the file just written.
  auto again = f.make();
  again.loadCache();
  EXPECT_EQ(again.Count(), 2);

  // A missing file changes nothing.
  karvex::testing::TempDir empty;
  Manager none(empty.path().string());
  none.loadCache();
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.Updated(), Time{});
}

TEST(LoTWUsers, FailedCacheWriteIsLogged) {
  Fixture f;
  // A directory that is not empty stands where the cache file belongs. The data folder itself
  // exists, so it is the file write that fails.
  std::filesystem::create_directories(f.dir.path() / kFileName / "x");
  f.stub.Answer("/lotw-user-activity.csv", StubAnswer::Ok(kList));
  auto m = f.make();
  // The download still counts as a success, because the list was installed before the write was
  // tried; the failure shows in the log alone.
  ASSERT_TRUE(m.Download());
  EXPECT_EQ(m.Count(), 2);
  ASSERT_EQ(f.logged.size(), 1u);
  EXPECT_TRUE(f.logged[0].starts_with("lotwusers: cache not written: ")) << f.logged[0];
}

}  // namespace
}  // namespace karvex::lotwusers
