// The US county table in the running program: opened at start-up in the
// data folder, filling contacts as the page logs them, and its page
// operations, with a table built from a small archive.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "refdata/uls/testzip.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct CountyStation : apptest::PageOps {
  karvex::testing::TempDir tmp;
  fs::path data = tmp / "data";
  apptest::QuietWindow window;
  std::unique_ptr<App> app;

  explicit CountyStation(bool blockTable = false) {
    fs::create_directories(data);
    if (blockTable) fs::create_directories(data / "uls.db");  // a folder where the file belongs
    app = std::make_unique<App>(data.string());
    app->RegisterOperations(table);
    apptest::StartQuietly(*app, window);
    EXPECT_EQ(app->startupErr, "");
  }
  ~CountyStation() { app->tasks.Drain(); }

  void buildTable() {
    auto zip = tmp / "fcc.zip";
    uls::testing::WriteZip(zip, {{"EN.dat", uls::testing::ENLine("W1AW", "MA", "02139")}});
    ASSERT_TRUE(app->uls->store()->Rebuild({}, zip, {{"02139", {"MA", "Middlesex", 42.364, -71.104}}}, {}));
  }
};

TEST(USCounties, TableOpenedAtStartFillsLoggedContacts) {
  CountyStation s;
  EXPECT_TRUE(fs::is_regular_file(s.data / "uls.db"));
  EXPECT_EQ(s.call("ULSStatus"), (Json{{"count", 0}, {"updated_at", ""}}));
  s.buildTable();
  EXPECT_EQ(s.call("ULSStatus")["count"], 1);

  Json id = s.call("AddQSO", Json::array({Json{{"callsign", "W1AW"}, {"qso_date", "2024-05-01T10:00:00Z"},
                                               {"band", "20m"}, {"mode", "CW"}, {"dxcc", 291}}}));
  s.app->tasks.Drain();
  Json q = s.call("GetQSO", Json::array({id}));
  EXPECT_EQ(q["state"], "MA");
  EXPECT_EQ(q["cnty"], "MA,Middlesex");
  EXPECT_EQ(q["grid"], "FN42ki");

  lookup::Result r{.Callsign = "W1AW", .DXCC = 291};
  s.app->enrichFromULS(r, "W1AW");
  EXPECT_EQ(r.County, "MA,Middlesex");
}

TEST(USCounties, BackfillUsesTheValidKeysSeam) {
  CountyStation s;
  s.buildTable();
  Json id = s.call("AddQSO", Json::array({Json{{"callsign", "W1AW"}, {"qso_date", "2024-05-01T10:00:00Z"},
                                               {"band", "20m"}, {"mode", "CW"}, {"dxcc", 291},
                                               {"state", "NH"}, {"cnty", "NH,Middlesex"}, {"grid", "FN42"}}}));
  s.app->tasks.Drain();
  // The program's seam holds the county table; without it there are no
  // valid keys: nothing to set, the contact has a locator already.
  auto tableKeys = s.app->usCountyKeys;
  ASSERT_TRUE(tableKeys);
  s.app->usCountyKeys = nullptr;
  EXPECT_EQ(s.call("BackfillUSCounties"), (Json{{"scanned", 1}, {"county", 0}, {"grid", 0}}));
  s.app->usCountyKeys = tableKeys;
  EXPECT_EQ(s.call("BackfillUSCounties"), (Json{{"scanned", 1}, {"county", 1}, {"grid", 0}}));
  s.app->tasks.Drain();
  Json q = s.call("GetQSO", Json::array({id}));
  EXPECT_EQ(q["state"], "MA");
  EXPECT_EQ(q["cnty"], "MA,Middlesex");
}

TEST(USCounties, UnopenableTableLeavesTheProgramRunning) {
  apptest::LogTail tail;
  CountyStation s(/*blockTable=*/true);
  EXPECT_THAT(tail.Lines(), ::testing::Contains(::testing::HasSubstr("uls: open failed (county resolution disabled): ")));
  EXPECT_EQ(s.callError("DownloadULSCounties"), "county database unavailable");
  EXPECT_EQ(s.callError("BackfillUSCounties"), "county database not downloaded");
  EXPECT_EQ(s.call("ULSStatus"), (Json{{"count", 0}, {"updated_at", ""}}));
}

}  // namespace
}  // namespace karvex::app
