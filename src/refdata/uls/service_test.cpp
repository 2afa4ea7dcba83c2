/*
 * Runs the service against a real logbook and county table in a temporary folder, with callbacks
 * that record events, log lines and award invalidations. No submit callback is given, so an import
 * has finished by the time DownloadULSCounties returns and the tests can check its events
 * directly. ServiceTest builds its table from a small in-memory crosswalk, while DownloadTest adds
 * a local HTTPS stub to take the whole download path. Tests call openTable first unless they check
 * what happens without a store or with an empty one.
 */
#include "refdata/uls/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "core/db/db.h"
#include "refdata/geo/locator.h"
#include "logbook/qso/logtest.h"
#include "testsupport/http_stub.h"
#include "testsupport/testsupport.h"
#include "refdata/uls/testzip.h"

namespace karvex::uls {
namespace {

using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using karvex::testing::TempDir;
using namespace karvex::uls::testing;
using ::testing::HasSubstr;

// The table: W1AW in Middlesex MA (FN42ki), KL7XX in Juneau AK, N3DC in DC,
// N0NOC whose ZIP has no county (not found).
const Crosswalk kZips = {
    {"02139", {"MA", "Middlesex", 42.364, -71.104}},
    {"99801", {"AK", "Juneau", 58.3, -134.4}},
    {"20001", {"DC", "District of Columbia", 38.9, -77.02}},
    {"68001", {"NE", "", 41.2, -96.0}},
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

// dir is declared first and so destroyed last, after the databases opened inside it. svc is held
// by unique_ptr, so the service finds no shared owner to keep alive, which is enough while imports
// run on the calling thread.
struct ServiceTest : ::testing::Test {
  TempDir dir;
  std::shared_ptr<db::DB> logDb;
  std::shared_ptr<qso::Repo> repo;
  std::unique_ptr<Service> svc;
  std::mutex mu;
  std::vector<Event> events;
  std::vector<std::string> logged;
  int invalidated = 0;
  std::set<std::string> validKeys = {"MA/MIDDLESEX", "AK/JUNEAU", "NH/HILLSBOROUGH"};
  std::function<Sources()> sources;

  void SetUp() override {
    logDb = db::Open((dir.path() / "logbook.db").string()).value();
    repo = std::make_shared<qso::Repo>(logDb);
    // The callbacks read the fixture's members when called, not now. A test can therefore clear
    // validKeys, reset repo or assign sources after SetUp and the service sees the change.
    svc = std::make_unique<Service>(Service::Context{
        .sources = [this] { return sources ? sources() : Sources{}; },
        .emit = [this](const std::string& n, const nlohmann::json& p) {
          std::lock_guard l(mu);
          events.push_back({n, p});
        },
        .log = [this](const std::string& line) {
          std::lock_guard l(mu);
          logged.push_back(line);
        },
        .logbook = [this] { return repo; },
        .invalidateAwardStats = [this] { ++invalidated; },
        .validCountyKeys = [this] { return validKeys; },
        .submit = {},  // the import runs on the calling thread
    });
  }

  // Rebuild takes the crosswalk directly, so no download is needed. All four calls count as rows,
  // N0NOC included, although its ZIP has no county and it resolves to nothing.
  void openTable() {
    svc->Open(dir.path() / "uls.db");
    ASSERT_TRUE(svc->store());
    auto zip = dir.path() / "fcc.zip";
    WriteZip(zip, {{"EN.dat", ENLine("W1AW", "MA", "02139") + ENLine("KL7XX", "AK", "99801") +
                                  ENLine("N3DC", "DC", "20001") + ENLine("N0NOC", "NE", "68001")}});
    ASSERT_TRUE(svc->store()->Rebuild({}, zip, kZips, {}));
  }
};

// The defaults leave state, county and locator empty, so a case names just the fields it wants
// already filled.
qso::QSO contact(std::string call, std::optional<std::int64_t> dxcc, std::string state = "", std::string cnty = "",
                 std::string grid = "") {
  qso::QSO q;
  q.callsign = std::move(call);
  q.qso_date = qso::testdata::At(2025, 1, 2, 3);
  q.band = "20m";
  q.mode = "SSB";
  q.dxcc = dxcc;
  q.state = std::move(state);
  q.cnty = std::move(cnty);
  q.grid = std::move(grid);
  return q;
}

TEST_F(ServiceTest, OpenRemovesTheDownloadsOfAnImportThatWasKilled) {
  const auto outside = dir.path() / "outside.zip";
  karvex::testing::WriteFile(outside, "not the program's");
  karvex::testing::WriteFile(dir.path() / "karvex_geonames_us.zip", std::string(4096, 'Z'));
  // A link under a working name checks that the removal acts on the link and leaves its target
  // intact.
  std::filesystem::create_symlink(outside, dir.path() / "karvex_l_amat.zip");

  openTable();
  // symlink_status looks at the link itself. A plain exists would follow it and miss a link whose
  // target is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "karvex_geonames_us.zip")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "karvex_l_amat.zip")));
  EXPECT_EQ(karvex::testing::ReadFile(outside), "not the program's") << "a link goes, not what it points to";
}

TEST_F(ServiceTest, WithoutAStoreNothingIsResolvedAndOperationsSayWhy) {
  // The parent folder does not exist, so the database file can't be created and Open fails.
  svc->Open(dir.path() / "missing-folder" / "uls.db");
  EXPECT_FALSE(svc->store());
  EXPECT_THAT(logged, ::testing::ElementsAre(HasSubstr("uls: open failed (county resolution disabled): ")));

  auto q = contact("W1AW", 291);
  svc->applyULSCounty(q);
  EXPECT_EQ(q.cnty, "");
  lookup::Result r{.Callsign = "W1AW", .DXCC = 291};
  svc->enrichFromULS(r, "W1AW");
  EXPECT_EQ(r.County, "");

  auto status = svc->ULSStatus();
  EXPECT_EQ(status.Count, 0);
  EXPECT_EQ(status.UpdatedAt, "");
  EXPECT_EQ(svc->DownloadULSCounties().error().text, "county database unavailable");
  EXPECT_EQ(svc->BackfillUSCounties().error().text, "county database not downloaded");
  // A refused download emits nothing, not even "uls:done"; the caller learns of it from the
  // returned error.
  EXPECT_TRUE(events.empty());
}

TEST_F(ServiceTest, ContactsBeingLoggedGetStateCountyAndLocator) {
  openTable();
  struct Case {
    const char* name;
    qso::QSO in;
    std::string state, cnty, grid;
  };
  // The entity number decides only whether to look. The W1AW case with entity 110 still gets MA,
  // because the state comes from the table's row. The lower-case w1aw case shows that Resolve
  // accepts calls as typed.
  const Case cases[] = {
      {"fills all three", contact("w1aw", 291), "MA", "MA,Middlesex", "FN42ki"},
      {"county kept, state stays empty", contact("W1AW", 291, "", "MA,Essex"), "", "MA,Essex", "FN42ki"},
      {"state kept", contact("KL7XX", 6, "XX"), "XX", "AK,Juneau", grid6(58.3, -134.4)},
      {"locator kept", contact("W1AW", 110, "", "", "FN42aa"), "MA", "MA,Middlesex", "FN42aa"},
      {"both set: untouched", contact("W1AW", 291, "", "Foo", "AA00"), "", "Foo", "AA00"},
      {"other entity", contact("W1AW", 1), "", "", ""},
      {"no entity", contact("W1AW", std::nullopt), "", "", ""},
      {"not in the table", contact("K9ZZZ", 291), "", "", ""},
      {"row without county", contact("N0NOC", 291), "", "", ""},
  };
  for (const auto& c : cases) {
    qso::QSO q = c.in;
    svc->applyULSCounty(q);
    EXPECT_EQ(q.state, c.state) << c.name;
    EXPECT_EQ(q.cnty, c.cnty) << c.name;
    EXPECT_EQ(q.grid, c.grid) << c.name;
  }
}

TEST_F(ServiceTest, LookupAnswersGetCountyAndABetterLocator) {
  openTable();
  // Expected positions are computed from the same spelling the service should choose, one upper
  // and one lower case.
  auto fn42ki = geo::gridToLatLon("FN42KI").value();
  auto fn42ki_lower = geo::gridToLatLon("FN42ki").value();
  struct Case {
    const char* name;
    lookup::Result in;
    std::string asked;
    std::string state, county, grid;
    double lat, lon;
  };
  // Letter case shows which branch chose the locator: FN42KI is the refined form, FN42ki the
  // table's own. The empty locator ends as FN42KI, so it goes through refinement. Cases that keep
  // their locator expect the given coordinates back, such as latitude 1, or 0 where none was set.
  const Case cases[] = {
      {"same square: refined, upper case", {.Callsign = "W1AW", .Grid = "FN42", .Lat = 1, .Lon = 2, .DXCC = 291},
       "", "MA", "MA,Middlesex", "FN42KI", fn42ki.lat, fn42ki.lon},
      {"other square: the table's as stored", {.Callsign = "W1AW", .Grid = "FN43", .DXCC = 291},
       "", "MA", "MA,Middlesex", "FN42ki", fn42ki_lower.lat, fn42ki_lower.lon},
      {"longer answer locator kept", {.Callsign = "W1AW", .State = "NH", .Grid = "FN43AB", .Lat = 1, .DXCC = 291},
       "", "NH", "MA,Middlesex", "FN43AB", 1, 0},
      {"county kept", {.Callsign = "W1AW", .County = "MA,Essex", .Grid = "FN42KI", .DXCC = 6},
       "", "MA", "MA,Essex", "FN42KI", 0, 0},
      {"asked call used, empty locator filled", {.DXCC = 291}, " w1aw ", "MA", "MA,Middlesex", "FN42KI", fn42ki.lat,
       fn42ki.lon},
      {"portable call", {.Callsign = "W1AW/P", .DXCC = 291}, "", "", "", "", 0, 0},
      {"other entity", {.Callsign = "W1AW", .DXCC = 1}, "", "", "", "", 0, 0},
      {"unknown call", {.Callsign = "K9ZZZ", .DXCC = 291}, "", "", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    lookup::Result r = c.in;
    svc->enrichFromULS(r, c.asked);
    EXPECT_EQ(r.State, c.state) << c.name;
    EXPECT_EQ(r.County, c.county) << c.name;
    EXPECT_EQ(r.Grid, c.grid) << c.name;
    EXPECT_DOUBLE_EQ(r.Lat, c.lat) << c.name;
    EXPECT_DOUBLE_EQ(r.Lon, c.lon) << c.name;
  }
}

TEST_F(ServiceTest, BackfillRepairsCountiesAndLocators) {
  openTable();
  struct Case {
    const char* name;
    qso::QSO in;
    std::string state, cnty, grid;
  };
  // Seven contacts cover the outcomes: county replaced, county added, DC, nothing to do, locator
  // alone, foreign entity and unknown call.
  const std::vector<Case> cases = {
      {"valid county of the wrong state", contact("W1AW", 291, "NH", "NH,Middlesex County", "FN42"), "MA",
       "MA,Middlesex County", "FN42"},
      {"no county: the table's", contact("KL7XX", 6), "AK", "AK,Juneau", grid6(58.3, -134.4)},
      {"DC gets only a locator", contact("N3DC", 291, "dc"), "dc", "", grid6(38.9, -77.02)},
      {"valid county with locator: untouched", contact("W1AW", 291, "NH", "Hillsborough", "FN42"), "NH",
       "Hillsborough", "FN42"},
      {"valid county, no locator", contact("W1AW", 291, "NH", "Hillsborough"), "NH", "Hillsborough", "FN42ki"},
      {"other entity not scanned", contact("W1AW", 1), "", "", ""},
      {"unknown call", contact("K9ZZZ", 291), "", "", ""},
  };
  std::vector<std::int64_t> ids;
  // Ids are kept in case order, so the check after the backfill can pair each stored contact with
  // its expectation.
  for (const auto& c : cases) ids.push_back(repo->Add(c.in).value());

  auto out = svc->BackfillUSCounties();
  ASSERT_TRUE(out) << out.error().text;
  // Six of seven are scanned, as entity 1 is passed over while the unknown K9ZZZ still counts. The
  // two counties are W1AW's Middlesex and KL7XX's Juneau. The three locators go to KL7XX, N3DC and
  // the Hillsborough contact that had none.
  EXPECT_EQ(out->Scanned, 6);
  EXPECT_EQ(out->County, 2);
  EXPECT_EQ(out->Grid, 3);
  EXPECT_EQ(invalidated, 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto q = repo->GetByID(ids[i]).value();
    EXPECT_EQ(q.state, cases[i].state) << cases[i].name;
    EXPECT_EQ(q.cnty, cases[i].cnty) << cases[i].name;
    EXPECT_EQ(q.grid, cases[i].grid) << cases[i].name;
  }
}

TEST_F(ServiceTest, BackfillWithoutValidKeysOnlyAddsLocators) {
  openTable();
  // With no valid keys, neither the logged county nor the table's can be confirmed, so nothing is
  // written to the county. The locator doesn't depend on the keys and is still filled.
  validKeys.clear();
  auto id = repo->Add(contact("W1AW", 291)).value();
  auto out = svc->BackfillUSCounties();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->County, 0);
  EXPECT_EQ(out->Grid, 1);
  auto q = repo->GetByID(id).value();
  EXPECT_EQ(q.cnty, "");
  EXPECT_EQ(q.grid, "FN42ki");
}

TEST_F(ServiceTest, BackfillRefusesAnEmptyTableOrMissingLogbook) {
  // Opened but never filled: the store exists with a count of zero, which the backfill treats like
  // no store at all.
  svc->Open(dir.path() / "uls.db");
  auto id = repo->Add(contact("W1AW", 291)).value();
  EXPECT_EQ(svc->BackfillUSCounties().error().text, "county database not downloaded");
  EXPECT_EQ(repo->GetByID(id)->grid, "");
  // The refusal comes before the walk, so the award statistics are not marked stale.
  EXPECT_EQ(invalidated, 0);

  // Opening again replaces the empty store with a filled one. That gets past the count check and
  // lets the missing logbook be the reason for the refusal.
  openTable();
  repo.reset();
  EXPECT_EQ(svc->BackfillUSCounties().error().text, "db not initialized");
}

// Points both download hosts at one stub. Its certificate authority is passed along in the
// sources, so the HTTPS connection can be verified.
struct DownloadTest : ServiceTest {
  HttpStub stub{HttpStub::Scheme::Https};
  void SetUp() override {
    // The base SetUp builds the service first. Assigning sources afterwards works because the
    // service asks for them at each import.
    ServiceTest::SetUp();
    sources = [this] {
      Sources s;
      s.fccBase = stub.Url("");
      s.geonamesBase = stub.Url("");
      s.caFile = stub.CaFile();
      return s;
    };
  }
  // WriteZip writes to a path, so the archive makes a detour through a file that is removed again
  // before the import uses the folder.
  std::string zipBytes(const std::vector<Entry>& entries) {
    auto p = dir.path() / "tmp.zip";
    WriteZip(p, entries);
    auto bytes = karvex::testing::ReadFile(p);
    std::filesystem::remove(p);
    return bytes;
  }
};

TEST_F(DownloadTest, ImportReportsProgressThenOneDone) {
  openTable();
  stub.Answer("/export/zip/US.zip", StubAnswer::Ok(zipBytes({{"US.txt", USLine("02139", "MA", "Middlesex", "42.3", "-71.1")}})));
  stub.Answer("/download/pub/uls/complete/l_amat.zip",
              StubAnswer::Ok(zipBytes({{"EN.dat", ENLine("K1ABC", "MA", "02139") + ENLine("K1DEF", "MA", "02139")}})));
  ASSERT_TRUE(svc->DownloadULSCounties());
  // A lower bound, since the number of progress steps in between is not fixed here. It also guards
  // the front and size() - 2 accesses below.
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front().name, "uls:progress");
  EXPECT_EQ(events.front().payload, (nlohmann::json{{"stage", "Downloading ZIP crosswalk"}, {"pct", 0}}));
  EXPECT_EQ(events[events.size() - 2].payload, (nlohmann::json{{"stage", "Done"}, {"pct", 100}}));
  EXPECT_EQ(events.back().name, "uls:done");
  // The count of 2 shows replacement: the four rows from openTable are gone and just K1ABC and
  // K1DEF remain.
  EXPECT_EQ(events.back().payload, (nlohmann::json{{"ok", true}, {"count", 2}}));
  EXPECT_THAT(logged, ::testing::Contains("uls: import complete — 2 callsigns"));
  EXPECT_EQ(svc->ULSStatus().Count, 2);
  EXPECT_FALSE(svc->ULSStatus().UpdatedAt.empty());
}

TEST_F(DownloadTest, FailedImportKeepsTheTableAndSaysWhy) {
  openTable();
  const auto before = svc->ULSStatus();
  // The call itself succeeds although the import fails. The error reaches the page only through
  // the final event.
  ASSERT_TRUE(svc->DownloadULSCounties());  // GeoNames answers 404
  ASSERT_FALSE(events.empty());
  const std::string want = "download GeoNames: " + stub.Url("/export/zip/US.zip") + ": HTTP 404";
  EXPECT_EQ(events.back().name, "uls:done");
  // The count is still 4, the rows from openTable, so a failed import leaves the old table in use.
  EXPECT_EQ(events.back().payload, (nlohmann::json{{"ok", false}, {"count", 4}, {"error", want}}));
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.name == "uls:done"; }), 1);
  EXPECT_THAT(logged, ::testing::Contains("uls: import failed: " + want));
  EXPECT_EQ(svc->ULSStatus().UpdatedAt, before.UpdatedAt);
}

TEST_F(DownloadTest, ACrashInsideTheImportIsCaughtAndReported) {
  openTable();
  // Throws before the import begins, so no progress is sent and the one event is "uls:done".
  sources = []() -> Sources { throw std::runtime_error("boom in sources"); };
  ASSERT_TRUE(svc->DownloadULSCounties());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"ok", false}, {"count", 4}, {"error", "boom in sources"}}));
  ASSERT_FALSE(logged.empty());
  // Matched by its start because the rest of the line is a stack trace that differs between
  // builds.
  EXPECT_THAT(logged.back(), ::testing::StartsWith("PANIC in DownloadULSCounties: boom in sources\n"));
}

// Goes through the operation table as the page does, so it also covers the JSON field names. The
// logbook is empty here, and the backfill answers with zeros rather than an error.
TEST_F(DownloadTest, OperationsAnswerThePage) {
  openTable();
  bridge::OperationTable table;
  svc->RegisterOperations(table);
  auto status = table.Call("ULSStatus", nlohmann::json::array());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["count"], 4);
  EXPECT_TRUE((*status)["updated_at"].is_string());
  auto fill = table.Call("BackfillUSCounties", nlohmann::json::array());
  ASSERT_TRUE(fill);
  EXPECT_EQ(*fill, (nlohmann::json{{"scanned", 0}, {"county", 0}, {"grid", 0}}));
}

}  // namespace
}  // namespace karvex::uls
