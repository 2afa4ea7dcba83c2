// The downloaded reference lists in the running program: an App started on
// a data folder holding fresh caches of the lists, the solar feed served by
// a loopback HTTPS stub, contacts logged and worked-before asked as the
// page asks them.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "logbook/qso/qso.h"
#include "refdata/service/testdata.h"
#include "testsupport/http_stub.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;

const char* kFeed =
    "<solar><solardata><solarflux> 142 </solarflux><aindex>5</aindex><kindex>2</kindex>"
    "<sunspots>88</sunspots><geomagfield>QUIET</geomagfield></solardata></solar>";

struct Station : apptest::PageOps {
  karvex::testing::TempDir tmp;
  fs::path data = tmp / "data";
  HttpStub feed{HttpStub::Scheme::Https};
  apptest::QuietWindow window;
  std::unique_ptr<App> app;

  explicit Station(bool listsOn) {
    fs::create_directories(data);
    // Caches written just now: start-up installs them without downloading.
    karvex::testing::WriteFile(data / "lotw-user-activity.csv", "Callsign,Date\nQ1ABC,2024-06-01,10:00:00\n");
    karvex::testing::WriteFile(data / "MASTER.SCP", "# test\nQ1AB\nQ1ABC\nDL1XYZ\n");
    auto fetched = qso::FormatRFC3339(std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now() - std::chrono::hours(1)));
    karvex::testing::WriteFile(data / "clublog_mostwanted.json",
                               fmt::format(R"({{"callsign":"","fetched_at":"{}","ranks":{{"230":5}}}})", fetched));
    feed.Answer("/solarxml.php", StubAnswer::Ok(kFeed, "text/xml"));
    std::string sql = fmt::format("INSERT INTO settings (key, value) VALUES ('solar.url', '{}');",
                                  feed.Url("/solarxml.php"));
    if (listsOn) {
      sql += "INSERT INTO settings (key, value) VALUES ('p1.scp.enabled', '1'), ('p1.clublog.most_wanted', '1');";
    }
    apptest::PrepareSettings(data, sql);
    app = std::make_unique<App>(data.string());
    app->httpCaFile = feed.CaFile();
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    EXPECT_EQ(app->startupErr, "");
    app->refdata->SetCountryFile(refdata::testdata::TestCty());
  }
  ~Station() { app->tasks.Drain(); }

  // solarValid waits for the poller's first refresh.
  bool solarValid() {
    for (int i = 0; i < 500; ++i) {
      if (call("GetSolarData")["ok"] == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  Json log(Json q) {
    Json id = call("AddQSO", Json::array({q}));
    app->tasks.Drain();
    return call("GetQSO", Json::array({id}));
  }
};

Json contact(const std::string& call) {
  return Json{{"callsign", call}, {"qso_date", "2024-05-01T10:00:00Z"}, {"band", "20m"}, {"mode", "CW"}};
}

TEST(ReferenceLists, CachesAtStartAndTheLogbookSeams) {
  Station s(true);
  EXPECT_EQ(s.call("LoTWUserInfo", {"q1abc"})["is_user"], true);
  EXPECT_EQ(s.call("GetLoTWUsersStatus")["count"], 1);
  Json scp = s.call("GetScpStatus");
  EXPECT_EQ(scp["enabled"], true);
  EXPECT_EQ(scp["count"], 3);
  EXPECT_EQ(s.call("ScpLookup", {"q1ab"}), Json::parse(R"({"partial":["Q1AB","Q1ABC"],"nplus1":["Q1ABC"]})"));

  // The most-wanted task installs the cache; worked-before gets the rank.
  Json wb;
  for (int i = 0; i < 500 && !wb.contains("mw_rank"); ++i) {
    wb = s.call("WorkedBefore", {"DL1XYZ", 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(wb["mw_rank"], 5);
  EXPECT_EQ(s.call("GetClublogMostWantedInfo")["count"], 1);

  // A new contact is stamped with the solar values; one set by hand keeps its own.
  ASSERT_TRUE(s.solarValid());
  Json q = s.log(contact("DL1XYZ"));
  EXPECT_EQ(q["sfi"], 142.0);
  EXPECT_EQ(q["a_index"], 5.0);
  EXPECT_EQ(q["k_index"], 2.0);
  EXPECT_EQ(q["extras"]["APP_KARVEX_SSN"], "88");
  Json own = contact("Q1ABC");
  own["k_index"] = 7;
  EXPECT_EQ(s.log(own)["k_index"], 7.0);

  // Shutdown stops the poller; the values stay readable.
  s.app->Shutdown();
  EXPECT_EQ(s.call("GetSolarData")["sfi"], "142");
}

TEST(ReferenceLists, SwitchesOffByDefault) {
  Station s(false);
  EXPECT_EQ(s.call("ScpLookup", {"Q1AB"}), Json::parse(R"({"partial":null,"nplus1":null})"));
  EXPECT_EQ(s.call("GetScpStatus")["enabled"], false);
  // With the most-wanted switch off the start task leaves the cache alone.
  EXPECT_EQ(s.call("GetClublogMostWantedInfo")["loaded"], false);
  EXPECT_FALSE(s.call("WorkedBefore", {"DL1XYZ", 0}).contains("mw_rank"));
}

}  // namespace
}  // namespace karvex::app
