// The worked status of spots from the service alone: a real logbook, the
// test country file and a county table made for the test.
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "core/db/db.h"
#include "refdata/dxcc/testdata.h"
#include "cluster/spots/service.h"
#include "logbook/qso/testbackend.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::livespots {
namespace {

using karvex::testing::TempDir;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A service on its own temporary files, asked through the operation table as the page asks it.
// Members are destroyed in reverse order, so svc goes before the stores its lambdas return, and
// tmp goes last.
struct Statuses {
  TempDir tmp;
  std::shared_ptr<db::DB> settingsDB = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(settingsDB);
  std::shared_ptr<db::DB> logDB = db::Open((tmp / "logbook.db").string()).value();
  std::shared_ptr<qso::Repo> repo = std::make_shared<qso::Repo>(logDB);
  std::shared_ptr<dxcc::Manager> countries;
  std::shared_ptr<uls::Store> counties;
  // Deps is filled by position, so the entries must keep the order of its members. The lambdas
  // capture this and read the pointers at each call; countries and counties are still null here
  // and are set in the constructor body.
  Service svc{Service::Deps{
      [this] { return store; },
      [this] { return settingsDB; },
      {},
      {},
      [] { return std::string(); },
      [] { return std::nullopt; },
      [this] { return repo; },
      [this] { return countries; },
      [this] { return counties; },
      [] { return nullptr; },
      {},
      {},
  }};
  bridge::OperationTable table;

  Statuses() {
    store->SetProfile(1);
    fs::copy_file(dxcc::testdata::TestCtyDat(), tmp / "cty.dat");
    countries = std::make_shared<dxcc::Manager>(tmp.path().string());
    EXPECT_TRUE(countries->LoadFromDisk());
    // The county table as the county download leaves it.
    auto uls = db::OpenSQLite((tmp / "uls.db").string());
    EXPECT_TRUE(uls);
    // K1ABC's county is also logged below, W1AW's is not, so the two calls give the two answers of
    // the new-county flag.
    EXPECT_TRUE((*uls)->ExecScript(
        "CREATE TABLE uls_callsign (callsign TEXT PRIMARY KEY, state TEXT NOT NULL DEFAULT '', "
        "county TEXT NOT NULL DEFAULT '', grid TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE uls_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');"
        "INSERT INTO uls_callsign VALUES ('K1ABC', 'CT', 'Hartford', ''), ('W1AW', 'CT', 'Litchfield', '');"));
    (*uls)->Close();
    counties = uls::Open(tmp / "uls.db").value();
    svc.RegisterOperations(table);
    // These four contacts are what the expected answers rest on. The United States has 20m CW and
    // 40m SSB, which leaves 20m SSB as a slot whose band and mode are both known; Germany has 20m
    // FT8 alone.
    log("K1ABC", "20m", "CW", 291, "", "CT", "Hartford", "US-0001");
    log("K1ABC", "40m", "SSB", 291);
    log("DL1AA", "20m", "FT8", 230);
    log("IK1AA", "40m", "SSB", 0, "Italy");  // entity by its country name
  }
  ~Statuses() {
    logDB->Close();
    settingsDB->Close();
  }

  // Adds one contact and returns its id. All contacts share one date and time, as the statuses do
  // not depend on when a contact was made.
  std::int64_t log(const std::string& call, const std::string& band, const std::string& mode, std::int64_t dxcc,
                   const std::string& country = "", const std::string& state = "", const std::string& cnty = "",
                   const std::string& park = "") {
    qso::QSO q;
    q.callsign = call;
    q.qso_date = qso::testdata::At(2024, 5, 1, 10);
    q.band = band;
    q.mode = mode;
    // A dxcc of 0 leaves the field unset, so that the entity has to be found from the country
    // name.
    if (dxcc) q.dxcc = dxcc;
    q.country = country;
    q.state = state;
    q.cnty = cnty;
    q.pota_ref = park;
    return repo->Add(q).value();
  }
  // Runs an operation by name; an error fails the test and gives a null value back.
  Json call(const std::string& name, const Json& args) {
    auto r = table.Call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : Json();
  }
  // status gives "status country/continent flags" for one query.
  std::string status(const std::string& call_, const std::string& band, const std::string& mode,
                     const std::string& park = "") {
    Json query{{"call", call_}, {"band", band}, {"mode", mode}, {"pota_ref", park}};
    // The outer array is the argument list, the inner one its single argument, the list of spots.
    Json r = call("ClusterSpotStatuses", Json::array({Json::array({query})}));
    return describe(r.at(0));
  }
  static std::string describe(const Json& s) {
    // Country and continent are left out of the JSON when empty, so a dash stands in for them; the
    // other members are read without a default because they are always written.
    return fmt::format("{} {}/{} call={} county={} pota={}", s["status"].get<std::string>(),
                       s.value("country", "-"), s.value("continent", "-"), s["worked_call"].get<bool>(),
                       s["new_county"].get<bool>(), s["new_pota"].get<bool>());
  }
};

TEST(ClusterSpotStatuses, DecidesInOrderAndSetsTheFlags) {
  Statuses s;
  // W1AW is not logged itself but shares K1ABC's entity, so its rows walk through the order of
  // EntityStatus while worked_call stays false. An empty band is in no set and gives new-band; an
  // empty mode stops at worked. The park " us - 0002 " loses its spaces and becomes US-0002, which
  // is not logged, so new_pota is true.
  struct Case {
    std::string call, band, mode, park, want;
  } cases[] = {
      {"W1AW", "20m", "CW", "", "worked United States/NA call=false county=true pota=false"},
      {"W1AW", "15M", "CW", "", "new-band United States/NA call=false county=true pota=false"},
      {"W1AW", "20m", "rtty", "", "new-mode United States/NA call=false county=true pota=false"},
      {"W1AW", "20m", "SSB", "", "new-slot United States/NA call=false county=true pota=false"},
      {"W1AW", "20m", "", "", "worked United States/NA call=false county=true pota=false"},
      {"W1AW", "", "CW", "", "new-band United States/NA call=false county=true pota=false"},
      {"k1abc", "20m", "CW", "us-0001", "worked United States/NA call=true county=false pota=false"},
      {"K1ABC", "20m", "CW", " us - 0002 ", "worked United States/NA call=true county=false pota=true"},
      {"GM4ABC", "20m", "CW", "", "new Scotland/EU call=false county=false pota=false"},
      {"IK2XX", "40m", "SSB", "", "worked Italy/EU call=false county=false pota=false"},
      {"DL2BB", "20m", "FT4", "", "new-mode Fed. Rep. of Germany/EU call=false county=false pota=false"},
      // Unknown to the country file: no status, the flags still set.
      {"JA1XYZ", "20m", "CW", "JA-0001", " -/- call=false county=false pota=true"},
      {"DL1AA", "20m", "FT8", "", "worked Fed. Rep. of Germany/EU call=true county=false pota=false"},
  };
  // All cases go in one batch, which also shows that the answers come back in the order of the
  // queries.
  Json queries = Json::array();
  for (const auto& c : cases) queries.push_back({{"call", c.call}, {"band", c.band}, {"mode", c.mode}, {"pota_ref", c.park}});
  Json got = s.call("ClusterSpotStatuses", Json::array({queries}));
  // The loop indexes cases by the answers' count, so a difference in length has to end the test
  // here.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].call + " " + cases[i].band + " " + cases[i].mode);
    EXPECT_EQ(Statuses::describe(got[i]), cases[i].want);
    // The answer carries the call untouched, while the look-up in the log uses an upper-case copy:
    // k1abc comes back as k1abc and still counts as worked.
    EXPECT_EQ(got[i]["call"], cases[i].call);  // as asked
    EXPECT_EQ(got[i]["band"], ToLowerASCII(cases[i].band));
    EXPECT_EQ(got[i]["mode"], ToUpperASCII(cases[i].mode));
  }
}

TEST(ClusterSpotStatuses, GroupedDigitalModesShareTheirSlot) {
  Statuses s;
  // This first question also makes the service keep sets read without grouping, so the next answer
  // proves that the setting is noticed.
  EXPECT_EQ(s.status("DL2BB", "20m", "FT4"), "new-mode Fed. Rep. of Germany/EU call=false county=false pota=false");
  // The setting is part of the key of the kept sets; changing it makes them unfit and has the log
  // read again, with FT8 and FT4 now under one member.
  ASSERT_TRUE(s.store->Set("ui.karvex.groupDigitalSlots", "1"));
  EXPECT_EQ(s.status("DL2BB", "20m", "FT4"), "worked Fed. Rep. of Germany/EU call=false county=false pota=false");
  // CW is not a digital mode, so grouping leaves it as new as before.
  EXPECT_EQ(s.status("DL2BB", "20m", "CW"), "new-mode Fed. Rep. of Germany/EU call=false county=false pota=false");
  // The band is checked before the mode, so a grouped mode that is already worked does not hide
  // the new band.
  EXPECT_EQ(s.status("DL2BB", "40m", "FT4"), "new-band Fed. Rep. of Germany/EU call=false county=false pota=false");
}

TEST(ClusterSpotStatuses, AnUnreadableLogGivesEmptyAnswersOfTheSameLength) {
  Statuses s;
  // Without the table the walk over the log fails and spotStatusSets gives null.
  ASSERT_TRUE(s.logDB->ExecScript("DROP TABLE qso;"));
  Json got = s.call("ClusterSpotStatuses",
                    Json::array({Json::array({Json{{"call", "W1AW"}, {"band", "20m"}, {"mode", "CW"}},
                                              Json{{"call", "K1ABC"}, {"band", "40m"}, {"mode", "SSB"}}})}));
  // The call, band and mode are empty too: the answers already begun are dropped for default ones.
  // Their number must still match the queries, since an answer belongs to its query by position.
  Json empty{{"call", ""}, {"band", ""}, {"mode", ""}, {"status", ""},
             {"worked_call", false}, {"new_county", false}, {"new_pota", false}};
  EXPECT_EQ(got, Json::array({empty, empty}));
}

// Two programs on one logbook: this one asks for spot statuses, the other
// edits a contact. The edit changes neither the number of rows nor the
// highest id, and this program is never told of it; its statuses follow it
// all the same.
class SharedLogbook : public qso::testbackend::LogbookTest {
 protected:
  void SetUp() override {
    LogbookTest::SetUp();
    // The base class decides whether the backend can be used; without it the members below stay
    // null, and each test returns early on the same check.
    if (NotReady()) return;
    // A second handle on the same logbook plays the other program. Writes made through it do not
    // pass through the handle that the service's repo uses.
    auto opened = OnMySQL() ? db::OpenMySQL(mysql_->config()) : db::Open((dir_ / "logbook.db").string());
    ASSERT_TRUE(opened) << opened.error().text;
    otherDB_ = *opened;
    here_ = std::make_shared<qso::Repo>(db_);
    other_ = std::make_shared<qso::Repo>(otherDB_);
    fs::copy_file(dxcc::testdata::TestCtyDat(), dir_ / "cty.dat");
    countries_ = std::make_shared<dxcc::Manager>(dir_.path().string());
    ASSERT_TRUE(countries_->LoadFromDisk());
    // The other members stay empty, which the service checks before each call: without settings
    // modes are not grouped, and without counties no spot is a new county.
    Service::Deps deps;
    deps.logbook = [this] { return here_; };
    deps.countries = [this] { return countries_; };
    svc_ = std::make_unique<Service>(std::move(deps));
  }
  void TearDown() override {
    // The service goes first, while the repo and country file its lambdas return still exist.
    // After an early return from SetUp both pointers are null, hence the check on the next one.
    svc_.reset();
    if (otherDB_) otherDB_->Close();
    LogbookTest::TearDown();
  }

  // Asks for one CW spot and gives its status alone; the question mark sets a missing answer apart
  // from an empty status.
  std::string status(const std::string& call, const std::string& band) {
    auto got = svc_->ClusterSpotStatuses({SpotQuery{.Call = call, .Band = band, .Mode = "CW"}});
    return got.empty() ? "?" : got[0].Status;
  }

  std::shared_ptr<db::DB> otherDB_;
  std::shared_ptr<qso::Repo> here_, other_;
  std::shared_ptr<dxcc::Manager> countries_;
  std::unique_ptr<Service> svc_;
};

TEST_P(SharedLogbook, AnotherProgramsEditChangesTheStatuses) {
  if (NotReady()) return;
  qso::QSO q;
  q.callsign = "DL1AA";
  q.qso_date = qso::testdata::At(2024, 5, 1, 10);
  q.band = "20m";
  q.mode = "CW";
  q.dxcc = 230;
  const std::int64_t id = other_->Add(q).value();
  // DL2BB is never logged; it is worked through DL1AA's entity. This first question fills the kept
  // sets that each later edit must make stale.
  EXPECT_EQ(status("DL2BB", "20m"), "worked");
  EXPECT_EQ(status("DL2BB", "40m"), "new-band");

  // 20m -> 40m, as the other station corrects the contact.
  auto edited = other_->GetByID(id);
  ASSERT_TRUE(edited) << edited.error().text;
  edited->band = "40m";
  ASSERT_TRUE(other_->Update(*edited));
  // The entity's only contact has moved, so 20m has to disappear from the sets as well as 40m
  // appear.
  EXPECT_EQ(status("DL2BB", "20m"), "new-band");
  EXPECT_EQ(status("DL2BB", "40m"), "worked");

  // And back again at once.
  edited->band = "20m";
  // The contact is as it was at first, but the kept sets now hold the 40m state, so they have to
  // be replaced once more.
  ASSERT_TRUE(other_->Update(*edited));
  EXPECT_EQ(status("DL2BB", "20m"), "worked");
  EXPECT_EQ(status("DL2BB", "40m"), "new-band");

  // A station whose clock is behind stamps its edit earlier than the
  // contact's last change.
  auto r = otherDB_->Exec("UPDATE qso SET band = '40m', updated_at = '2020-01-01T00:00:00.000Z' WHERE id = ?", {id});
  ASSERT_TRUE(r) << r.error().text;
  // The row's stamp went back rather than forward, so a check that only looked for a later time
  // would still answer from the old sets.
  EXPECT_EQ(status("DL2BB", "20m"), "new-band");
  EXPECT_EQ(status("DL2BB", "40m"), "worked");
}

// The sets kept between batches against sets read afresh by a service of
// its own, for every spot of a grid of calls, bands, modes and parks, after
// each change this program makes and after one of the other program. On
// SQLite this program's own changes are counted into the kept sets without
// reading the log again.
TEST_P(SharedLogbook, KeptSetsAnswerAsFreshOnesAfterEachChange) {
  if (NotReady()) return;
  fs::path ulsPath = dir_ / "uls.db";
  {
    auto uls = db::OpenSQLite(ulsPath.string());
    ASSERT_TRUE(uls);
    ASSERT_TRUE((*uls)->ExecScript(
        "CREATE TABLE uls_callsign (callsign TEXT PRIMARY KEY, state TEXT NOT NULL DEFAULT '', "
        "county TEXT NOT NULL DEFAULT '', grid TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE uls_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');"
        "INSERT INTO uls_callsign VALUES ('K1ABC', 'CT', 'Hartford', ''), ('W1AW', 'CT', 'Litchfield', '');"));
    (*uls)->Close();
  }
  std::shared_ptr<uls::Store> counties = uls::Open(ulsPath).value();
  // Both services get the same logbook, country file and county table, so a difference in their
  // answers can only come from the kept sets.
  auto deps = [&] {
    Service::Deps d;
    d.logbook = [this] { return here_; };
    d.countries = [this] { return countries_; };
    d.counties = [counties] { return counties; };
    return d;
  };
  // Lives through the whole test, so its sets carry every change from the first read on.
  Service kept(deps());

  // Six calls, three bands, three modes and three parks make 162 spots, which reach members that a
  // change should have left alone as well as those it moved.
  std::vector<SpotQuery> grid;
  for (const char* call : {"W1AW", "K1ABC", "DL1AA", "DL2BB", "IK1AA", "JA1XYZ"}) {
    for (const char* band : {"20m", "40m", "15m"}) {
      for (const char* mode : {"CW", "SSB", "FT8"}) {
        for (const char* park : {"", "K-0001", "K-0002"}) grid.push_back({call, band, mode, park});
      }
    }
  }
  auto same = [&](const std::string& step) {
    SCOPED_TRACE(step);
    // A new service has no kept sets and must read the whole log, which makes its answers the
    // measure for the kept ones.
    Service fresh(deps());
    EXPECT_EQ(kept.ClusterSpotStatuses(grid), fresh.ClusterSpotStatuses(grid));
  };
  auto add = [&](qso::Repo& repo, std::string call, std::string band, std::string mode, std::int64_t dxcc,
                 std::string country = "", std::string state = "", std::string cnty = "", std::string park = "") {
    qso::QSO q;
    q.callsign = std::move(call);
    q.qso_date = qso::testdata::At(2024, 5, 1, 10);
    q.band = std::move(band);
    q.mode = std::move(mode);
    if (dxcc) q.dxcc = dxcc;
    q.country = std::move(country);
    q.state = std::move(state);
    q.cnty = std::move(cnty);
    q.pota_ref = std::move(park);
    auto id = repo.Add(q);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  };

  add(*here_, "K1ABC", "20m", "CW", 291, "", "CT", "Hartford", "K-0001");
  add(*here_, "IK1AA", "40m", "SSB", 0, "Italy");
  same("read");
  // Taken after the first question, so the one read that is always needed is already in the
  // number.
  const std::uint64_t reads = kept.SpotSetReads();

  // Two parks in one contact: K-0001, which K1ABC also has, now counts 2, and K-0002 counts 1.
  const std::int64_t w1aw = add(*here_, "W1AW", "15m", "CW", 291, "", "CT", "Litchfield", "K-0002, K-0001");
  same("a contact logged: new call, band, county and parks");
  const std::int64_t dl = add(*here_, "dl1aa", "20m", "ft8", 230);
  same("a contact logged in lower case");
  auto edited = here_->GetByID(w1aw);
  ASSERT_TRUE(edited) << edited.error().text;
  // The edit is counted as the old contact out and the new one in. K-0002 falls to 0 and goes,
  // while K-0001 drops from 2 to 1 and returns to 2; 15m and the Litchfield county lose their only
  // contact.
  edited->band = "40m";
  edited->mode = "SSB";
  edited->cnty = "";
  edited->pota_ref = "K-0001";
  ASSERT_TRUE(here_->Update(*edited));
  same("an edit that moves band, mode, county and park");
  // Award labels are not among the facts Count reads, so the answers must stay as they were.
  ASSERT_TRUE(here_->SetAwardRefs(w1aw, "{\"WAS\":\"CT\"}"));
  same("labels written");
  // With its last band gone the entity itself must leave the sets, so that German spots are new
  // again and not new-band.
  ASSERT_TRUE(here_->Delete(dl));
  same("the only contact of an entity deleted");
  // K-0001 goes from 2 to 1 and stays worked through K1ABC; a plain set without counts would lose
  // it here.
  ASSERT_TRUE(here_->Delete(w1aw));
  same("a contact that shared its park deleted");
  // Holds for SQLite alone: on MySQL each change has the log read again. It must stand before the
  // other program's writes, which force a read on SQLite too.
  if (!OnMySQL()) EXPECT_EQ(kept.SpotSetReads(), reads) << "the program's own changes are counted in place";

  add(*other_, "DL2BB", "40m", "CW", 230);
  same("a contact logged by the other program");
  auto theirs = other_->GetByID(here_->List({}).value().front().id);
  ASSERT_TRUE(theirs) << theirs.error().text;
  // No contact still in the log is on 15m, so whichever one the list gives first, the edit changes
  // answers in the grid.
  theirs->band = "15m";
  ASSERT_TRUE(other_->Update(*theirs));
  same("an edit by the other program");
}

// TEST_P cases run only for a suite that is instantiated, here once for SQLite and once for MySQL.
KARVEX_ON_BOTH_BACKENDS(SharedLogbook);

}  // namespace
}  // namespace karvex::livespots
