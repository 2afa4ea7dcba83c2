// The engine on the real sound system (PortAudio over ALSA), with devices
// made from an ALSA configuration in a temporary home folder: a null device,
// a tap that writes what is played to a file, and a capture device that
// delivers a file's samples. None of them runs in real time, so the runs are
// kept short; every timing question is the fake's.
#include <cmath>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine/engine.h"
#include "testsupport/testsupport.h"

namespace karvex::audio {
namespace {

using karvex::testing::TempDir;

class AlsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    tap_ = (*dir_ / "tap.raw").string();
    in_ = (*dir_ / "in.raw").string();
    karvex::testing::WriteFile(*dir_ / ".asoundrc",
                               "pcm.!default { type plug slave.pcm \"karvex_null\" }\n"
                               "pcm.karvex_null { type null }\n"
                               "pcm.karvex_tap { type file slave.pcm \"karvex_null\" file \"" + tap_ +
                                   "\" format \"raw\" }\n"
                                   "pcm.karvex_in { type file slave.pcm \"karvex_null\" file \"/dev/null\" infile \"" +
                                   in_ + "\" format \"raw\" }\n");
    // The capture device lists only while its file exists.
    karvex::testing::WriteFile(in_, std::string(32000, '\0'));
    // ALSA reads its configuration once per process, from the home folder
    // it finds then.
    setenv("HOME", dir_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string idOf(const std::vector<Device>& list, const std::string& name) {
    for (const auto& d : list) {
      if (d.Name == name) return d.ID;
    }
    return "";
  }

  static TempDir* dir_;
  static std::string tap_, in_;
  Engine engine_{platform::PortAudioSystem(), RealClock()};
};

TempDir* AlsaTest::dir_ = nullptr;
std::string AlsaTest::tap_, AlsaTest::in_;

Bytes tone1k(std::size_t samples) {
  std::vector<std::int16_t> s(samples);
  for (std::size_t i = 0; i < samples; ++i) s[i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000 * i / 16000.0));
  return int16ToBytes(s);
}

TEST_F(AlsaTest, ListsTheConfiguredDevicesUnderStableIds) {
  auto outputs = engine_.ListOutputDevices();
  ASSERT_TRUE(outputs) << outputs.error().text;
  KARVEX_REQUIRE_PEER(!idOf(*outputs, "karvex_tap").empty(), "the ALSA devices of the test configuration");
  EXPECT_EQ(idOf(*outputs, "karvex_tap"), "ALSA:karvex_tap");
  auto inputs = engine_.ListInputDevices();
  ASSERT_TRUE(inputs) << inputs.error().text;
  EXPECT_EQ(idOf(*inputs, "karvex_in"), "ALSA:karvex_in");
  // A second listing gives the same ids.
  EXPECT_EQ(idOf(*engine_.ListOutputDevices(), "karvex_tap"), "ALSA:karvex_tap");
  EXPECT_EQ(engine_.DeviceName("ALSA:karvex_tap"), "karvex_tap");
}

TEST_F(AlsaTest, APlayedToneReachesTheTapByteForByte) {
  auto outputs = engine_.ListOutputDevices();
  ASSERT_TRUE(outputs);
  KARVEX_REQUIRE_PEER(!idOf(*outputs, "karvex_tap").empty(), "the ALSA devices of the test configuration");
  Bytes pcm = tone1k(8000);
  Signal stop;
  auto st = engine_.playPCM("ALSA:karvex_tap", pcm, 16000, 1, 16, stop);
  ASSERT_TRUE(st) << st.error().text;
  std::string tap = karvex::testing::ReadFile(tap_);
  ASSERT_GE(tap.size(), pcm.size());
  EXPECT_EQ(tap.substr(0, pcm.size()), std::string(pcm.begin(), pcm.end()));
}

TEST_F(AlsaTest, TheInfileDeviceDeliversItsSamplesAt16kMono) {
  auto inputs = engine_.ListInputDevices();
  ASSERT_TRUE(inputs);
  KARVEX_REQUIRE_PEER(!idOf(*inputs, "karvex_in").empty(), "the ALSA devices of the test configuration");
  Bytes want = tone1k(4000);
  karvex::testing::WriteFile(in_, std::string(want.begin(), want.end()));
  Signal stop;
  Bytes got;
  std::mutex mu;
  std::jthread t([&] {
    auto st = engine_.captureStream("ALSA:karvex_in", stop, [&](Bytes chunk) {
      std::lock_guard lock(mu);
      got.insert(got.end(), chunk.begin(), chunk.end());
    });
    EXPECT_TRUE(st) << st.error().text;
  });
  EXPECT_TRUE(karvex::testing::WaitUntil([&] {
    std::lock_guard lock(mu);
    return got.size() >= want.size();
  }));
  stop.Raise();
  t.join();
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(want.size())), want);
}

TEST_F(AlsaTest, TheDefaultDeviceServesAnUnknownId) {
  Signal stop;
  // The default is the null device: it takes the buffer without an error.
  auto st = engine_.playPCM("ALSA:unplugged headset", tone1k(1600), 16000, 1, 16, stop);
  EXPECT_TRUE(st) << st.error().text;
}

}  // namespace
}  // namespace karvex::audio
