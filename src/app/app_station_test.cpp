// The station accessories joined to the program: the motorised antenna
// starts in its start-up slot from the stored settings, a save restarts it
// in the background, and its operations answer the page.
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "testsupport/testsupport.h"
#include "ultrabeam/fake_ultrabeam.h"

namespace karvex::app {
namespace {

using Json = nlohmann::json;
using karvex::testing::WaitUntil;

TEST(MotorisedAntennaInTheProgram, StartsFromTheStoredSettingsAndRestartsOnASave) {
  ultrabeam::testing::FakeUltrabeam controller;
  apptest::RunningApp r;
  r.start();
  EXPECT_EQ(r.call("GetUltrabeamStatus")["enabled"], false);
  Json settings = r.call("GetUltrabeamSettings");
  settings["enabled"] = true;
  settings["host"] = " 127.0.0.1 ";
  settings["port"] = controller.port();
  r.call("SaveUltrabeamSettings", Json::array({settings}));
  // The save's restart connects (the client's first poll comes 2 s on).
  EXPECT_TRUE(WaitUntil([&] { return r.call("GetUltrabeamStatus")["connected"] == true; }));
  EXPECT_EQ(r.call("GetUltrabeamSettings")["host"], "127.0.0.1");

  // The next start makes it from the settings in its slot.
  r.app.reset();
  const int before = controller.Connections();
  r.start();
  EXPECT_TRUE(WaitUntil([&] { return r.call("GetUltrabeamStatus")["connected"] == true; }));
  EXPECT_GT(controller.Connections(), before);
  EXPECT_EQ(r.call("GetUltrabeamStatus")["frequency"], 14200);
  r.call("SetUltrabeamDirection", Json::array({2}));
  EXPECT_EQ(controller.GetState().direction, 2);
}

}  // namespace
}  // namespace karvex::app
