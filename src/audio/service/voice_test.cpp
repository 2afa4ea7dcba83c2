// The voice keyer, push-to-talk and the page's QSO window operations, over
// a real settings database, the audio manager on fake sound devices, a rig
// that records its push-to-talk, the serial lines of a pseudo-terminal and
// a recording fake of them, and a clock the test moves for the holds.
#include <filesystem>
#include <thread>

#include <pty.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine/fake.h"
#include "audio/engine/log.h"
#include "audio/engine/wav.h"
#include "audio/service/service.h"
#include "core/db/db.h"
#include "core/db/migrate.h"
#include "platform/serial/recording_line_control.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::audiosvc {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Dir = platform::AudioDirection;
namespace fs = std::filesystem;

// PTTJournal: every keying and release of the radio and of the lines, in
// the order they came, to show which method let go before another keyed.
class PTTJournal {
 public:
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    notes_.push_back(std::move(what));
  }
  std::vector<std::string> Notes() const {
    std::lock_guard lock(mu_);
    return notes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> notes_;
};

// FakeRig keys nothing but keeps every push-to-talk asked of it.
class FakeRig : public PTTRig {
 public:
  explicit FakeRig(std::shared_ptr<PTTJournal> j = std::make_shared<PTTJournal>()) : journal(std::move(j)) {}
  Status SetPTT(bool on) override {
    journal->Note(on ? "CAT+" : "CAT-");
    std::lock_guard lock(mu);
    calls.push_back(on);
    return {};
  }
  std::string Backend() override { return "icom"; }
  std::vector<bool> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::shared_ptr<PTTJournal> journal;
  std::mutex mu;
  std::vector<bool> calls;
};

// NotingLine is the recording line control that also notes each change, and
// its close, in the journal beside the radio's keyings.
class NotingLine final : public platform::LineControl {
 public:
  NotingLine(std::shared_ptr<platform::testing::LineRecord> record, std::shared_ptr<PTTJournal> journal)
      : inner_(std::move(record)), journal_(std::move(journal)) {}
  Status SetDTR(bool on) override {
    journal_->Note(on ? "DTR+" : "DTR-");
    return inner_.SetDTR(on);
  }
  Status SetRTS(bool on) override {
    journal_->Note(on ? "RTS+" : "RTS-");
    return inner_.SetRTS(on);
  }
  void Close() override {
    journal_->Note("close");
    inner_.Close();
  }

 private:
  platform::testing::RecordingLineControl inner_;
  std::shared_ptr<PTTJournal> journal_;
};

struct Keyer {
  testing::TempDir tmp;
  std::shared_ptr<db::DB> settingsDB = *db::Open((tmp / "settings.db").string());
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(settingsDB);
  std::shared_ptr<settings::Store> givenStore = store;
  std::shared_ptr<audio::FakeAudio> fake = std::make_shared<audio::FakeAudio>();
  std::shared_ptr<audio::FakeClock> pttClock = std::make_shared<audio::FakeClock>(false);
  std::shared_ptr<audio::FakeClock> recClock = std::make_shared<audio::FakeClock>(false);
  std::shared_ptr<audio::FakeClock> engineClock = std::make_shared<audio::FakeClock>();
  std::shared_ptr<audio::Engine> engine = std::make_shared<audio::Engine>(fake, engineClock);
  std::shared_ptr<PTTJournal> journal = std::make_shared<PTTJournal>();
  std::shared_ptr<FakeRig> rig = std::make_shared<FakeRig>(journal);
  std::shared_ptr<FakeRig> givenRig = rig;
  std::shared_ptr<platform::testing::LineRecord> lines = std::make_shared<platform::testing::LineRecord>();
  std::vector<std::string> opened;
  std::shared_ptr<audio::Manager> mgr;
  std::shared_ptr<audio::Manager> givenMgr;
  testing::LogLines log;
  std::vector<std::string> events;
  std::mutex eventsMu;
  Service svc{Service::Deps{
      .settings = [this] { return givenStore; },
      .logbook = {},
      .manager = [this] { return givenMgr; },
      .mail = {},
      .emit =
          [this](const std::string& name, const nlohmann::json&) {
            std::lock_guard lock(eventsMu);
            events.push_back(name);
          },
      .log = [this](const std::string& line) { log.Add(line); },
      .spawn = {},
      .windowOpen = {},
      .dialogs = {},
      .engine = engine,
      .recorderClock = recClock,
      .now = {},
      .rig = [this] { return givenRig; },
      .dataDir = [this] { return tmp.path().string(); },
      .openLine =
          [this](const std::string& path) -> Result<std::unique_ptr<platform::LineControl>> {
            opened.push_back(path);
            if (path.starts_with("/dev/pts/") || path.starts_with("/dev/karvex")) {
              return platform::OpenLineControl(path, platform::LineRefusal::Error);
            }
            return std::unique_ptr<platform::LineControl>(std::make_unique<NotingLine>(lines, journal));
          },
      .pttClock = pttClock,
  }};

  Keyer() {
    EXPECT_TRUE(db::Migrate(*settingsDB, {}));
    store->SetProfile(1);
    fake->AddEndpoint(Dir::Capture, "mic", "Desk Mic", true);
    fake->AddEndpoint(Dir::Capture, "rig-in", "Radio In");
    fake->AddEndpoint(Dir::Render, "spk", "Speakers", true);
    fake->AddEndpoint(Dir::Render, "rig-out", "Radio Out");
    // A playback runs until stopped: the device plays nothing out, and the
    // bounds of a playback, measured on the engine's clock, wait for it.
    fake->SetPlayPerQuery(0);
    engineClock->FreezeSleeps();
    mgr = std::make_shared<audio::Manager>([this] { svc.onAudioChange(); }, engine);
    givenMgr = mgr;
    svc.Start();
  }
  ~Keyer() {
    svc.Stop();
    givenMgr.reset();
    // The manager's own tasks may still hold it inside a change callback;
    // the last hold must be this one, or its end would join its own thread.
    EXPECT_TRUE(fake->WaitUntil([&] { return mgr.use_count() == 1; }));
    mgr.reset();
    settingsDB->Close();
  }

  AudioSettings settings(std::string method, std::string port = "") {
    AudioSettings s;
    s.FromRadio = "rig-in";
    s.ToRadio = "rig-out";
    s.PTTMethod = std::move(method);
    s.PTTPort = std::move(port);
    return s;
  }
  void save(const AudioSettings& s) { ASSERT_TRUE(svc.SaveAudioSettings(s)); }
  // slot writes a message of `seconds` into a slot.
  void slot(int n, double seconds) {
    ASSERT_TRUE(audio::writeWAV(svc.dvkPath(n), audio::Bytes(static_cast<std::size_t>(seconds * 32000), 1)));
  }
  // hold waits until a release task waits on the clock, then moves it on.
  void hold(std::chrono::nanoseconds d) {
    ASSERT_TRUE(fake->WaitUntil([&] { return pttClock->Waiting() >= 1; }));
    pttClock->Advance(d);
  }
  bool released() {
    return fake->WaitUntil([&] { return log.CountContaining("dvk: PTT released") >= 1; });
  }
};

// ---- Slots. ------------------------------------------------------------------------

TEST(VoiceKeyer, SlotsAreSixWhateverIsStoredAndTheirDurationComesFromTheFileSize) {
  Keyer k;
  k.givenStore = nullptr;
  EXPECT_EQ(k.svc.SetDVKLabel(7, "CQ").error().text, "db not initialized");  // the store is asked first
  auto none = k.svc.GetDVKMessages();
  ASSERT_EQ(none.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(none[i].slot, static_cast<std::int64_t>(i + 1));
    EXPECT_FALSE(none[i].has_audio);
    EXPECT_EQ(none[i].duration_sec, 0);
  }
  k.givenStore = k.store;
  EXPECT_EQ(k.svc.SetDVKLabel(7, "CQ").error().text, "bad slot");
  EXPECT_EQ(k.svc.SetDVKLabel(0, "CQ").error().text, "bad slot");
  ASSERT_TRUE(k.svc.SetDVKLabel(1, "  CQ contest "));

  k.slot(3, 0);    // the 44-byte header alone
  k.slot(4, 1.0);  // 32,044 bytes
  ASSERT_EQ(fs::file_size(k.svc.dvkPath(4)), 32044u);
  auto msgs = k.svc.GetDVKMessages();
  EXPECT_EQ(msgs[0].label, "CQ contest");
  EXPECT_FALSE(msgs[2].has_audio);
  EXPECT_TRUE(msgs[3].has_audio);
  EXPECT_DOUBLE_EQ(msgs[3].duration_sec, 1.0);
  EXPECT_EQ(k.svc.DVKPlay(3).error().text, "no recording in slot 3");
  EXPECT_EQ(k.svc.DVKPlay(5).error().text, "no recording in slot 5");
  EXPECT_EQ(fs::path(k.svc.dvkPath(4)), k.tmp / "dvk" / "dvk4.wav");

  EXPECT_EQ(k.svc.DVKStartRecord(9).error().text, "bad slot");
  EXPECT_EQ(k.svc.DVKStopRecord().error().text, "not recording");
}

// ---- Push-to-talk. -----------------------------------------------------------------

TEST(PushToTalk, KeyingFailsWithTheCauseAndLeavesNothingHeld) {
  Keyer k;
  k.givenRig = nullptr;
  EXPECT_EQ(k.svc.pttKey(k.settings("cat")).error().text, "CAT not initialized");
  EXPECT_EQ(k.svc.pttKey(k.settings("rts", "  ")).error().text, "no PTT COM port configured");
  auto absent = k.svc.pttKey(k.settings("rts", "/dev/karvex-no-such-port"));
  EXPECT_EQ(absent.error().text, "open /dev/karvex-no-such-port: No such file or directory");

  // A pseudo-terminal has no modem lines: the line does not move, so the
  // transmitter is not keyed, and the port is given back.
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto pty = k.svc.pttKey(k.settings("rts", name));
    ASSERT_FALSE(pty);
    EXPECT_THAT(pty.error().text, ::testing::StartsWith(std::string("assert RTS on ") + name + ": "));
  }
  ::close(slave);
  ::close(master);
  EXPECT_EQ(k.svc.pttGenNow(), 0u);
  EXPECT_EQ(k.log.CountContaining("PTT keyed"), 0);

  // Method "none" and unknown three-letter methods key nothing.
  EXPECT_TRUE(k.svc.pttKey(k.settings("none")));
  EXPECT_TRUE(k.svc.pttKey(k.settings("vox")));
  EXPECT_EQ(k.svc.pttGenNow(), 0u);
}

TEST(PushToTalk, ALineKeysItsOwnPinClearsTheOtherAndReleasesBoth) {
  Keyer k;
  ASSERT_TRUE(k.svc.pttKey(k.settings("rts", " COM7 ")));
  EXPECT_THAT(k.log.Lines(), Contains("dvk: PTT keyed (RTS on COM7)"));
  auto changes = k.lines->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].line + (changes[0].on ? "+" : "-"), "RTS+");
  EXPECT_EQ(changes[1].line + (changes[1].on ? "+" : "-"), "DTR-");
  // Keyed again while the port is held: nothing opens twice, but the
  // generation moves, so a release planned before leaves this keying alone.
  const auto gen = k.svc.pttGenNow();
  ASSERT_TRUE(k.svc.pttKey(k.settings("rts", "COM7")));
  EXPECT_EQ(k.opened.size(), 1u);
  EXPECT_EQ(k.svc.pttGenNow(), gen + 1);
  k.svc.unkeyIfCurrent(gen);
  EXPECT_FALSE(k.lines->Closed());
  k.svc.unkeyIfCurrent(gen + 1);
  EXPECT_TRUE(k.lines->Closed());
  EXPECT_FALSE(k.lines->Level("RTS"));
  EXPECT_FALSE(k.lines->Level("DTR"));
  EXPECT_THAT(k.log.Lines(), Contains("dvk: PTT released"));
}

// A keying by another method while one holds the transmitter releases the
// first by its own method (the line port cleared, then closed; CAT through
// the radio) before the second keys; the second's release is its own.
TEST(PushToTalk, AnotherMethodKeysOnlyAfterTheFirstIsReleasedByItsOwn) {
  struct Case {
    std::string first, firstPort, second, secondPort;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"rts", "COM7", "cat", "", {"RTS+", "DTR-", "RTS-", "DTR-", "close", "CAT+", "CAT-"}},
      {"cat", "", "dtr", "COM3", {"CAT+", "CAT-", "DTR+", "RTS-", "RTS-", "DTR-", "close"}},
      {"dtr", "COM3", "rts", "COM3", {"DTR+", "RTS-", "RTS-", "DTR-", "close", "RTS+", "DTR-", "RTS-", "DTR-", "close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    Keyer k;
    ASSERT_TRUE(k.svc.TestPTT(k.settings(c.first, c.firstPort)));
    ASSERT_TRUE(k.svc.TestPTT(k.settings(c.second, c.secondPort)));  // within the first's hold
    ASSERT_TRUE(k.fake->WaitUntil([&] { return k.pttClock->Waiting() == 2; }));
    k.pttClock->Advance(kTestHoldCAT);
    EXPECT_TRUE(k.fake->WaitUntil([&] { return k.journal->Notes() == c.want; })) << ::testing::PrintToString(k.journal->Notes());
    EXPECT_FALSE(k.lines->Level("RTS"));
    EXPECT_FALSE(k.lines->Level("DTR"));
  }

  // A message keyed by RTS, the method changed to CAT, the next message.
  Keyer k;
  k.slot(1, 0.5);
  k.slot(2, 0.5);
  k.save(k.settings("rts", "COM4"));
  ASSERT_TRUE(k.svc.DVKPlay(1));
  k.save(k.settings("cat"));
  ASSERT_TRUE(k.svc.DVKPlay(2));
  k.svc.DVKStop();
  const std::vector<std::string> want = {"RTS+", "DTR-", "RTS-", "DTR-", "close", "CAT+", "CAT-"};
  EXPECT_TRUE(k.fake->WaitUntil([&] {
    k.pttClock->Advance(kPlaybackReleaseDelay);
    return k.journal->Notes() == want;
  })) << ::testing::PrintToString(k.journal->Notes());
}

TEST(PushToTalk, TheTestHoldsForItsMethodAndSkipsTheReleaseAfterAnotherKeying) {
  struct Case {
    std::string method, port;
    std::chrono::milliseconds hold;
  };
  for (const auto& c : std::vector<Case>{{"cat", "", 1500ms}, {"dtr", "COM3", 600ms}}) {
    SCOPED_TRACE(c.method);
    Keyer k;
    ASSERT_TRUE(k.svc.TestPTT(k.settings(c.method, c.port)));
    k.hold(c.hold - 1ms);
    EXPECT_EQ(k.log.CountContaining("dvk: PTT released"), 0);
    k.pttClock->Advance(1ms);
    EXPECT_TRUE(k.released());

    // A keying during the hold keeps the transmitter keyed.
    ASSERT_TRUE(k.svc.TestPTT(k.settings(c.method, c.port)));
    ASSERT_TRUE(k.svc.pttKey(k.settings(c.method, c.port)));
    k.hold(c.hold);
    k.svc.Stop();  // joins the test's release task; at close the keying ends too
    EXPECT_EQ(k.log.CountContaining("dvk: PTT released"), 2);
  }
  Keyer k;
  EXPECT_EQ(k.svc.TestPTT(k.settings("none")).error().text, "PTT method is None (VOX) — pick CAT, RTS or DTR first");
  EXPECT_EQ(k.svc.TestPTT(k.settings("")).error().text, "PTT method is None (VOX) — pick CAT, RTS or DTR first");
  EXPECT_EQ(k.svc.TestPTT(k.settings("rts", " ")).error().text, "select a COM port for RTS PTT");
  EXPECT_THAT(k.log.Lines(), Contains("ptt: TestPTT method=\"none\" (CAT via icom — serial port not used)"));
  EXPECT_THAT(k.log.Lines(), Contains("ptt: TestPTT method=\"rts\" port=\" \""));
}

TEST(PushToTalk, AMessageIsSentKeyedAndReleased120msAfterItEnds) {
  Keyer k;
  k.slot(1, 0.5);
  k.save(k.settings("cat"));
  ASSERT_TRUE(k.svc.DVKPlay(1));
  EXPECT_THAT(k.rig->Calls(), ElementsAre(true));  // keyed before the message
  EXPECT_TRUE(k.svc.GetDVKStatus().playing);
  k.svc.DVKStop();
  k.hold(100ms);
  // A CAT keying within the 120 ms (the microphone path) keeps it keyed.
  ASSERT_TRUE(k.svc.pttKey(k.settings("cat")));
  k.pttClock->Advance(20ms);
  ASSERT_TRUE(k.fake->WaitUntil([&] { return k.pttClock->Waiting() == 0; }));
  EXPECT_THAT(k.rig->Calls(), ElementsAre(true, true));
  k.svc.pttUnkey();

  // Once more without the interruption: released after 120 ms.
  k.rig->calls.clear();
  ASSERT_TRUE(k.svc.DVKPlay(1));
  k.svc.DVKStop();
  k.hold(120ms);
  ASSERT_TRUE(k.fake->WaitUntil([&] { return k.rig->Calls().size() == 2; }));
  EXPECT_THAT(k.rig->Calls(), ElementsAre(true, false));
  std::lock_guard lock(k.eventsMu);
  EXPECT_THAT(k.events, Contains("audio:status"));
}

// A message whose device fails on the air does not leave the transmitter
// keyed: the playback ends, is logged and shown, and push-to-talk is let go
// 120 ms later.
TEST(PushToTalk, AMessageWhoseDeviceFailsEndsAndReleases) {
  Keyer k;
  testing::LogLines audioLog, notices;
  audio::SetLogf([&](const std::string& l) { audioLog.Add(l); });
  audio::SetNotify([&](const std::string& l) { notices.Add(l); });
  k.slot(1, 2.0);
  k.save(k.settings("cat"));
  k.fake->SetRenderFault("rig-out", audio::FakeAudio::RenderFault::Fail, "No such device", 1600);
  ASSERT_TRUE(k.svc.DVKPlay(1));
  ASSERT_TRUE(k.fake->WaitUntil([&] { return !k.svc.GetDVKStatus().playing; }));
  EXPECT_THAT(audioLog.Lines(), Contains("audio: playback on \"Radio Out\" failed: No such device"));
  EXPECT_THAT(notices.Lines(), Contains("Playback on Radio Out stopped: No such device"));
  k.hold(kPlaybackReleaseDelay);
  ASSERT_TRUE(k.released());
  EXPECT_THAT(k.rig->Calls(), ElementsAre(true, false));
  audio::SetLogf(nullptr);
  audio::SetNotify(nullptr);
}

TEST(PushToTalk, AMessageThatReplacesAnotherStaysKeyedUntilItsOwnEnd) {
  Keyer k;
  k.slot(1, 0.5);
  k.slot(2, 0.5);
  k.save(k.settings("rts", "COM4"));
  ASSERT_TRUE(k.svc.DVKPlay(1));
  ASSERT_TRUE(k.svc.DVKPlay(2));  // the end of the first plans a release
  k.hold(kPlaybackReleaseDelay);
  ASSERT_TRUE(k.fake->WaitUntil([&] { return k.pttClock->Waiting() == 0; }));
  EXPECT_FALSE(k.lines->Closed());
  EXPECT_TRUE(k.lines->Level("RTS"));
  k.svc.DVKStop();
  k.hold(kPlaybackReleaseDelay);
  ASSERT_TRUE(k.released());
  EXPECT_TRUE(k.lines->Closed());
  EXPECT_FALSE(k.lines->Level("RTS"));
}

TEST(PushToTalk, AMessageWithoutWorkingKeyingIsStillSent) {
  Keyer k;
  k.slot(2, 0.2);
  k.save(k.settings("rts", ""));
  ASSERT_TRUE(k.svc.DVKPlay(2));
  EXPECT_THAT(k.log.Lines(), Contains("dvk: PTT on failed: no PTT COM port configured"));
  EXPECT_TRUE(k.svc.GetDVKStatus().playing);
  k.svc.DVKStop();
  k.save(k.settings("none"));
  ASSERT_TRUE(k.svc.DVKPlay(2));
  k.svc.DVKStop();
  EXPECT_THAT(k.rig->Calls(), IsEmpty());
  EXPECT_EQ(k.pttClock->Waiting(), 0);  // no release planned
  EXPECT_TRUE(k.opened.empty());
}

TEST(PushToTalk, TheMicrophonePathKeysOnceAndAFailedStartLeavesTheRunningOneKeyed) {
  Keyer k;
  k.save(k.settings("cat"));
  ASSERT_TRUE(k.svc.AudioStartTX());
  EXPECT_TRUE(k.svc.AudioTXActive());
  EXPECT_EQ(k.svc.AudioStartTX().error().text, "TX audio already running");
  EXPECT_THAT(k.rig->Calls(), ElementsAre(true));  // neither keyed again nor released
  k.svc.AudioStopTX();
  EXPECT_THAT(k.rig->Calls(), ElementsAre(true, false));
  EXPECT_THAT(k.log.Lines(), Contains("audio: TX stopped"));

  // Transmit audio that ends by a failure lets go of the transmitter.
  k.fake->FailOpen("rig-out", "device busy");
  ASSERT_TRUE(k.svc.AudioStartTX());
  ASSERT_TRUE(k.fake->WaitUntil([&] { return k.rig->Calls().size() == 4; }));
  EXPECT_THAT(k.rig->Calls(), ElementsAre(true, false, true, false));
  EXPECT_FALSE(k.svc.AudioTXActive());
}

TEST(PushToTalk, MonitorAndLevelsNeedTheirDevicesAndApplyAtOnce) {
  Keyer k;
  AudioSettings s = k.settings("none");
  s.FromRadio = "";
  s.ToRadio = " ";
  k.save(s);
  EXPECT_EQ(k.svc.AudioStartMonitor().error().text,
            "no \"From radio\" capture device set — pick the rig's USB Audio CODEC in Settings → Audio");
  EXPECT_EQ(k.svc.AudioStartTX().error().text,
            "no \"To radio\" device set — pick the rig's USB Audio CODEC output in Settings → Audio");
  k.svc.AudioApplyLevels(0, 0);
  EXPECT_EQ(k.store->Get("audio.from_gain").value(), "100");  // as saved, untouched
  k.svc.AudioApplyLevels(150, 0);
  EXPECT_EQ(k.store->Get("audio.from_gain").value(), "150");
  EXPECT_EQ(k.store->Get("audio.mic_gain").value(), "100");
  k.givenMgr = nullptr;
  EXPECT_EQ(k.svc.AudioStartMonitor().error().text, "audio not initialized");
  EXPECT_EQ(k.svc.DVKPlay(1).error().text, "audio not initialized");
  EXPECT_FALSE(k.svc.AudioMonitorActive());
  k.givenStore = nullptr;
  k.svc.AudioApplyLevels(120, 120);  // nothing stored, nothing breaks
}

// ---- The QSO window from the page. ---------------------------------------------------

TEST(QSOAudio, PlayingTheExchangeOnTheAirKeepsItForTheContact) {
  Keyer k;
  AudioSettings s = k.settings("cat");
  s.QSORecord = true;
  s.ToRadio = "";
  k.save(s);
  EXPECT_FALSE(k.svc.QSOAudioManualReady());  // automatic recording is on
  EXPECT_EQ(k.svc.QSOAudioPlayOnAir().error().text, "stop the recording before playing it on the air");
  ASSERT_TRUE(k.svc.QSOAudioBegin());
  EXPECT_EQ(k.svc.QSOAudioPlayOnAir().error().text, "stop the recording before playing it on the air");
  ASSERT_TRUE(k.svc.QSOAudioStop());
  EXPECT_EQ(k.svc.QSOAudioPlayOnAir().error().text, "recording is empty");

  // The exchange: radio audio mixed into the window.
  ASSERT_TRUE(k.svc.QSOAudioResume());
  auto rec = k.svc.recorder();
  k.fake->QueuePCM("rig-in", audio::Bytes(3200, 3));
  ASSERT_TRUE(k.fake->WaitUntil([&] {
    k.recClock->Advance(audio::kMixerPeriod);
    auto held = rec->PeekQSO();
    return held && held->size() == 3200;
  }));
  ASSERT_TRUE(k.svc.QSOAudioStop());
  EXPECT_EQ(k.svc.QSOAudioPlayOnAir().error().text,
            "Settings → Audio → \"To Radio (TX out)\" is empty — that is the output that feeds the transmitter "
            "(the recording mic has nothing to do with playing back)");
  EXPECT_THAT(k.rig->Calls(), IsEmpty());

  s.ToRadio = "rig-out";
  k.save(s);  // the devices of the run are unchanged: the window stays
  ASSERT_TRUE(k.svc.QSOAudioPlayOnAir());
  EXPECT_THAT(k.log.Lines(), Contains("qso-rec: playing the recording on the air (3200 bytes)"));
  EXPECT_EQ(audio::readWAV((k.tmp / "qso_playback.wav").string()).value().dataLength, 3200u);
  EXPECT_THAT(k.rig->Calls(), ElementsAre(true));
  EXPECT_TRUE(rec->Paused());
  EXPECT_EQ(rec->PeekQSO().value().size(), 3200u);  // still filed with the contact
  k.svc.DVKStop();
  k.hold(120ms);
  ASSERT_TRUE(k.fake->WaitUntil([&] { return k.rig->Calls().size() == 2; }));

  // Method "none": played, nothing keyed, nothing left to release.
  s.PTTMethod = "none";
  k.save(s);
  ASSERT_TRUE(k.svc.QSOAudioPlayOnAir());
  k.svc.DVKStop();
  EXPECT_EQ(k.rig->Calls().size(), 2u);
  EXPECT_EQ(k.pttClock->Waiting(), 0);
}

TEST(QSOAudio, OnDemandRecordingStartsWithoutPreRollAndEndsWithTheContact) {
  Keyer k;
  AudioSettings s = k.settings("none");
  s.FromRadio = " ";
  k.save(s);
  EXPECT_FALSE(k.svc.QSOAudioManualReady());
  EXPECT_FALSE(k.svc.QSOAudioManualStart());
  s.FromRadio = "rig-in";
  k.save(s);
  EXPECT_TRUE(k.svc.QSOAudioManualReady());
  ASSERT_TRUE(k.svc.QSOAudioManualStart());
  EXPECT_TRUE(k.svc.qsoRecManual());
  EXPECT_THAT(k.log.Lines(), Contains("qso-rec: manual recording started by the operator"));

  // Cancelled: discarded, said so, and the devices let go.
  k.svc.QSOAudioCancel();
  EXPECT_THAT(k.log.Lines(), Contains("qso-rec: in-progress recording discarded (callsign cleared)"));
  EXPECT_THAT(k.log.Lines(), Contains("qso-rec: manual recording finished — sound devices released"));
  EXPECT_FALSE(k.svc.recorder()->Running());
  EXPECT_FALSE(k.svc.qsoRecManual());

  // Without a window a cancel says nothing but still ends the run.
  ASSERT_TRUE(k.svc.QSOAudioManualStart());
  k.svc.recorder()->DiscardQSO();
  k.log.Take();
  k.svc.QSOAudioCancel();
  EXPECT_THAT(k.log.Lines(), ElementsAre("qso-rec: manual recording finished — sound devices released"));

  // Logged with no window: nothing filed, and the on-demand run ends.
  ASSERT_TRUE(k.svc.QSOAudioManualStart());
  k.svc.recorder()->DiscardQSO();
  qso::QSO q;
  q.callsign = "K1ABC";
  q.mode = "SSB";
  k.svc.saveQSORecording(q);
  EXPECT_FALSE(k.svc.recorder()->Running());

  // With automatic recording running, on demand only opens a window.
  s.QSORecord = true;
  k.save(s);
  k.svc.recorder()->DiscardQSO();
  ASSERT_TRUE(k.svc.QSOAudioManualStart());
  EXPECT_FALSE(k.svc.qsoRecManual());

  // A restart with automatic recording off stops even an on-demand run,
  // and a stale on-demand flag never outlives it.
  s.QSORecord = false;
  k.save(s);
  ASSERT_TRUE(k.svc.QSOAudioManualStart());
  k.svc.RestartQSORecorder();
  EXPECT_FALSE(k.svc.recorder()->Running());
  EXPECT_FALSE(k.svc.qsoRecManual());
}

}  // namespace
}  // namespace karvex::audiosvc
