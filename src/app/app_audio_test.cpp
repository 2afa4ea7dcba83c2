// The audio engine joined to the program: its hooks point at the application
// log and the page's "toast", its manager is made at start-up, and rig
// control's receive monitor plays on the listening device of the settings.
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "audio/log.h"

namespace karvex::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

TEST(AudioInTheProgram, StartUpPointsTheHooksAndMakesTheManager) {
  apptest::RunningApp r;
  r.start();
  std::mutex mu;
  std::vector<std::string> toasts;
  r.app->events.Attach([&](const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lock(mu);
    if (name == "toast") toasts.push_back(payload.get<std::string>());
  });
  ASSERT_NE(r.app->audioMgr.load(), nullptr);

  apptest::LogTail tail;
  audio::Logf("recorder: capturing {}", Quote("Radio In"));
  EXPECT_THAT(tail.Lines(), Contains("recorder: capturing \"Radio In\""));
  audio::Notify("No audio from {} — nothing is being recorded", "Radio In");
  {
    std::lock_guard lock(mu);
    EXPECT_THAT(toasts, ElementsAre("No audio from Radio In — nothing is being recorded"));
  }

  // Rig control's monitor: the listening device as the settings hold it now.
  auto monitor = r.app->rxAudioMonitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->ListeningDevice(), "");
  ASSERT_TRUE(r.app->settings->Set("audio.listen_device", "ALSA:Headphones"));
  EXPECT_EQ(monitor->ListeningDevice(), "ALSA:Headphones");
  EXPECT_EQ(r.app->audioMgr.load()->MonitorActive(), false);

  r.app->catService->Stop();
  r.app->tasks.Drain();
  r.app.reset();
  audio::Notify("after the program");  // goes nowhere, and nothing breaks
  std::lock_guard lock(mu);
  EXPECT_EQ(toasts.size(), 1u);
}


TEST(AudioInTheProgram, TheCWDecoderOperationsNeedTheFromRadioDevice) {
  apptest::RunningApp r;
  r.start();
  EXPECT_EQ(r.callError("StartCWDecoder"), "no RX audio device configured (set \"From radio\" in Audio settings)");
  EXPECT_EQ(r.call("CWDecoderRunning"), false);
  r.call("StopCWDecoder");
  r.call("SetCWDecoderPitch", nlohmann::json::array({-5}));
  EXPECT_EQ(r.call("GetCWDecoderPitch"), 0);
  r.call("SetCWDecoderPitch", nlohmann::json::array({650}));
  EXPECT_EQ(r.call("GetCWDecoderPitch"), 650);
  // Without a FlexRadio the operator's pitch is the only one.
  EXPECT_EQ(r.app->cwDecoder->cwTargetPitch(), 650);
  r.call("SetCWDecoderPitch", nlohmann::json::array({0}));
  EXPECT_EQ(r.app->cwDecoder->cwTargetPitch(), 0);
  r.app->catService->Stop();
  r.app->tasks.Drain();
}

}  // namespace
}  // namespace karvex::app
