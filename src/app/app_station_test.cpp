// The station accessories joined to the program: the motorised antenna
// starts in its start-up slot from the stored settings, a save restarts it
// in the background, and its operations answer the page.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "testsupport/testsupport.h"
#include "station/motor/ultrabeam/fake_ultrabeam.h"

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

// A control operation given too few arguments, or one of the wrong type, is
// refused by the operation table before anything reaches a device: a flag
// left out used to become false (an amplifier switched off, a relay opened),
// a heading left out 0.
TEST(ControlOperationsInTheProgram, RefuseAMissingOrIllTypedArgumentByName) {
  ultrabeam::testing::FakeUltrabeam controller;
  apptest::RunningApp r;
  r.start();
  Json settings = r.call("GetUltrabeamSettings");
  settings["enabled"] = true;
  settings["host"] = "127.0.0.1";
  settings["port"] = controller.port();
  r.call("SaveUltrabeamSettings", Json::array({settings}));
  ASSERT_TRUE(WaitUntil([&] { return r.call("GetUltrabeamStatus")["connected"] == true; }));
  r.call("SetUltrabeamDirection", Json::array({2}));
  ASSERT_EQ(controller.GetState().direction, 2);

  struct Case {
    const char* op;
    const char* given;  // the arguments the page sent
    const char* error;  // after "<op>: invalid arguments: "
  };
  const Case cases[] = {
      {"AmpPower", R"(["acom1"])", "argument 2 is required"},
      {"AmpPower", R"(["acom1", "on"])", "argument 2: must be true or false"},
      {"AmpOperate", R"(["acom1"])", "argument 2 is required"},
      {"AmpPowerLevel", R"([])", "argument 1 is required"},
      {"AmpFanMode", R"(["pgxl", 2])", "argument 2: must be a text"},
      {"SPESetPower", R"([])", "argument 1 is required"},
      {"SPESetOperate", R"([1])", "argument 1: must be true or false"},
      {"ACOMSetPower", R"([null])", "argument 1 is required"},
      {"PGXLSetFanMode", R"([])", "argument 1 is required"},
      {"StationSetRelay", R"(["ws", 3])", "argument 3 is required"},
      {"StationSetRelay", R"(["ws", "3", true])", "argument 2: must be a number"},
      {"SetUltrabeamDirection", R"([])", "argument 1 is required"},
      {"SetUltrabeamDirection", R"(["2"])", "argument 1: must be a number"},
      {"MotorSetElement", R"([1])", "argument 2 is required"},
      {"RotatorGoTo", R"([90])", "argument 2 is required"},
      {"RotatorGoTo", R"([])", "argument 1 is required"},
      {"RotatorGoTo", R"([1e10, -1])", "argument 1: 10000000000.0 is out of range"},
      {"AntGeniusActivate", R"([1])", "argument 2 is required"},
      {"AntGeniusDeselect", R"([])", "argument 1 is required"},
      {"TunerGeniusSetBypass", R"([])", "argument 1 is required"},
      {"TunerGeniusSetOperate", R"(["yes"])", "argument 1: must be true or false"},
      {"TunerGeniusActivate", R"([])", "argument 1 is required"},
      {"DVKPlay", R"([])", "argument 1 is required"},
      {"DVKPreview", R"([1.5])", "argument 1: 1.5 is not a whole number"},
      {"DVKStartRecord", R"([])", "argument 1 is required"},
      {"SetDVKLabel", R"([1])", "argument 2 is required"},
      {"AudioApplyLevels", R"([50])", "argument 2 is required"},
      {"WinkeyerSend", R"([])", "argument 1 is required"},
      {"WinkeyerSetSpeed", R"(["25"])", "argument 1: must be a number"},
      {"SetWinkeyerTrace", R"([])", "argument 1 is required"},
      {"SetCWDecoderPitch", R"([])", "argument 1 is required"},
      {"FlexMox", R"([])", "argument 1 is required"},
      {"FlexSetPower", R"([])", "argument 1 is required"},
      {"FlexSetNB", R"([0])", "argument 1: must be true or false"},
      {"FlexSetAGCMode", R"([])", "argument 1 is required"},
      {"FlexSetFilter", R"([100])", "argument 2 is required"},
      {"FlexSendCW", R"([])", "argument 1 is required"},
      {"FlexApplyBandPower", R"(["20m"])", "argument 2 is required"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.callError(c.op, Json::parse(c.given)), fmt::format("{}: invalid arguments: {}", c.op, c.error))
        << c.given;
  }
  EXPECT_EQ(controller.GetState().direction, 2) << "a refused call moved the antenna";
}

}  // namespace
}  // namespace karvex::app
