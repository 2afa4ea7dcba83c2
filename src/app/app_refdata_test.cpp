// The reference data in the logging of contacts: an App started on a data
// folder of its own with the hand-written country file in use and the Club
// Log fixture in its data folder, contacts logged as the page logs them.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "refdata/service/testdata.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Station : apptest::PageOps {
  karvex::testing::TempDir tmp;
  fs::path data = tmp / "data";
  apptest::QuietWindow window;
  std::unique_ptr<App> app;

  Station() {
    fs::create_directories(data);
    karvex::testing::WriteFile(data / "clublog_cty.xml.gz",
                               clublog::testdata::Gzip(clublog::testdata::FixtureXML()));
    app = std::make_unique<App>(data.string());
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    EXPECT_EQ(app->startupErr, "");
    app->refdata->SetCountryFile(refdata::testdata::TestCty());
  }
  ~Station() { app->tasks.Drain(); }

  void saveActive(const std::function<void(profile::Profile&)>& change) {
    auto p = app->profiles->Active();
    ASSERT_TRUE(p) << p.error().text;
    change(*p);
    ASSERT_TRUE(app->profiles->Save(*p));
  }
  // log stores a contact as the page sends it and gives it back as stored.
  Json log(Json q) {
    Json id = call("AddQSO", Json::array({q}));
    app->tasks.Drain();
    return call("GetQSO", Json::array({id}));
  }
};

Json contact(const std::string& call, const std::string& band = "20m", const std::string& start = "2024-05-01T10:00:00Z") {
  return Json{{"callsign", call}, {"qso_date", start}, {"band", band}, {"mode", "CW"}};
}

TEST(ReferenceData, OwnStationFields) {
  Station s;
  s.saveActive([](profile::Profile& p) {
    p.callsign = "DL6ABC";
    p.my_grid = "JN58td";
    p.owner_callsign = "   ";
    p.my_rig = "Profile rig";
    p.my_antenna = "Profile antenna";
  });
  Json station = s.call("SaveOperatingStation", Json::array({{{"name", "IC-7300"}, {"tx_pwr", 100}}}));
  s.call("SaveOperatingAntenna", Json::array({{{"station_id", station["id"]},
                                               {"name", "Yagi"},
                                               {"bands", Json::array({{{"band", "20m"}, {"is_default", true}}})}}}));

  Json twenty = s.log(contact("I1ABC", "20m"));
  EXPECT_EQ(twenty["my_rig"], "IC-7300");
  EXPECT_EQ(twenty["my_antenna"], "Yagi");
  EXPECT_FALSE(twenty.contains("tx_pwr"));  // the band default's power is never taken
  EXPECT_FALSE(twenty.contains("extras"));  // an owner of blanks is none
  // The own entity from the profile's call, the position from its locator.
  EXPECT_EQ(twenty["my_country"], "Fed. Rep. of Germany");
  EXPECT_EQ(twenty["my_dxcc"], 230);
  EXPECT_EQ(twenty["my_cq_zone"], 14);
  EXPECT_EQ(twenty["my_itu_zone"], 28);
  EXPECT_NEAR(twenty["my_lat"].get<double>(), 48.145833, 1e-6);
  EXPECT_NEAR(twenty["my_lon"].get<double>(), 11.625, 1e-6);

  Json forty = s.log(contact("I1ABC", "40m"));
  EXPECT_EQ(forty["my_rig"], "Profile rig");
  EXPECT_EQ(forty["my_antenna"], "Profile antenna");

  Json ownRig = contact("I1ABC", "20m");
  ownRig["my_rig"] = "FT-817";
  Json rigKept = s.log(ownRig);
  EXPECT_EQ(rigKept["my_rig"], "FT-817");
  EXPECT_EQ(rigKept["my_antenna"], "Yagi");

  // Every own-station field given is kept.
  Json full = contact("I1ABC", "20m");
  full.update({{"my_country", "Italy"}, {"my_dxcc", 248}, {"my_cq_zone", 15}, {"my_itu_zone", 28},
               {"my_lat", 41.9}, {"my_lon", 12.5}, {"my_antenna", "Dipole"}});
  Json kept = s.log(full);
  for (const char* k : {"my_country", "my_dxcc", "my_cq_zone", "my_itu_zone", "my_lat", "my_lon", "my_antenna"}) {
    EXPECT_EQ(kept[k], full[k]) << k;
  }
}

TEST(ReferenceData, OwnerCallsignSentEmptyIsFilled) {
  Station s;
  s.saveActive([](profile::Profile& p) { p.owner_callsign = "DL0OWN"; });
  Json q = contact("I1ABC");
  q["extras"] = {{"OWNER_CALLSIGN", ""}, {"MY_FISTS", "7"}};
  Json got = s.log(q);
  EXPECT_EQ(got["extras"], (Json{{"MY_FISTS", "7"}, {"OWNER_CALLSIGN", "DL0OWN"}}));
}

TEST(ReferenceData, ContactedStationFields) {
  Station s;
  // The country name gives the number, the call's digit the zones, over
  // zones typed by hand.
  Json us = contact("K6ABC");
  us.update({{"country", "United States"}, {"cqz", 5}, {"ituz", 8}});
  Json got = s.log(us);
  EXPECT_EQ(got["dxcc"], 291);
  EXPECT_EQ(got["cqz"], 3);
  EXPECT_EQ(got["ituz"], 6);

  // Club Log exceptions only once the setting is on.
  Json congo = contact("Q1AB", "20m", "2020-06-01T00:00:00Z");
  congo.update({{"country", "Somewhere"}, {"ituz", 52}});
  EXPECT_EQ(s.log(congo)["country"], "Somewhere");

  s.call("SetClublogCtyEnabled", Json::array({true}));
  Json overridden = s.log(congo);
  EXPECT_EQ(overridden["country"], "Dem. Rep. Of The Congo");
  EXPECT_EQ(overridden["dxcc"], 414);
  EXPECT_EQ(overridden["cqz"], 36);
  EXPECT_EQ(overridden["cont"], "AF");
  EXPECT_EQ(overridden["lat"], -4.3);
  EXPECT_EQ(overridden["ituz"], 52);  // never from Club Log

  // A US call active from Alaska: the exception's entity and zone, and no
  // call-area zones of the United States after it.
  Json alaska = contact("K6EX", "20m", "2024-01-02T00:00:00Z");
  alaska.update({{"country", "United States"}, {"ituz", 6}});
  Json ak = s.log(alaska);
  EXPECT_EQ(ak["country"], "Alaska");
  EXPECT_EQ(ak["dxcc"], 6);
  EXPECT_EQ(ak["cqz"], 1);
  EXPECT_FALSE(ak.contains("lat"));  // the record has no position
}

TEST(ReferenceData, PageOperationsWithoutAStore) {
  apptest::LogPath();
  karvex::testing::TempDir tmp;
  App app((tmp / "data").string());  // never started
  apptest::PageOps ops;
  app.RegisterOperations(ops.table);
  EXPECT_EQ(ops.callError("SetClublogCtyEnabled", Json::array({true})), "db not initialized");
  EXPECT_EQ(ops.callError("DownloadClublogCty"), "clublog not initialized");
  EXPECT_EQ(ops.call("GetClublogCtyInfo"), (Json{{"enabled", false}, {"loaded", false}, {"date", ""}, {"count", 0}}));
  EXPECT_EQ(ops.call("ComputeStationInfo", Json::array({"K6ABC", "JN58"}))["lat"], 48.5);
}

}  // namespace
}  // namespace karvex::app
