/*
 * Drives a real Manager and Engine over fake devices and a fake clock, checking what reaches the
 * devices, the files, the log and the change callback. The fixture notes IsPlaying at each
 * callback, so a test can count the changes and see their order. Work happens on the manager's own
 * threads, so results that arrive later are awaited with WaitUntil before they are checked. Tests
 * of time limits first wait until the expected number of waiters is on the clock and only then
 * advance it.
 */
#include "audio/engine/manager.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine/fake.h"
#include "audio/engine/log.h"
#include "audio/engine/wav.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::audio {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Dir = platform::AudioDirection;

// Gives each test two capture and two render endpoints and a manager whose log lines and callbacks
// are collected.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest()
      : fake_(std::make_shared<FakeAudio>()),
        clock_(std::make_shared<FakeClock>()),
        engine_(std::make_shared<Engine>(fake_, clock_)) {
    fake_->AddEndpoint(Dir::Capture, "mic", "Desk Mic", true);
    fake_->AddEndpoint(Dir::Capture, "rig-in", "Radio In");
    fake_->AddEndpoint(Dir::Render, "spk", "Speakers", true);
    fake_->AddEndpoint(Dir::Render, "rig-out", "Radio Out");
    SetLogf([this](const std::string& line) { log_.Add(line); });
    mgr_ = std::make_unique<Manager>([this] { onChange(); }, engine_);
  }
  ~ManagerTest() override {
    // The manager goes first: its tasks may still log or call back into this fixture until they
    // are joined. Only then is the sink that captures `this` removed.
    mgr_.reset();
    SetLogf(nullptr);
  }

  // Runs on whichever thread caused the change, hence the lock. Asking IsPlaying here takes the
  // manager's own lock, which works only because the callback runs with that lock released.
  void onChange() {
    std::lock_guard lock(mu_);
    playing_.push_back(mgr_->IsPlaying());
  }
  // Returns a copy, so a check does not race with a callback that is still adding to the vector.
  std::vector<bool> changes() {
    std::lock_guard lock(mu_);
    return playing_;
  }
  std::size_t changeCount() { return changes().size(); }

  std::string wav(const std::string& name, const Bytes& pcm) {
    auto path = (dir_ / name).string();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(writeWAV(path, pcm));
    return path;
  }
  std::vector<std::int16_t> played(const std::string& id) { return bytesToInt16(fake_->Played(id)); }

  karvex::testing::TempDir dir_;
  // The engine is built from the two fakes, so they must be declared, and thereby initialized,
  // before it.
  std::shared_ptr<FakeAudio> fake_;
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<Engine> engine_;
  karvex::testing::LogLines log_;
  std::mutex mu_;
  std::vector<bool> playing_;
  std::unique_ptr<Manager> mgr_;
};

TEST_F(ManagerTest, VoiceRecordingWritesWhatWasCaptured) {
  ASSERT_TRUE(mgr_->StartRecording("mic"));
  EXPECT_TRUE(mgr_->IsRecording());
  EXPECT_EQ(mgr_->StartRecording("mic").error().text, "already recording");
  fake_->QueuePCM("mic", Bytes{1, 2, 3, 4});
  // A second packet, so the file also shows that packets are joined in order.
  fake_->QueuePCM("mic", Bytes{5, 6});
  // A packet once taken is delivered before the loop looks at its stop.
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Pending("mic") == 0; }));
  auto path = (dir_ / "dvk1.wav").string();
  ASSERT_TRUE(mgr_->StopRecording(path));
  EXPECT_FALSE(mgr_->IsRecording());
  auto back = readWAV(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(Bytes(back->pcm().begin(), back->pcm().end()), (Bytes{1, 2, 3, 4, 5, 6}));
  // The refused second start adds no callback.
  EXPECT_EQ(changeCount(), 2u);  // started, stopped

  EXPECT_EQ(mgr_->StopRecording(path).error().text, "not recording");
  EXPECT_EQ(changeCount(), 2u);
}

TEST_F(ManagerTest, RecordingEndsWithoutAFileWhenNothingCameOrTheDeviceFailed) {
  auto path = (dir_ / "dvk2.wav").string();
  ASSERT_TRUE(mgr_->StartRecording("mic"));
  EXPECT_EQ(mgr_->StopRecording(path).error().text, "captured no audio (check the recording device)");
  EXPECT_FALSE(std::filesystem::exists(path));

  fake_->FailOpen("rig-in", "Device unavailable");
  // The start succeeds although the device cannot open: opening happens on the task, and its error
  // travels through the promise to StopRecording.
  ASSERT_TRUE(mgr_->StartRecording("rig-in"));
  EXPECT_EQ(mgr_->StopRecording(path).error().text, "initialize capture: Device unavailable");
  EXPECT_FALSE(mgr_->IsRecording());
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(mgr_->StartRecording("mic"));
  fake_->QueuePCM("mic", Bytes{1, 2});
  mgr_->CancelRecording();
  EXPECT_FALSE(mgr_->IsRecording());
  mgr_->CancelRecording();
  // Three recordings with a start and an end each; the second cancel finds nothing and adds none.
  EXPECT_EQ(changeCount(), 6u);
}

TEST_F(ManagerTest, PlaybackGain) {
  // 20000 saturates at 200 %, -3 shows truncation toward zero, and the two extremes test the
  // limits.
  std::vector<std::int16_t> samples{100, -3, 20000, -20000, 32767, -32768, 0};
  // At 50 %, -3 becomes -1.5 and ends as -1, and 32767 becomes 16383.5 and ends as 16383. Gains of
  // 100, 0 and below leave the samples alone.
  struct Case {
    int gain;
    std::vector<std::int16_t> want;
  } cases[] = {
      {200, {200, -6, 32767, -32768, 32767, -32768, 0}},
      // 0.57 × 100 and × 20000 fall just below 57 and 11400.
      {57, {56, -1, 11399, -11399, 18677, -18677, 0}},
      {50, {50, -1, 10000, -10000, 16383, -16384, 0}},
      {100, samples},
      {0, samples},
      {-20, samples},
  };
  auto path = wav("gain.wav", int16ToBytes(samples));
  for (const auto& c : cases) {
    fake_->Release("spk");  // a fresh device each time: what it got is what this playback sent
    auto before = fake_->Played("spk").size();
    ASSERT_TRUE(mgr_->Play("spk", path, c.gain));
    ASSERT_TRUE(fake_->WaitUntil([&] { return !mgr_->IsPlaying(); }));
    auto all = played("spk");
    // `before` counts bytes and a sample has two, so half of it skips what the earlier cases
    // played.
    std::vector<std::int16_t> got(all.begin() + static_cast<long>(before / 2), all.end());
    EXPECT_EQ(got, c.want) << c.gain;
  }
}

TEST_F(ManagerTest, AnEightBitFileIgnoresTheGain) {
  // Built by hand because the fixture's helper takes no format. The explicit lengths keep the zero
  // bytes, at which a string made from a plain literal would end.
  std::string file = "RIFF" + std::string("\x28\0\0\0", 4) + "WAVEfmt " + std::string("\x10\0\0\0\1\0\1\0\x40\x1f\0\0\x40\x1f\0\0\1\0\x08\0", 20) +
                     "data" + std::string("\4\0\0\0", 4) + "\x10\x80\xF0\x7F";
  auto path = (dir_ / "8bit.wav").string();
  karvex::testing::WriteFile(path, file);
  ASSERT_TRUE(mgr_->Play("spk", path, 200));
  ASSERT_TRUE(fake_->WaitUntil([&] { return !mgr_->IsPlaying(); }));
  EXPECT_EQ(fake_->Played("spk"), (Bytes{0x10, 0x80, 0xF0, 0x7F}));
  EXPECT_EQ(fake_->RenderFormat("spk")->bitsPerSample, 8);
}

TEST_F(ManagerTest, PlayWhilePlayingReplacesThePlayback) {
  fake_->SetPlayPerQuery(0);  // every playback runs until it is stopped
  clock_->FreezeSleeps();
  auto path = wav("long.wav", Bytes(64000, 3));
  ASSERT_TRUE(mgr_->Play("spk", path, 100));
  // Makes sure the first playback has really opened its device before it is replaced.
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Open(Dir::Render) == 1; }));
  EXPECT_THAT(changes(), ElementsAre(true));

  ASSERT_TRUE(mgr_->Play("rig-out", path, 100));
  // The old task's end, StopPlayback's return, the new playback's start.
  EXPECT_THAT(changes(), ElementsAre(true, false, false, true));
  EXPECT_TRUE(mgr_->IsPlaying());
  EXPECT_TRUE(log_.Lines().empty());

  // A missing file: its error, and the playback goes on.
  auto missing = mgr_->Play("spk", (dir_ / "none.wav").string(), 100);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("no such file"), std::string::npos);
  EXPECT_TRUE(mgr_->IsPlaying());
  EXPECT_EQ(changeCount(), 4u);

  mgr_->StopPlayback();
  EXPECT_FALSE(mgr_->IsPlaying());
  // Two more: one from the ending task and one from StopPlayback itself.
  EXPECT_EQ(changeCount(), 6u);
  mgr_->StopPlayback();  // nothing runs: no callback
  EXPECT_EQ(changeCount(), 6u);
}

TEST_F(ManagerTest, APlaybackThatHoldsItsDevice) {
  fake_->SetPlayPerQuery(0);
  clock_->FreezeSleeps();
  fake_->HoldRelease("spk");
  auto path = wav("long.wav", Bytes(64000, 3));
  ASSERT_TRUE(mgr_->Play("spk", path, 100));
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Open(Dir::Render) == 1; }));

  // This Play blocks inside StopPlayback, so it needs its own thread while the test moves the
  // clock.
  std::jthread second([&] { EXPECT_TRUE(mgr_->Play("rig-out", path, 100)); });
  // StopPlayback waits for the device (beside the old playback's guard);
  // 1.5 s pass without it.
  ASSERT_TRUE(fake_->WaitUntil([&] { return clock_->Waiting() == 2; }));
  clock_->Advance(1499ms);
  ASSERT_TRUE(clock_->Settled());
  EXPECT_EQ(clock_->Waiting(), 2) << "still within 1.5 s";
  EXPECT_TRUE(log_.Lines().empty());
  // 1499 ms and 2 ms make 1501 ms, just past the 1.5 s limit but far from the old playback's
  // guard, which waits 2 s of audio plus 3 s.
  clock_->Advance(2ms);
  second.join();
  EXPECT_THAT(log_.Lines(), ElementsAre("audio: previous playback did not release the device within 1.5 s"));
  // The single false is StopPlayback's own report after the timeout; the old task has not ended
  // yet.
  EXPECT_THAT(changes(), ElementsAre(true, false, true));

  // The old task's late end leaves the new playback alone.
  fake_->Release("spk");
  ASSERT_TRUE(fake_->WaitUntil([&] { return changeCount() == 4; }));
  // endPlayback finds that the stored signals are no longer the old playback's and leaves them,
  // though it still reports a change.
  EXPECT_TRUE(mgr_->IsPlaying());
  EXPECT_TRUE(fake_->WaitUntil([&] { return fake_->Open(Dir::Render) == 1; }));
  mgr_->StopPlayback();
  EXPECT_FALSE(mgr_->IsPlaying());
}

TEST_F(ManagerTest, AFailedPlaybackIsLoggedAndEnds) {
  fake_->FailOpen("rig-out", "Device unavailable");
  ASSERT_TRUE(mgr_->Play("rig-out", wav("a.wav", Bytes{1, 2}), 100));
  // Waits for the second callback rather than for IsPlaying, which turns false before the callback
  // has run.
  ASSERT_TRUE(fake_->WaitUntil([&] { return changeCount() == 2; }));
  EXPECT_FALSE(mgr_->IsPlaying());
  EXPECT_THAT(log_.Lines(), ElementsAre(R"(audio: playback on "Radio Out" failed: initialize render: Device unavailable)"));
}

// A device whose driver never comes back from a write (it loops inside,
// printing as it goes) still ends the playback: given up past its length,
// logged and shown, and the manager's end does not wait for it.
TEST_F(ManagerTest, APlaybackStuckInItsDeviceIsGivenUpAndLeftBehind) {
  karvex::testing::LogLines notices;
  SetNotify([&](const std::string& line) { notices.Add(line); });
  fake_->SetRenderFault("rig-out", FakeAudio::RenderFault::Hang, "", 1600);
  ASSERT_TRUE(mgr_->Play("rig-out", wav("a.wav", Bytes(16000, 1)), 100));  // 0.5 s
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Hung() == 1; }));
  EXPECT_TRUE(mgr_->IsPlaying());
  // The clock may only move once the guard is waiting on it, or the guard would start its wait
  // after the step and miss it.
  ASSERT_TRUE(fake_->WaitUntil([&] { return clock_->Waiting() == 1; }));  // the playback's guard
  // 16,000 bytes last 500 ms, and the guard allows 3,000 ms more.
  clock_->Advance(3500ms);  // its length and 3 s
  ASSERT_TRUE(fake_->WaitUntil([&] { return !mgr_->IsPlaying(); }));
  EXPECT_THAT(log_.Lines(), ElementsAre(R"(audio: playback on "Radio Out" failed: the device stopped answering)"));
  EXPECT_THAT(notices.Lines(), ElementsAre("Playback on Radio Out stopped: the device stopped answering"));
  EXPECT_THAT(changes(), ElementsAre(true, false));

  // The guard has already settled this playback, so the destructor waits its one second for the
  // task and then detaches it.
  mgr_.reset();  // returns with the write still held
  EXPECT_EQ(fake_->Hung(), 1);
  // Lets the held write return. The detached task then finds `settled` taken and leaves without
  // logging or calling back.
  fake_->SetRenderFault("rig-out", FakeAudio::RenderFault::None);
  EXPECT_TRUE(fake_->WaitUntil([&] { return fake_->Open(Dir::Render) == 0; }));
  EXPECT_EQ(log_.Lines().size(), 1u) << "the task left behind touched the manager";
  // The sink refers to the local `notices`, so it must be removed before the test returns.
  SetNotify(nullptr);
}

TEST_F(ManagerTest, MonitorScalesCapturedAudioButNotPushedAudio) {
  fake_->SetPlayPerQuery(1600);
  mgr_->SetMonitorGain(150);
  ASSERT_TRUE(mgr_->StartMonitor("rig-in", "spk"));
  EXPECT_TRUE(mgr_->MonitorActive());
  EXPECT_EQ(mgr_->StartMonitor("rig-in", "spk").error().text, "monitor already running");
  EXPECT_EQ(mgr_->StartMonitorSink("spk").error().text, "monitor already running");
  // At 150 %, 1000 becomes 1500, and 30000 becomes 45000, which saturates at 32767.
  fake_->QueuePCM("rig-in", int16ToBytes(std::vector<std::int16_t>{1000, -1000, 30000}));
  ASSERT_TRUE(fake_->WaitUntil([&] {
    auto p = played("spk");
    return std::find(p.begin(), p.end(), 1500) != p.end() && std::find(p.begin(), p.end(), 32767) != p.end();
  }));
  // 0 and below store 100: captured audio passes unchanged.
  for (int gain : {0, -5}) {
    // Set to 150 first, so each pass shows the gain being replaced: at 150 % the sample 1234 would
    // play as 1851.
    mgr_->SetMonitorGain(150);
    mgr_->SetMonitorGain(gain);
    fake_->QueuePCM("rig-in", int16ToBytes(std::vector<std::int16_t>{1234}));
    ASSERT_TRUE(fake_->WaitUntil([&] {
      auto p = played("spk");
      // The output accumulates over both passes, so the sample is there once after the first and
      // twice after the second.
      return std::count(p.begin(), p.end(), 1234) == (gain == 0 ? 1 : 2);
    })) << gain;
  }
  mgr_->StopMonitor();
  EXPECT_FALSE(mgr_->MonitorActive());

  // Sink mode: pushed audio plays as it came, without the gain.
  mgr_->SetMonitorGain(300);
  ASSERT_TRUE(mgr_->StartMonitorSink("rig-out"));
  mgr_->PushMonitorAudio(int16ToBytes(std::vector<std::int16_t>{777, -777}));
  ASSERT_TRUE(fake_->WaitUntil([&] {
    auto p = played("rig-out");
    auto at = std::find(p.begin(), p.end(), 777);
    return at != p.end() && at + 1 != p.end() && at[1] == -777;
  }));
  mgr_->StopMonitor();
  mgr_->PushMonitorAudio(Bytes{1, 2});  // no monitor: dropped
  mgr_->StopMonitor();
  EXPECT_EQ(changeCount(), 4u);  // two starts, two stops
}

TEST_F(ManagerTest, MonitorAndTXAudioEndWhenADeviceFails) {
  fake_->FailOpen("rig-in", "Device unavailable");
  ASSERT_TRUE(mgr_->StartMonitor("rig-in", "spk"));
  ASSERT_TRUE(fake_->WaitUntil([&] { return !mgr_->MonitorActive(); }));
  // The speaker's stream closes too, because the failed capture raises the stop signal they share.
  // The two changes are the start and the failure.
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Open(Dir::Render) == 0 && changeCount() == 2; }));
  EXPECT_THAT(log_.Take(), ElementsAre(R"(audio: monitor capture from "Radio In" failed: initialize capture: Device unavailable)"));

  fake_->FailOpen("rig-out", "Invalid device");
  ASSERT_TRUE(mgr_->StartTXAudio("mic", "rig-out"));
  EXPECT_EQ(mgr_->StartTXAudio("mic", "rig-out").error().text, "TX audio already running");
  ASSERT_TRUE(fake_->WaitUntil([&] { return !mgr_->TXAudioActive(); }));
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Open(Dir::Capture) == 0 && changeCount() == 4; }));
  EXPECT_THAT(log_.Take(), ElementsAre(R"(audio: TX audio output on "Radio Out" failed: initialize render: Invalid device)"));

  // A device pulled out while the monitor runs.
  fake_->FailWhenDry("mic", "Unanticipated host error");
  ASSERT_TRUE(mgr_->StartMonitor("mic", "spk"));
  ASSERT_TRUE(fake_->WaitUntil([&] { return !mgr_->MonitorActive(); }));
  EXPECT_THAT(log_.Take(), ElementsAre(R"(audio: monitor capture from "Desk Mic" failed: Unanticipated host error)"));
  mgr_->StopMonitor();  // already ended: no callback
  // The monitor turns inactive before its callback runs, so the sixth change, the end of the third
  // activity, may still be on its way.
  ASSERT_TRUE(fake_->WaitUntil([&] { return changeCount() == 6; }));
}

TEST_F(ManagerTest, TXAudioRoutesTheMicrophoneUnscaled) {
  fake_->SetPlayPerQuery(1600);
  // A monitor gain that must not matter here: applied to the microphone, it would turn 4321 into
  // 8642.
  mgr_->SetMonitorGain(200);
  ASSERT_TRUE(mgr_->StartTXAudio("mic", "rig-out"));
  EXPECT_TRUE(mgr_->TXAudioActive());
  fake_->QueuePCM("mic", int16ToBytes(std::vector<std::int16_t>{4321, -4321}));
  ASSERT_TRUE(fake_->WaitUntil([&] {
    auto p = played("rig-out");
    return std::find(p.begin(), p.end(), 4321) != p.end();
  }));
  mgr_->StopTXAudio();
  EXPECT_FALSE(mgr_->TXAudioActive());
  mgr_->StopTXAudio();
  // StopTXAudio returns without waiting for its streams, so their closing is awaited here.
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Open(Dir::Capture) == 0 && fake_->Open(Dir::Render) == 0; }));
  EXPECT_EQ(changeCount(), 2u);
  // An ordinary stop is not logged as a failure.
  EXPECT_TRUE(log_.Lines().empty());
}

}  // namespace
}  // namespace karvex::audio
