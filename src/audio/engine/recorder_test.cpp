// The QSO recorder: the mix of the two sources with their gains and silence
// rules, the pre-roll and the window, and the run on fake devices with a
// clock the test moves.
#include "audio/engine/recorder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine/fake.h"
#include "audio/engine/log.h"
#include "audio/engine/wav.h"
#include "testsupport/fsize_limit.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::audio {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Dir = platform::AudioDirection;

const TimePoint t0 = TimePoint{} + 1h;

Samples ramp(std::size_t n, std::int16_t from = 1) {
  Samples s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((from + static_cast<int>(i)) % 30000);
  return s;
}

class LogCapture {
 public:
  LogCapture() {
    SetLogf([this](const std::string& line) { log.Add(line); });
    SetNotify([this](const std::string& line) { notices.Add(line); });
  }
  ~LogCapture() {
    SetLogf(nullptr);
    SetNotify(nullptr);
  }
  karvex::testing::LogLines log, notices;
};

// ---- Gains and the mix of two sources. ---------------------------------------

TEST(RecorderGain, SaturatesAndTruncatesOnlyWhenTheFactorIsNotOne) {
  struct Case {
    std::int16_t x;
    double k;
    std::int16_t want;
  };
  for (const auto& c : std::vector<Case>{{20000, 2.0, 32767},
                                         {-20000, 2.0, -32768},
                                         {-3, 0.5, -1},
                                         {3, 0.5, 1},
                                         {-32768, 1.0, -32768},
                                         {12345, 1.0, 12345},
                                         {100, 1.5, 150}}) {
    EXPECT_EQ(gained(c.x, c.k), c.want) << c.x << " × " << c.k;
  }
}

TEST(RecorderMixer, TwoSourcesAddWithSaturationAndTheGainsApply) {
  Mixer m;
  m.Reset(true, t0);
  m.Deliver(true, Samples{30000, -30000, 20000, 7}, t0);
  m.Deliver(false, Samples{10000, -10000, -5000, 9}, t0);
  EXPECT_THAT(m.Step(t0), ElementsAre(32767, -32768, 15000, 16));

  m.SetGains(2.0, 0);  // 0 means unity
  m.Deliver(true, Samples{20000, -3}, t0);
  m.Deliver(false, Samples{0, 1}, t0);
  EXPECT_THAT(m.Step(t0), ElementsAre(32767, -5));

  // Unity gains copy the radio bit for bit when it is alone.
  Mixer one;
  one.Reset(false, t0);
  Samples all(65536);
  std::iota(all.begin(), all.end(), std::int16_t{-32768});
  one.Deliver(true, all, t0);
  EXPECT_EQ(one.Step(t0), all);
}

TEST(RecorderMixer, ALeadingSourceIsCutToTheOtherBeyondOneSecond) {
  struct Case {
    std::size_t radio, mic, block, radioLeft;
  };
  for (const auto& c : std::vector<Case>{{20000, 3000, 3000, 0}, {18000, 3000, 3000, 15000}, {3000, 20000, 3000, 0}}) {
    Mixer m;
    m.Reset(true, t0);
    auto a = ramp(c.radio);
    m.Deliver(true, a, t0);
    m.Deliver(false, Samples(c.mic, 0), t0);
    auto block = m.Step(t0);
    ASSERT_EQ(block.size(), c.block) << c.radio << "/" << c.mic;
    // After a cut the block begins with the newest radio samples.
    const std::size_t cut = c.radio > c.mic + kMaxLead ? c.radio - c.mic : 0;
    EXPECT_EQ(block.front(), a[cut]);
    // What is left of the radio waits and comes out once the mic catches up.
    m.Deliver(false, Samples(c.radioLeft, 0), t0);
    EXPECT_EQ(m.Step(t0).size(), c.radioLeft);
  }
}

TEST(RecorderMixer, ASilentMicrophoneLetsTheRadioThroughAloneAfterOneAndAHalfSeconds) {
  LogCapture logs;
  Mixer m;
  m.Reset(true, t0);
  const auto silentNote = "recorder: the second audio source is silent — recording the radio alone";
  m.Deliver(true, ramp(8000), t0 + 1s);
  EXPECT_TRUE(m.Step(t0 + 1s).empty());
  m.Deliver(true, ramp(8000, 8001), t0 + 1500ms);
  EXPECT_TRUE(m.Step(t0 + 1500ms).empty());  // exactly 1.5 s is not yet silence
  auto block = m.Step(t0 + 1540ms);
  EXPECT_EQ(block, ramp(16000));  // the whole backlog, in order
  EXPECT_EQ(logs.log.CountContaining(silentNote), 1);

  // Still silent: no second report.
  m.Deliver(true, ramp(640), t0 + 1580ms);
  EXPECT_EQ(m.Step(t0 + 1580ms).size(), 640u);
  EXPECT_EQ(logs.log.CountContaining(silentNote), 1);

  // A mix of both clears the report; the next silence is told again.
  m.Deliver(true, ramp(640), t0 + 2s);
  m.Deliver(false, ramp(640), t0 + 2s);
  EXPECT_EQ(m.Step(t0 + 2s).size(), 640u);
  m.Deliver(true, ramp(640), t0 + 4s);
  EXPECT_EQ(m.Step(t0 + 4s).size(), 640u);
  EXPECT_EQ(logs.log.CountContaining(silentNote), 2);

  // A silent radio with the microphone talking is the mirror case, and
  // what the radio had waiting is dropped with it.
  Mixer r;
  r.Reset(true, t0);
  r.Deliver(true, ramp(100), t0);
  r.Deliver(false, ramp(300), t0 + 2s);
  EXPECT_EQ(r.Step(t0 + 2s).size(), 300u);
  EXPECT_EQ(logs.log.CountContaining("recorder: the radio audio source is silent — recording the microphone alone"),
            1);
  EXPECT_TRUE(r.Step(t0 + 2s).empty());
}

// ---- The pre-roll and the window. --------------------------------------------

TEST(RecorderPreRoll, KeepsTheNewestSamplesAcrossTheWrap) {
  PreRoll p;
  p.Reset(5);
  Samples out;
  p.CopyInto(out);
  EXPECT_TRUE(out.empty());
  p.Append(Samples{1, 2, 3});
  p.Append(Samples{4, 5, 6, 7});
  p.CopyInto(out);
  EXPECT_THAT(out, ElementsAre(3, 4, 5, 6, 7));
  p.Append(Samples{8, 9, 10, 11, 12, 13, 14});  // longer than the ring
  p.CopyInto(out);
  EXPECT_THAT(out, ElementsAre(10, 11, 12, 13, 14));

  PreRoll none;
  none.Reset(0);
  none.Append(Samples{1, 2});
  none.CopyInto(out);
  EXPECT_TRUE(out.empty());
}

Samples samplesOf(const Result<Bytes>& pcm) { return pcm ? bytesToInt16(*pcm) : Samples{}; }
Samples samplesOf(Result<Recording> rec) { return rec ? samplesOf(rec->PCM()) : Samples{}; }

TEST(RecorderTape, WindowOperationsFollowTheirTable) {
  Tape t;
  t.Reset(4);
  EXPECT_EQ(t.Peek().error().text, "no active recording");
  EXPECT_EQ(t.Take().error().text, "no active recording");
  EXPECT_FALSE(t.Pause());
  EXPECT_FALSE(t.Resume());

  t.Store(Samples{1, 2, 3, 4, 5, 6});
  t.Begin();
  EXPECT_THAT(samplesOf(t.Peek()), ElementsAre(3, 4, 5, 6));
  t.Store(Samples{7});
  t.Begin();  // open already: unchanged
  EXPECT_THAT(samplesOf(t.Peek()), ElementsAre(3, 4, 5, 6, 7));

  // Paused: the ring fills on, the window holds; resuming appends straight
  // after what is held.
  EXPECT_TRUE(t.Pause());
  t.Store(Samples{8, 9});
  EXPECT_THAT(samplesOf(t.Peek()), ElementsAre(3, 4, 5, 6, 7));
  EXPECT_TRUE(t.Resume());
  t.Store(Samples{10});
  EXPECT_THAT(samplesOf(t.Peek()), ElementsAre(3, 4, 5, 6, 7, 10));

  // Restart re-seeds from the pre-roll.
  t.Restart();
  EXPECT_THAT(samplesOf(t.Peek()), ElementsAre(7, 8, 9, 10));

  // Reset clock keeps a pause; the window is then empty.
  EXPECT_TRUE(t.Pause());
  t.ResetClock();
  EXPECT_EQ(t.State(), Tape::Window::Paused);
  EXPECT_EQ(t.Peek().error().text, "recording is empty");
  EXPECT_EQ(t.Take().error().text, "recording was empty");
  EXPECT_EQ(t.State(), Tape::Window::None);

  // Reset clock without a window opens one with no pre-roll.
  t.ResetClock();
  EXPECT_EQ(t.State(), Tape::Window::Open);
  t.Store(Samples{11, 12});
  EXPECT_THAT(samplesOf(t.Take()), ElementsAre(11, 12));
  EXPECT_EQ(t.State(), Tape::Window::None);

  t.Begin();
  t.Discard();
  EXPECT_EQ(t.State(), Tape::Window::None);
}

TEST(RecorderTape, AWindowStopsGrowingAtItsLimitAndSaysSoOnce) {
  Tape t(10);
  t.Reset(8);
  t.Store(ramp(6));
  t.Begin();
  EXPECT_EQ(t.Store(ramp(3, 100)), Tape::Stored::Fine);
  EXPECT_EQ(t.Store(ramp(3, 200)), Tape::Stored::Full);  // fills up to 10, refuses the rest
  EXPECT_EQ(t.Store(ramp(3, 300)), Tape::Stored::Fine);  // told once
  auto held = samplesOf(t.Peek());
  ASSERT_EQ(held.size(), 10u);
  EXPECT_EQ(held.back(), 200);
  // The next window may grow again.
  t.Restart();
  EXPECT_EQ(t.WindowSamples(), 8u);
  EXPECT_EQ(t.Store(ramp(2)), Tape::Stored::Fine);
  EXPECT_EQ(t.Store(ramp(2)), Tape::Stored::Full);
}

// ---- The window's audio on disk. ----------------------------------------------

namespace fs = std::filesystem;

Samples tone(std::size_t n, double hz) {
  Samples s(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000));
  }
  return s;
}

void storeInBlocks(Tape& t, const Samples& audio) {
  for (std::size_t at = 0; at < audio.size(); at += 640) {
    t.Store(std::span(audio).subspan(at, std::min<std::size_t>(640, audio.size() - at)));
  }
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The window is encoded block by block as the mixer hands it over, through
// a pause and across a pre-roll longer than one call encodes: filed, it is
// the very file that all of its audio encoded at once makes, in either
// format, also when it is filed before the pre-roll was encoded, and its
// scratch files leave no name behind.
TEST(RecorderTape, AWindowFiledIsTheFileOfAllItsAudioEncodedAtOnce) {
  karvex::testing::TempDir spool, out;
  Tape t(kMaxWindowSamples, [&] { return spool.path().string(); });
  constexpr std::size_t kPreRoll = 3 * kEncodeStepSamples + 100;
  t.Reset(kPreRoll);
  const Samples before = tone(kPreRoll + 2000, 440), during = tone(80000, 700), paused = tone(16000, 300),
                after = tone(32005, 1100);
  storeInBlocks(t, before);
  t.Begin();
  storeInBlocks(t, during);
  ASSERT_TRUE(t.Pause());
  storeInBlocks(t, paused);
  ASSERT_TRUE(t.Resume());
  storeInBlocks(t, after);
  EXPECT_THAT(namesIn(spool.path()), ::testing::IsEmpty());

  Samples want(before.end() - kPreRoll, before.end());
  want.insert(want.end(), during.begin(), during.end());
  want.insert(want.end(), after.begin(), after.end());
  EXPECT_EQ(samplesOf(t.Peek()), want);
  auto rec = t.Take();
  ASSERT_TRUE(rec) << rec.error().text;
  EXPECT_EQ(t.State(), Tape::Window::None);

  const Bytes pcm = int16ToBytes(want);
  ASSERT_TRUE(writeWAV((out / "whole.wav").string(), pcm));
  ASSERT_TRUE(writeMP3((out / "whole.mp3").string(), pcm));
  ASSERT_TRUE(rec->Save((out / "q.wav").string()));
  ASSERT_TRUE(rec->Save((out / "q.MP3").string()));
  EXPECT_TRUE(karvex::testing::ReadFile(out / "q.wav") == karvex::testing::ReadFile(out / "whole.wav"));
  const std::string mp3 = karvex::testing::ReadFile(out / "q.MP3");
  EXPECT_EQ(mp3.size(), karvex::testing::ReadFile(out / "whole.mp3").size());
  EXPECT_TRUE(mp3 == karvex::testing::ReadFile(out / "whole.mp3"));
  EXPECT_FALSE(rec->Append(Samples{1})) << "an MP3 once filed takes no more audio";

  // Logged as soon as it opens: the pre-roll alone, encoded at the filing.
  t.Restart();
  Samples stored = before;
  for (const Samples* part : {&during, &paused, &after}) stored.insert(stored.end(), part->begin(), part->end());
  const Samples preroll(stored.end() - kPreRoll, stored.end());
  rec = t.Take();
  ASSERT_TRUE(rec);
  ASSERT_TRUE(writeMP3((out / "whole.mp3").string(), int16ToBytes(preroll)));
  ASSERT_TRUE(rec->Save((out / "q.mp3").string()));
  EXPECT_TRUE(karvex::testing::ReadFile(out / "q.mp3") == karvex::testing::ReadFile(out / "whole.mp3"));
}

// Where the window's audio cannot be kept (its folder gone, the disk full
// while it records) the loss is told once and nothing is filed; a disk that
// fills while the file is written leaves the earlier file and no rest.
TEST(RecorderTape, AWindowWhoseAudioCannotBeKeptFilesNothing) {
  karvex::testing::TempDir spool, out;
  std::string dir = (spool / "gone").string();
  Tape t(kMaxWindowSamples, [&] { return dir; });
  t.Reset(0);

  t.Begin();
  EXPECT_EQ(t.Store(tone(640, 500)), Tape::Stored::Lost);
  EXPECT_EQ(t.Store(tone(640, 500)), Tape::Stored::Fine) << "told once";
  EXPECT_THAT(t.Peek().error().text, ::testing::StartsWith("the recording could not be kept: create "));
  EXPECT_THAT(t.Take().error().text, ::testing::StartsWith("the recording could not be kept: create "));
  EXPECT_EQ(t.State(), Tape::Window::None);

  dir = spool.path().string();
  t.Begin();
  {
    karvex::testing::FileSizeLimit limit(16 * 1024);
    std::vector<Tape::Stored> told;
    for (int i = 0; i < 100; ++i) told.push_back(t.Store(tone(640, 500)));  // 128 kB
    EXPECT_EQ(std::count(told.begin(), told.end(), Tape::Stored::Lost), 1);
  }
  EXPECT_THAT(t.Take().error().text, ::testing::StartsWith("the recording could not be kept: write "));

  // With room again the next window records and files.
  t.Begin();
  storeInBlocks(t, tone(32000, 500));
  auto rec = t.Take();
  ASSERT_TRUE(rec);
  const auto path = (out / "q.mp3").string();
  EXPECT_FALSE(rec->Save((out / "no-such" / "q.mp3").string()));
  ASSERT_TRUE(rec->Save(path)) << "a filing that failed at its folder can be tried again";
  EXPECT_EQ(karvex::testing::ReadFile(path).size(), 56u * 576);

  t.Begin();
  storeInBlocks(t, tone(32000, 500));
  rec = t.Take();
  ASSERT_TRUE(rec);
  karvex::testing::WriteFile(path, "earlier recording");
  {
    karvex::testing::FileSizeLimit limit(4096);
    EXPECT_FALSE(rec->Save(path));
  }
  EXPECT_EQ(karvex::testing::ReadFile(path), "earlier recording");
  EXPECT_THAT(namesIn(out.path()), ElementsAre("q.mp3"));
}

// ---- The run on fake devices. ------------------------------------------------

class RecorderRun : public ::testing::Test {
 protected:
  RecorderRun()
      : fake_(std::make_shared<FakeAudio>()),
        captureClock_(std::make_shared<FakeClock>()),
        clock_(std::make_shared<FakeClock>(false)),
        engine_(std::make_shared<Engine>(fake_, captureClock_)) {
    fake_->AddEndpoint(Dir::Capture, "mic", "Desk Mic", true);
    fake_->AddEndpoint(Dir::Capture, "rig-in", "Radio In");
    rec_ = std::make_unique<Recorder>(Recorder::Options{.engine = engine_, .clock = clock_});
  }
  ~RecorderRun() override { rec_.reset(); }

  // tick moves the recorder's clock one mixer period on, once the mixer
  // waits for it.
  void tick() {
    ASSERT_TRUE(fake_->WaitUntil([&] { return clock_->Waiting() >= 1; }));
    clock_->Advance(kMixerPeriod);
  }
  // runUntil moves the clock on a period at a time until the condition
  // holds, giving up after a generous real time.
  bool runUntil(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (cond()) return true;
      clock_->Advance(kMixerPeriod);
      std::this_thread::sleep_for(1ms);
    }
    return cond();
  }
  std::size_t restartedWindow() {
    rec_->RestartQSO();
    return samplesOf(rec_->PeekQSO()).size();
  }

  LogCapture logs_;
  std::shared_ptr<FakeAudio> fake_;
  std::shared_ptr<FakeClock> captureClock_;
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<Recorder> rec_;
};

TEST_F(RecorderRun, AWindowStartsWithThePreRollMixedSinceStart) {
  struct Case {
    int preroll;
    std::size_t delivered, want;
  };
  for (const auto& c : std::vector<Case>{{8, 10 * 16000, 128000}, {8, 3 * 16000, 48000}, {0, 16000, 0}}) {
    ASSERT_TRUE(rec_->Start("rig-in", "", c.preroll));
    EXPECT_FALSE(rec_->Active());
    fake_->QueuePCM("rig-in", int16ToBytes(ramp(c.delivered)));
    ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Pending("rig-in") == 0; }));
    if (c.want > 0) {
      ASSERT_TRUE(runUntil([&] { return restartedWindow() == c.want; })) << c.preroll << " s, " << c.delivered;
    } else {
      for (int i = 0; i < 5; ++i) tick();
      rec_->BeginQSO();
      EXPECT_EQ(rec_->PeekQSO().error().text, "recording is empty");
    }
    EXPECT_TRUE(rec_->Active());
    rec_->Stop();
    EXPECT_FALSE(rec_->Active());
    EXPECT_FALSE(rec_->Running());
  }
  EXPECT_THAT(logs_.log.Lines(), Contains("recorder: capturing \"Radio In\""));
}

TEST_F(RecorderRun, StartTwiceAndStopTwiceAreHarmlessAndAStoppedRecorderOnlyClears) {
  rec_->Stop();
  rec_->BeginQSO();
  EXPECT_FALSE(rec_->Active());
  rec_->DiscardQSO();
  EXPECT_EQ(rec_->TakeQSO().error().text, "no active recording");

  ASSERT_TRUE(rec_->Start("rig-in", "rig-in", 8));  // the same device twice: one source
  ASSERT_TRUE(rec_->Start("mic", "", 1));           // running: unchanged
  ASSERT_TRUE(fake_->WaitUntil([&] { return fake_->Captures("rig-in") == 1; }));
  EXPECT_EQ(fake_->Captures("mic"), 0);
  EXPECT_EQ(fake_->Open(Dir::Capture), 1);
  rec_->BeginQSO();
  rec_->Stop();
  rec_->Stop();
  EXPECT_FALSE(rec_->Active());
  EXPECT_EQ(fake_->Open(Dir::Capture), 0);
}

TEST_F(RecorderRun, TheWatchdogTellsADeviceThatDeliversNothing) {
  ASSERT_TRUE(rec_->Start("rig-in", "mic", 8));
  ASSERT_TRUE(fake_->WaitUntil([&] { return clock_->Waiting() >= 2; }));  // watchdog and mixer
  clock_->Advance(3s);
  const auto line = "recorder: no audio at all from \"Radio In\" after 3 s — the device opened but nothing is streaming";
  ASSERT_TRUE(fake_->WaitUntil([&] { return logs_.log.CountContaining("either") == 1; }));
  EXPECT_THAT(logs_.log.Lines(), Contains(line));
  EXPECT_THAT(logs_.log.Lines(), Contains("recorder: no audio at all from \"Desk Mic\" either"));
  EXPECT_THAT(logs_.notices.Lines(), ElementsAre("No audio from Radio In — nothing is being recorded"));
  EXPECT_THAT(logs_.log.Lines(), Contains("recorder: capturing \"Radio In\" + \"Desk Mic\""));
}

TEST_F(RecorderRun, AVanishedRadioInputIsToldAndTheDefaultDeviceRecords) {
  fake_->RemoveEndpoint(Dir::Capture, "rig-in");
  ASSERT_TRUE(rec_->Start("rig-in", "", 8));
  EXPECT_THAT(logs_.log.Lines(), Contains("recorder: the configured radio input no longer exists (rig-in) — "
                                          "re-select it in Settings → Audio"));
  EXPECT_THAT(logs_.notices.Lines(),
              ElementsAre("The configured radio audio input no longer exists — re-select it in Settings"));
  fake_->QueuePCM("mic", int16ToBytes(ramp(3200)));
  ASSERT_TRUE(runUntil([&] { return restartedWindow() == 3200; }));
}

TEST_F(RecorderRun, ACaptureThatFailsEndsItsSourceButTheRunAndTheWindowStay) {
  ASSERT_TRUE(rec_->Start("rig-in", "", 8));
  rec_->BeginQSO();
  fake_->FailWhenDry("rig-in", "device unplugged");
  fake_->QueuePCM("rig-in", int16ToBytes(ramp(1600)));
  ASSERT_TRUE(fake_->WaitUntil([&] {
    return logs_.log.CountContaining("recorder: capture from \"Radio In\" failed: device unplugged") == 1;
  }));
  ASSERT_TRUE(runUntil([&] { return samplesOf(rec_->PeekQSO()).size() == 1600; }));
  EXPECT_TRUE(rec_->Running());
  EXPECT_TRUE(rec_->Active());
  // Saved: the file carries the window, and the window is closed.
  karvex::testing::TempDir dir;
  auto path = (dir / "q.wav").string();
  ASSERT_TRUE(rec_->SaveQSO(path));
  auto wav = readWAV(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(bytesToInt16(wav->pcm()), ramp(1600));
  EXPECT_FALSE(rec_->Active());
}

// A capture that ends is told once, its device tried again and again until
// it delivers, and meanwhile no window starts with audio from before it.
TEST_F(RecorderRun, ACaptureThatEndsIsToldOnceTriedAgainAndLeavesNoOldAudio) {
  ASSERT_TRUE(rec_->Start("rig-in", "", 8));
  fake_->QueuePCM("rig-in", int16ToBytes(ramp(3200)));
  ASSERT_TRUE(runUntil([&] { return restartedWindow() == 3200; }));
  rec_->DiscardQSO();
  EXPECT_TRUE(rec_->Capture().capturing);

  fake_->FailWhenDry("rig-in", "No such device");
  const std::string failed = "capture from \"Radio In\" failed: No such device";
  ASSERT_TRUE(fake_->WaitUntil([&] { return !rec_->Capture().capturing; }));
  EXPECT_EQ(rec_->Capture().problem, failed);
  EXPECT_TRUE(rec_->Capture().running);
  const int opened = fake_->Opened(Dir::Capture);
  ASSERT_TRUE(runUntil([&] { return fake_->Opened(Dir::Capture) >= opened + 3; }));  // tried again, and again
  EXPECT_EQ(logs_.log.CountContaining(failed), 1);
  EXPECT_EQ(logs_.notices.Lines().size(), 1u);
  rec_->BeginQSO();
  EXPECT_EQ(rec_->PeekQSO().error().text, "recording is empty") << "the pre-roll kept audio from before";
  rec_->DiscardQSO();

  fake_->FailWhenDry("rig-in", "");
  fake_->QueuePCM("rig-in", int16ToBytes(ramp(1600)));
  ASSERT_TRUE(runUntil([&] { return rec_->Capture().capturing; }));
  EXPECT_THAT(logs_.log.Lines(), Contains("recorder: capture from \"Radio In\" is back"));
  ASSERT_TRUE(runUntil([&] { return restartedWindow() == 1600; }));
  EXPECT_EQ(samplesOf(rec_->PeekQSO()), ramp(1600));
}

// A window whose run is stopped, or which is discarded, with its audio
// half recorded, leaves nothing in its folder that could pass for a file.
TEST_F(RecorderRun, AWindowStoppedOrDiscardedMidWayLeavesNothingBehind) {
  karvex::testing::TempDir dir;
  rec_ = std::make_unique<Recorder>(
      Recorder::Options{.engine = engine_, .clock = clock_, .spoolDir = [&] { return dir.path().string(); }});
  for (bool stop : {false, true}) {
    ASSERT_TRUE(rec_->Start("rig-in", "", 0));
    rec_->BeginQSO();
    fake_->QueuePCM("rig-in", int16ToBytes(ramp(48000)));
    ASSERT_TRUE(runUntil([&] { return samplesOf(rec_->PeekQSO()).size() == 48000; }));
    if (!stop) rec_->DiscardQSO();
    rec_->Stop();
    EXPECT_EQ(rec_->TakeQSO().error().text, "no active recording");
    EXPECT_THAT(namesIn(dir.path()), ::testing::IsEmpty()) << (stop ? "stopped" : "discarded");
  }
}

TEST_F(RecorderRun, AWindowWhoseAudioCannotBeKeptIsToldAndSavesNoFile) {
  karvex::testing::TempDir dir;
  rec_ = std::make_unique<Recorder>(
      Recorder::Options{.engine = engine_, .clock = clock_, .spoolDir = [&] { return (dir / "gone").string(); }});
  ASSERT_TRUE(rec_->Start("rig-in", "", 8));
  rec_->BeginQSO();
  fake_->QueuePCM("rig-in", int16ToBytes(ramp(3200)));
  ASSERT_TRUE(runUntil(
      [&] { return logs_.log.CountContaining("recorder: the QSO recording cannot be kept — create ") == 1; }));
  EXPECT_THAT(logs_.notices.Lines(),
              ElementsAre("The QSO recording could not be kept — this contact is logged without it"));
  EXPECT_FALSE(rec_->SaveQSO((dir / "q.mp3").string()));
  EXPECT_THAT(namesIn(dir.path()), ::testing::IsEmpty());
  EXPECT_FALSE(rec_->Active());
}

TEST(RecorderTask, AFaultInATaskIsLoggedWithItsNameAndEndsOnlyThatTask) {
  LogCapture logs;
  bool after = false;
  recoverGoroutine("recorder mixer", [] { throw std::runtime_error("boom"); });
  recoverGoroutine("other", [&] { after = true; });
  EXPECT_TRUE(after);
  auto lines = logs.log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("audio: PANIC in recorder mixer: boom\n"));
}

TEST(RecorderFiles, WritePCMChoosesTheFormatByTheExtension) {
  karvex::testing::TempDir dir;
  auto pcm = int16ToBytes(ramp(16000));
  ASSERT_TRUE(WritePCM((dir / "a.wav").string(), pcm));
  ASSERT_TRUE(WritePCM((dir / "b.MP3").string(), pcm));
  auto wav = karvex::testing::ReadFile(dir / "a.wav");
  auto mp3 = karvex::testing::ReadFile(dir / "b.MP3");
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  ASSERT_GE(mp3.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(mp3[0]), 0xFF);  // a frame header, no tag
  EXPECT_EQ(mp3.size() % 576, 0u);
  auto bad = WritePCM((dir / "missing" / "c.wav").string(), pcm);
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace karvex::audio
