/*
 * Runs the country-file manager, mostly through its service, against a local HTTPS stub and a
 * temporary data folder. The tests follow the file from download or system copy through parsing to
 * lookups, and check after each failure that the old file, the installed data and the folder are
 * as they were. They also pin the log lines, error texts and JSON that callers see. The last two
 * tests need no download: one uses a service that was never started, the other checks time
 * formatting.
 */
#include "refdata/dxcc/manager.h"

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "refdata/dxcc/service.h"
#include "refdata/dxcc/testdata.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"

namespace karvex::dxcc {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The fixture holds nine entities, two of which share the name Italy; the counts of 9 and 8 in the
// tests come from that.
std::string FixtureText() { return karvex::testing::ReadFile(testdata::TestCtyDat()); }

// A service over a data folder, downloading from the stub and trusting its CA.
struct Harness {
  // The order of the members matters: they are destroyed in reverse, so the service goes before
  // the lines its callback appends to, and before the folder and the stub it works with.
  HttpStub stub{HttpStub::Scheme::Https};
  TempDir dir;
  std::vector<std::string> lines;
  Service svc{[this](const std::string& line) { lines.push_back(line); }};
  bridge::OperationTable ops;

  // systemCopy: the system's country file, none by default.
  explicit Harness(std::chrono::milliseconds timeout = 30s, fs::path systemCopy = {}) {
    ManagerOptions o;
    // Replaces the default path even when empty, so a country file installed on the test machine
    // cannot stand in for a failed download.
    o.systemCopy = std::move(systemCopy);
    o.publisher = stub.Url("");
    // The manager appends "/cty/cty.dat" to the publisher, so a trailing slash would double up and
    // miss the path the stub answers.
    if (o.publisher.ends_with('/')) o.publisher.pop_back();
    o.caFile = stub.CaFile();
    o.timeout = timeout;
    svc.Start(dir.path().string(), o);
    svc.RegisterOperations(ops);
  }

  fs::path CtyDat() const { return dir / "cty.dat"; }

  // Names of leftover temporary files in the data folder.
  std::vector<std::string> Leftovers() const {
    // Any name other than cty.dat counts, so a staged file is noticed whatever it is called.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      auto name = e.path().filename().string();
      if (name != "cty.dat") out.push_back(name);
    }
    return out;
  }

  bool Resolves(const char* call) const { return svc.manager()->Lookup(call).has_value(); }
};

// A failed first start must leave the service usable: it logs one line and answers with empty
// data, and a later refresh installs the file in the same process.
TEST(CountryFileManager, MissingFileAndNotFoundAtStartThenRefreshWithoutRestart) {
  Harness h;
  h.stub.Answer("/cty/cty.dat", StubAnswer::Status(404, "no"));
  h.svc.LoadAtStart({});
  EXPECT_EQ(h.lines, std::vector<std::string>{"Karvex: cty.dat unavailable — download cty.dat: HTTP 404"});
  EXPECT_FALSE(h.Resolves("EA8ABC"));
  EXPECT_TRUE(h.Leftovers().empty());
  EXPECT_FALSE(fs::exists(h.CtyDat()));
  EXPECT_TRUE(h.svc.ListCountries().empty());
  // Call's JSON dumps its keys in sorted order, while Answer's text keeps "path" first. In both,
  // the dates are left out as long as no file is loaded.
  EXPECT_EQ(h.ops.Call("GetCtyDatInfo", nlohmann::json::array())->dump(), R"({"entities":0,"path":""})");
  EXPECT_EQ(std::move(h.ops.Answer("GetCtyDatInfo", nlohmann::json::array())).value().Text(),
            R"({"path":"","entities":0})");

  h.stub.Answer("/cty/cty.dat", StubAnswer::Ok(FixtureText()));
  auto info = h.svc.RefreshCtyDat();
  ASSERT_TRUE(info) << info.error().text;
  EXPECT_EQ(info->path, h.CtyDat().string());
  EXPECT_EQ(info->entities, 9);
  EXPECT_FALSE(info->loaded_at.empty());
  EXPECT_FALSE(info->file_mod_time.empty());
  EXPECT_TRUE(h.Resolves("EA8ABC"));
  EXPECT_EQ(h.svc.manager()->Lookup("ea8abc")->Entity->Name, "Canary Islands");
  EXPECT_TRUE(h.Leftovers().empty());
  // Italy and Sicily (counted as Italy) give one name.
  auto names = h.svc.ListCountries();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Italy"), 1);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.size(), 8u);

  // One request from the failed start and one from the refresh; nothing is retried in between.
  auto req = h.stub.Requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req.back().method, "GET");
  EXPECT_EQ(req.back().target, "/cty/cty.dat");
}

// Each case gets a fresh data folder and a publisher answering 503, so the system's copy is the
// only possible source.
TEST(CountryFileManager, WithoutANetworkTheSystemsCopyIsTakenWithItsDate) {
  TempDir system;
  const fs::path copy = system / "cty.dat";
  struct Case {
    std::string name;
    std::string content;  // of the system's copy; none when empty
    bool taken;
  };
  const Case cases[] = {
      {"a country file", FixtureText(), true},
      {"no entities", "<html>maintenance</html>\n", false},
      {"none installed", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share this path, so the copy of the case before must go, or "none installed" would
    // find one.
    fs::remove(copy);
    if (!c.content.empty()) {
      karvex::testing::WriteFile(copy, c.content);
      // 400 days back, so that a date kept from the copy cannot be confused with the moment of
      // copying.
      fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
    Harness h(30s, copy);
    h.stub.Answer("/cty/cty.dat", StubAnswer::Status(503, "down"));
    h.svc.LoadAtStart({});
    auto info = h.svc.GetCtyDatInfo();
    if (!c.taken) {
      // The error names the failed download even when a system copy was there and was refused.
      EXPECT_EQ(h.lines, std::vector<std::string>{"Karvex: cty.dat unavailable — download cty.dat: HTTP 503"});
      EXPECT_FALSE(fs::exists(h.CtyDat()));
      EXPECT_EQ(info.entities, 0);
      continue;
    }
    EXPECT_EQ(h.lines, std::vector<std::string>{"Karvex: cty.dat loaded — 9 entities, copied from " + copy.string() +
                                                " (the download failed)"});
    EXPECT_EQ(karvex::testing::ReadFile(h.CtyDat()), c.content) << "copied into the data folder";
    EXPECT_TRUE(h.Leftovers().empty());
    EXPECT_TRUE(h.Resolves("EA8ABC"));
    EXPECT_EQ(info.path, h.CtyDat().string());
    EXPECT_EQ(info.copied_from, copy.string());
    // File times run on their own clock, so the value is converted to system time before it is
    // formatted for the comparison.
    const auto dataDate = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(fs::last_write_time(copy)));
    EXPECT_EQ(info.file_mod_time, RFC3339Local(dataDate)) << "the page is shown the date of the data";
    EXPECT_EQ(fs::last_write_time(h.CtyDat()), fs::last_write_time(copy));
    // A later refresh that works replaces it, and the page no longer names the copy.
    h.stub.Answer("/cty/cty.dat", StubAnswer::Ok(FixtureText()));
    // Loading replaces the whole source description, which clears the path of the system's copy as
    // well.
    auto fresh = h.svc.RefreshCtyDat();
    ASSERT_TRUE(fresh) << fresh.error().text;
    EXPECT_EQ(fresh->copied_from, "");
  }
}

// An existing file is loaded as it is, whatever its age; only a missing one makes EnsureLoaded
// download.
TEST(CountryFileManager, ExistingFileMeansNoRequest) {
  Harness h;
  karvex::testing::WriteFile(h.CtyDat(), FixtureText());
  h.svc.LoadAtStart({});
  EXPECT_EQ(h.lines, std::vector<std::string>{"Karvex: cty.dat loaded — 9 entities"});
  EXPECT_TRUE(h.stub.Requests().empty());
  EXPECT_TRUE(h.Resolves("KG4AB"));
}

// The 346 entities give 344 names because repeated names are listed once, Italy among them.
TEST(CountryFileManager, ExistingRealFileLoadsAllEntities) {
  KARVEX_REQUIRE_PEER(fs::exists(testdata::kDebianCtyDat), "Debian's hamradio-files (cty.dat)");
  Harness h;
  fs::copy_file(testdata::kDebianCtyDat, h.CtyDat());
  h.svc.LoadAtStart({});
  EXPECT_EQ(h.lines, std::vector<std::string>{"Karvex: cty.dat loaded — 346 entities"});
  EXPECT_TRUE(h.stub.Requests().empty());
  auto names = h.svc.ListCountries();
  EXPECT_EQ(names.size(), 344u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Italy"), 1);
}

TEST(CountryFileManager, FailedRefreshKeepsTheOldFileAndLookups) {
  // The time-out of 2 s is well below the 10 s of the slow answer, so that case fails by time-out
  // and not by its content.
  Harness h(2s);
  karvex::testing::WriteFile(h.CtyDat(), FixtureText());
  ASSERT_TRUE(h.svc.manager()->LoadFromDisk());
  const std::string before = karvex::testing::ReadFile(h.CtyDat());

  struct Case {
    const char* name;
    StubAnswer answer;
    const char* error;  // "" = any
  };
  const Case cases[] = {
      {"not found", StubAnswer::Status(404), "HTTP 404"},
      {"server error", StubAnswer::Status(500), "HTTP 500"},
      {"redirect to plain http", StubAnswer::Redirect("http://127.0.0.1:1/cty/cty.dat"), ""},
      {"too slow", StubAnswer::Slow(10s), ""},
  };
  // A refresh returns the download's error as it is, without the "download cty.dat: " prefix that
  // EnsureLoaded puts before it.
  for (const auto& c : cases) {
    h.stub.Answer("/cty/cty.dat", c.answer);
    auto r = h.svc.RefreshCtyDat();
    ASSERT_FALSE(r) << c.name;
    if (*c.error) {
      EXPECT_EQ(r.error().text, c.error) << c.name;
    }
    // Error texts must not carry the address, neither the stub's nor the one it redirects to.
    EXPECT_EQ(r.error().text.find("127.0.0.1"), std::string::npos) << c.name << ": " << r.error().text;
    EXPECT_EQ(karvex::testing::ReadFile(h.CtyDat()), before) << c.name;
    EXPECT_TRUE(h.Leftovers().empty()) << c.name;
    EXPECT_TRUE(h.Resolves("EA8ABC")) << c.name;
  }

  // An answer of 200 that is not a country file neither replaces the file on
  // disk nor the installed one: after a restart the old file still loads.
  const Case unreadable[] = {
      {"line over 1 MiB", StubAnswer::Ok("X:1:1:EU:0:0:0:X:\n    " + std::string((1 << 20) + 10, 'X') + ";\n"),
       "read cty.dat: line longer than 1 MiB"},
      {"maintenance page", StubAnswer::Ok("<html><body><h1>Down for maintenance</h1>Back soon.</body></html>\n"),
       "read cty.dat: no entities in the file"},
      {"empty body", StubAnswer::Ok(""), "read cty.dat: no entities in the file"},
  };
  // The long line has 1,048,586 X characters, ten more than 1 MiB before its indent and semicolon
  // are counted. These answers arrive complete with status 200, so only parsing the staged file
  // can refuse them.
  for (const auto& c : unreadable) {
    h.stub.Answer("/cty/cty.dat", c.answer);
    auto r = h.svc.RefreshCtyDat();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_TRUE(karvex::testing::ReadFile(h.CtyDat()) == before) << c.name << ": the good file was replaced";
    EXPECT_TRUE(h.Leftovers().empty()) << c.name;
    EXPECT_TRUE(h.Resolves("EA8ABC")) << c.name;
    EXPECT_EQ(h.svc.GetCtyDatInfo().entities, 9) << c.name;

    // A second harness plays the restart. Its stub is given no answer and it has no system copy,
    // so the nine entities can only come from the file that was kept.
    Harness restarted;
    fs::copy_file(h.CtyDat(), restarted.CtyDat());
    restarted.svc.LoadAtStart({});
    EXPECT_EQ(restarted.lines, std::vector<std::string>{"Karvex: cty.dat loaded — 9 entities"}) << c.name;
  }
}

// Here the bad file is already on disk, so the check under test is the one in LoadFromDisk. It
// parses before it swaps anything, which leaves the installed data and its description untouched.
TEST(CountryFileManager, FileWithoutEntitiesIsNotInstalled) {
  Harness h;
  karvex::testing::WriteFile(h.CtyDat(), FixtureText());
  ASSERT_TRUE(h.svc.manager()->LoadFromDisk());
  karvex::testing::WriteFile(h.CtyDat(), "<html>maintenance</html>\n");
  auto r = h.svc.manager()->LoadFromDisk();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "read cty.dat: no entities in the file");
  EXPECT_TRUE(h.Resolves("EA8ABC"));
  EXPECT_EQ(h.svc.GetCtyDatInfo().entities, 9);
}

TEST(CountryFileManager, OneDownloadAtATime) {
  // A publisher that holds its answer and a time-out an hour away: the slow
  // download ends only by the close.
  Harness h(std::chrono::hours(1));
  h.stub.Answer("/cty/cty.dat", StubAnswer::Stalled());
  auto slow = std::async(std::launch::async, [&] { return h.svc.RefreshCtyDat(); });
  // Once the stub has seen the request, the first download surely holds the loading flag; without
  // this wait the second refresh could win the race.
  ASSERT_TRUE(h.stub.WaitForRequests(1, 20s));
  ASSERT_EQ(h.stub.Requests().size(), 1u);

  auto second = h.svc.RefreshCtyDat();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "cty.dat download already in progress");
  // No file exists yet, so EnsureLoaded tries to download as well, meets the same flag and wraps
  // the error in its own prefix.
  EXPECT_EQ(h.svc.manager()->EnsureLoaded().error().text, "download cty.dat: cty.dat download already in progress");

  // Close ends the slow download, leaving nothing behind.
  h.svc.Stop();
  // The limit of 60 s is far below the hour of the time-out, so finishing in time shows that Stop
  // cancelled the transfer.
  if (slow.wait_for(60s) != std::future_status::ready) {
    h.stub.Release();  // so the failing test does not wait the hour
    FAIL() << "the close left the download waiting";
  }
  EXPECT_FALSE(slow.get());
  EXPECT_TRUE(h.Leftovers().empty());
  EXPECT_FALSE(fs::exists(h.CtyDat()));
}

// The plain publisher would serve a valid file, so its refusal rests on the scheme alone. The
// HTTPS one fails because its certificate comes from a CA that the default store lacks.
TEST(CountryFileManager, OnlyAVerifiedHttpsPublisher) {
  TempDir dir;
  HttpStub plain;
  plain.Answer("/cty/cty.dat", StubAnswer::Ok(FixtureText()));
  HttpStub tls(HttpStub::Scheme::Https);
  tls.Answer("/cty/cty.dat", StubAnswer::Ok(FixtureText()));
  auto base = [](const HttpStub& s) {
    auto u = s.Url("");
    if (u.ends_with('/')) u.pop_back();
    return u;
  };

  ManagerOptions http;
  http.systemCopy.clear();
  http.publisher = base(plain);
  auto r = Manager(dir.path().string(), http).Refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "publisher address is not https");

  ManagerOptions untrusted;  // the system's CAs do not know the stub's
  untrusted.systemCopy.clear();
  untrusted.publisher = base(tls);
  EXPECT_FALSE(Manager(dir.path().string(), untrusted).Refresh());
  // The scheme is checked before anything is sent, so the plain server sees no request at all.
  EXPECT_TRUE(plain.Requests().empty());
  EXPECT_FALSE(fs::exists(dir / "cty.dat"));
}

// Without Start there is no manager: a refresh reports that, and the listing and the file info are
// empty. The name and number operations still answer, since they rest on built-in tables and not
// on the country file.
TEST(CountryFileService, WithoutAManager) {
  std::vector<std::string> lines;
  Service svc([&](const std::string& l) { lines.push_back(l); });
  bridge::OperationTable ops;
  svc.RegisterOperations(ops);
  EXPECT_EQ(ops.Call("RefreshCtyDat", nlohmann::json::array()).error(), "dxcc manager not initialized");
  EXPECT_EQ(ops.Call("ListCountries", nlohmann::json::array())->dump(), "[]");
  EXPECT_EQ(std::move(ops.Answer("GetCtyDatInfo", nlohmann::json::array())).value().Text(),
            R"({"path":"","entities":0})");
  EXPECT_EQ(ops.Call("DXCCForCountry", nlohmann::json::array({"Sicily"}))->get<int>(), 248);
  EXPECT_EQ(ops.Call("DXCCName", nlohmann::json::array({291}))->get<std::string>(), "United States");
  EXPECT_EQ(ops.Call("DXCCName", nlohmann::json::array({0}))->get<std::string>(), "");
  svc.LoadAtStart({});
  EXPECT_TRUE(lines.empty());
}

// One instant, 10:00:05 UTC on 1 July 2026, is shown in three zones: two hours ahead in Paris, two
// and a half behind in St. John's, which covers a negative offset with minutes, and UTC, written
// as "Z".
TEST(CountryFileService, LocalTimesInRFC3339) {
  // Declared before env and so destroyed after it: tzset then reads the TZ that env has restored,
  // and later tests get the machine's own zone.
  struct ZoneBack {
    ~ZoneBack() { tzset(); }  // after the scope below put TZ back
  } back;
  karvex::testing::EnvScope env;
  env.Set("TZ", "Europe/Paris");
  // Makes the C library read TZ again; without it a conversion may go on using the zone it read
  // earlier.
  tzset();
  auto t = std::chrono::sys_days(std::chrono::year(2026) / 7 / 1) + std::chrono::hours(10) + std::chrono::seconds(5);
  EXPECT_EQ(RFC3339Local(t), "2026-07-01T12:00:05+02:00");
  env.Set("TZ", "America/St_Johns");
  tzset();
  EXPECT_EQ(RFC3339Local(t), "2026-07-01T07:30:05-02:30");
  env.Set("TZ", "UTC");
  tzset();
  EXPECT_EQ(RFC3339Local(t), "2026-07-01T10:00:05Z");
}

}  // namespace
}  // namespace karvex::dxcc
