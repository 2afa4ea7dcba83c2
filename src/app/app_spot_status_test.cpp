// The worked status of spots inside the program: the sets kept between
// batches follow the log's inserts and the page's edits.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "core/db/db.h"
#include "refdata/dxcc/testdata.h"
#include "logbook/qso/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using apptest::QuietWindow;
using karvex::testing::TempDir;
using Json = nlohmann::json;
namespace fs = std::filesystem;

struct Statuses : apptest::PageOps {
  TempDir tmp;
  fs::path data = tmp / "data";
  QuietWindow window;
  std::unique_ptr<App> app;

  Statuses() {
    fs::create_directories(data);
    fs::copy_file(dxcc::testdata::TestCtyDat(), data / "cty.dat");
    // The county table as the county download leaves it.
    auto uls = db::OpenSQLite((data / "uls.db").string());
    EXPECT_TRUE(uls);
    EXPECT_TRUE((*uls)->ExecScript(
        "CREATE TABLE uls_callsign (callsign TEXT PRIMARY KEY, state TEXT NOT NULL DEFAULT '', "
        "county TEXT NOT NULL DEFAULT '', grid TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE uls_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');"
        "INSERT INTO uls_callsign VALUES ('K1ABC', 'CT', 'Hartford', ''), ('W1AW', 'CT', 'Litchfield', '');"));
    (*uls)->Close();
    app = std::make_unique<App>(data.string());
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    EXPECT_TRUE(app->countryFile->manager()->LoadFromDisk());
    log("K1ABC", "20m", "CW", 291, "", "CT", "Hartford", "US-0001");
    log("K1ABC", "40m", "SSB", 291);
    log("DL1AA", "20m", "FT8", 230);
    log("IK1AA", "40m", "SSB", 0, "Italy");  // entity by its country name
  }
  ~Statuses() { app->tasks.Drain(); }

  std::int64_t log(const std::string& call, const std::string& band, const std::string& mode, std::int64_t dxcc,
                   const std::string& country = "", const std::string& state = "", const std::string& cnty = "",
                   const std::string& park = "") {
    qso::QSO q;
    q.callsign = call;
    q.qso_date = qso::testdata::At(2024, 5, 1, 10);
    q.band = band;
    q.mode = mode;
    if (dxcc) q.dxcc = dxcc;
    q.country = country;
    q.state = state;
    q.cnty = cnty;
    q.pota_ref = park;
    return app->openLogbook->qso.load()->Add(q).value();
  }
  // status gives "status country/continent flags" for one query.
  std::string status(const std::string& call, const std::string& band, const std::string& mode,
                     const std::string& park = "") {
    Json r = call_("ClusterSpotStatuses",
                   Json::array({Json::array({Json{{"call", call}, {"band", band}, {"mode", mode}, {"pota_ref", park}}})}));
    return describe(r.at(0));
  }
  static std::string describe(const Json& s) {
    return fmt::format("{} {}/{} call={} county={} pota={}", s["status"].get<std::string>(),
                       s.value("country", "-"), s.value("continent", "-"), s["worked_call"].get<bool>(),
                       s["new_county"].get<bool>(), s["new_pota"].get<bool>());
  }
  Json call_(const std::string& name, const Json& args) { return call(name, args); }
};

// The sets are kept between batches; a change of the log must still show.
TEST(ClusterSpotStatuses, FollowInsertsAndEditsOfTheLog) {
  Statuses s;
  EXPECT_EQ(s.status("W1AW", "15m", "CW"), "new-band United States/NA call=false county=true pota=false");
  auto id = s.log("W1AW", "15m", "CW", 291, "", "CT", "Litchfield");
  EXPECT_EQ(s.status("W1AW", "15m", "CW"), "worked United States/NA call=true county=false pota=false");

  // An edit leaves the revision as it was; the edit drops the sets.
  Json q = s.call("GetQSO", Json::array({id}));
  q["band"] = "10m";
  s.call("UpdateQSO", Json::array({q}));
  EXPECT_EQ(s.status("W1AW", "15m", "CW"), "new-band United States/NA call=true county=false pota=false");
}

}  // namespace
}  // namespace karvex::app
