// The relay boards and the relay automation inside the program: their page
// operations, a board password sealed by the program's own at-rest
// protection, and the automation switched on again by the next start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/apptest.h"
#include "station/service/relays.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::json;

TEST(AppStation, BoardsAndTheAutomationSwitchLastFromOneStartToTheNext) {
  apptest::RunningApp r;
  r.start();
  EXPECT_EQ(r.call("GetStationDevices"), Json::array());
  EXPECT_FALSE(r.app->station->relayAutoOn());

  r.call("SaveStationDevices", Json::parse(R"([[{"id":"km","type":"kmtronic","name":"Amps","host":"127.0.0.1:9",
                                                   "user":"admin","pass":"s3cret","labels":["PA"]}]])"));
  const std::string stored = apptest::StoredSetting(*r.app, "station.devices");
  EXPECT_THAT(stored, Not(HasSubstr("s3cret")));
  EXPECT_THAT(Json::parse(stored)[0]["pass"].get<std::string>(), StartsWith("local:v1:"));
  r.call("SaveRelayAuto", Json::parse(R"([{"enabled":true,"rules":[{"device_id":"km","relay":1,"mode":"band","bands":["20m"]}]}])"));
  EXPECT_TRUE(r.app->station->relayAutoOn());

  r.app.reset();
  r.start();
  EXPECT_TRUE(r.app->station->relayAutoOn());
  Json boards = r.call("GetStationDevices");
  ASSERT_EQ(boards.size(), 1u);
  // The page learns that a password is stored; the board gets it.
  EXPECT_FALSE(boards[0].contains("pass"));
  EXPECT_EQ(boards[0]["pass_set"], true);
  EXPECT_EQ(r.app->station->relays()->GetStationDevices()[0].pass, "s3cret");
  EXPECT_EQ(boards[0]["labels"].size(), 8u);
  EXPECT_EQ(r.call("GetRelayAuto")["rules"][0]["bands"], Json::array({"20m"}));
}

}  // namespace
}  // namespace karvex::app
