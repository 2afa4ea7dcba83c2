// The audio service over a real settings database and a SQLite logbook, its
// recorder on fake sound devices with a clock the test moves: the settings
// operations, automatic recording following the settings, and the recording
// filed with each logged contact.
#include "audio/service/service.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine/fake.h"
#include "audio/engine/wav.h"
#include "core/db/db.h"
#include "core/db/migrate.h"
#include "logbook/qso/testdata.h"
#include "testsupport/fsize_limit.h"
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

// FakeMail stands for the e-mail subsystem: it records what it was asked
// and refuses when told to.
class FakeMail : public RecordingMail {
 public:
  explicit FakeMail(fs::path dir) : dir_(std::move(dir)) {}
  bool autoSend() override { return auto_; }
  Status sendRecordingEmail(const std::string& path, const qso::QSO& q) override {
    std::lock_guard lock(mu_);
    sent.push_back(path + " -> " + q.email);
    if (refuse) return Fail("535 authentication failed");
    return {};
  }
  void markRecordingSent(std::int64_t id) override {
    std::lock_guard lock(mu_);
    marked.push_back(id);
  }
  std::string qsoRecDir() override {
    fs::create_directories(dir_);
    return dir_.string();
  }
  bool auto_ = false;
  bool refuse = false;
  std::mutex mu_;
  std::vector<std::string> sent;
  std::vector<std::int64_t> marked;

 private:
  fs::path dir_;
};

struct Station {
  testing::TempDir tmp;
  std::shared_ptr<db::DB> settingsDB = *db::Open((tmp / "settings.db").string());
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(settingsDB);
  std::shared_ptr<db::DB> logbookDB = *db::Open((tmp / "logbook.db").string());
  std::shared_ptr<qso::Repo> repo = std::make_shared<qso::Repo>(logbookDB);
  std::shared_ptr<settings::Store> givenStore = store;
  std::shared_ptr<audio::FakeAudio> fake = std::make_shared<audio::FakeAudio>();
  std::shared_ptr<audio::FakeClock> clock = std::make_shared<audio::FakeClock>(false);
  std::shared_ptr<FakeMail> mail = std::make_shared<FakeMail>(tmp / "Recordings");
  std::shared_ptr<dialogs::QueueDialogs> dialogs = std::make_shared<dialogs::QueueDialogs>();
  bool window = true;
  testing::LogLines lines, toasts;
  std::chrono::system_clock::time_point filedAt = std::chrono::sys_days{std::chrono::year{2024} / 3 / 9} + 23h + 59min + 30s;
  Service svc{Service::Deps{
      .settings = [this] { return givenStore; },
      .logbook = [this] { return repo; },
      .manager = {},
      .mail = mail,
      .emit =
          [this](const std::string& name, const nlohmann::json& payload) {
            if (name == "toast") toasts.Add(payload.get<std::string>());
          },
      .log = [this](const std::string& line) { lines.Add(line); },
      .spawn = {},  // the filing runs on the logging thread: its outcome is there when the call returns
      .windowOpen = [this] { return window; },
      .dialogs = [this] { return dialogs; },
      .engine = std::make_shared<audio::Engine>(fake, std::make_shared<audio::FakeClock>()),
      .recorderClock = clock,
      .now = [this] { return filedAt; },
  }};

  Station() {
    EXPECT_TRUE(db::Migrate(*settingsDB, {}));
    store->SetProfile(1);
    fake->AddEndpoint(Dir::Capture, "mic", "Desk Mic", true);
    fake->AddEndpoint(Dir::Capture, "rig-in", "Radio In");
    fake->AddEndpoint(Dir::Render, "spk", "Speakers", true);
  }
  ~Station() {
    svc.Stop();
    logbookDB->Close();
    settingsDB->Close();
  }

  AudioSettings recording(std::int64_t preroll = 8) {
    AudioSettings s;
    s.FromRadio = "rig-in";
    s.QSORecord = true;
    s.PrerollSeconds = preroll;
    return s;
  }
  // record puts `samples` of radio audio into an open window and waits
  // until the window holds them all.
  audio::Samples record(std::size_t samples) {
    auto rec = svc.recorder();
    audio::Samples audio(samples);
    for (std::size_t i = 0; i < samples; ++i) audio[i] = static_cast<std::int16_t>(i * 7 % 20000);
    rec->BeginQSO();
    fake->QueuePCM("rig-in", audio::int16ToBytes(audio));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto held = rec->PeekQSO();
      if (held && held->size() >= samples * 2) break;
      clock->Advance(audio::kMixerPeriod);
      std::this_thread::sleep_for(1ms);
    }
    return audio;
  }
  qso::QSO logged(std::string call, std::string mode, std::string email = "") {
    qso::QSO q;
    q.callsign = std::move(call);
    q.qso_date = qso::testdata::At(2024, 3, 9, 12, 0, 0);
    q.band = "20m";
    q.mode = std::move(mode);
    q.email = std::move(email);
    q.id = repo->Add(q).value();
    return q;
  }
  std::string extraInDB(std::int64_t id, const std::string& key) {
    auto q = repo->GetByID(id);
    if (!q || !q->extras) return "";
    auto it = q->extras->find(key);
    return it == q->extras->end() ? "" : it->second;
  }
};

// ---- Names and modes. ----------------------------------------------------------

TEST(RecordingNames, EachPartIsSanitisedAndTheTimeIsTheFilingTimeInUTC) {
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s;
  struct Case {
    const char* call;
    const char* band;
    const char* mode;
    const char* format;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {"dl1abc", "20m", "usb", "wav", "DL1ABC_20M_USB_20260102_030405.wav"},
           {"EA8/DL1ABC/P", "40m", "SSB", "mp3", "EA8_DL1ABC_P_40M_SSB_20260102_030405.mp3"},
           {"   ", "20m", "USB", "MP3", "QSO_20M_USB_20260102_030405.wav"},
           {"K1ABC", " ", "", "wav", "K1ABC_20260102_030405.wav"},
           {"a\"b*c:d<e>f?g\\h|i j", "", "AM", "wav", "A_B_C_D_E_F_G_H_I_J_AM_20260102_030405.wav"},
           {"W1AW\r\n../x", "", "", "wav", "W1AW__.._X_20260102_030405.wav"},
           {"DL\xC3\xA4" "1", "", "", "wav", "DL__1_20260102_030405.wav"},
           {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "", "", "wav", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345_20260102_030405.wav"},
       }) {
    qso::QSO q;
    q.callsign = c.call;
    q.band = c.band;
    q.mode = c.mode;
    EXPECT_EQ(recordingFileName(q, c.format, at), c.want) << c.call;
  }
}

TEST(RecordingNames, OnlyTheVoiceAndCWModesAreRecorded) {
  for (const char* m : {"AM", "cw", " dv ", "FM", "LSB", "ssb", "USB"}) EXPECT_TRUE(recordableMode(m)) << m;
  for (const char* m : {"FT8", "RTTY", "", "USB-D", "DIGITALVOICE"}) EXPECT_FALSE(recordableMode(m)) << m;
}

// ---- Settings operations. ----------------------------------------------------------

TEST(AudioService, WithoutAStoreTheSettingsAreTheDefaultsAndSavingFails) {
  Station st;
  st.givenStore = nullptr;
  auto [s, err] = st.svc.GetAudioSettings();
  EXPECT_TRUE(err);
  EXPECT_EQ(s, AudioSettings{});
  EXPECT_EQ(st.svc.SaveAudioSettings(s).error().text, "db not initialized");

  bridge::OperationTable table;
  st.svc.RegisterOperations(table);
  auto inputs = table.Call("ListAudioInputDevices", nlohmann::json::array());
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->dump(),
            R"([{"default":true,"id":"mic","name":"Desk Mic"},{"default":false,"id":"rig-in","name":"Radio In"}])");
  EXPECT_FALSE(table.Call("SaveAudioSettings", nlohmann::json::array()));
}

TEST(AudioService, TheFolderDialogOpensAtTheNearestExistingFolder) {
  Station st;
  st.window = false;
  EXPECT_EQ(st.svc.PickAudioFolder().error().text, "no app context");
  st.window = true;
  ASSERT_TRUE(st.store->Set("audio.qso_dir", "  " + (st.tmp / "gone" / "deeper").string() + " "));
  st.dialogs->Push(std::string("/chosen"));
  EXPECT_EQ(st.svc.PickAudioFolder().value(), "/chosen");
  auto asked = st.dialogs->AskedSoFar();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].options.title, "Pick a folder for QSO recordings");
  EXPECT_EQ(asked[0].options.start_folder, st.tmp.path().string());
  EXPECT_EQ(st.store->Get("audio.qso_dir").value(), "  " + (st.tmp / "gone" / "deeper").string() + " ");
}

TEST(AudioService, AutomaticRecordingRestartsOnlyWhenItsDevicesOrPreRollChange) {
  Station st;
  st.svc.Start();
  auto rec = st.svc.recorder();
  EXPECT_FALSE(rec->Running());  // off by default

  AudioSettings s = st.recording();
  ASSERT_TRUE(st.svc.SaveAudioSettings(s));
  EXPECT_TRUE(rec->Running());
  EXPECT_THAT(st.lines.Lines(), Contains("qso-rec: running (preroll 8s, mix=false, gains rx=1.00 mic=1.00)"));
  auto audio = st.record(3200);

  // Levels and everything else: the run, its window and its audio stay.
  s.FromGain = 150;
  s.Format = "mp3";
  s.ToRadio = "spk";
  ASSERT_TRUE(st.svc.SaveAudioSettings(s));
  EXPECT_TRUE(rec->Active());
  EXPECT_EQ(audio::bytesToInt16(rec->PeekQSO().value()), audio);
  EXPECT_THAT(st.lines.Lines(), Contains("qso-rec: settings applied to the running recorder (gains rx=1.50 mic=1.00)"));
  // A profile switch to the same devices is the same call.
  st.svc.startQSORecorderIfEnabled();
  EXPECT_TRUE(rec->Active());

  // A new pre-roll, microphone or radio input starts a new run.
  s.PrerollSeconds = 20;
  ASSERT_TRUE(st.svc.SaveAudioSettings(s));
  EXPECT_TRUE(rec->Running());
  EXPECT_FALSE(rec->Active());
  s.RecordingDevice = "mic";
  ASSERT_TRUE(st.svc.SaveAudioSettings(s));
  EXPECT_THAT(st.lines.Lines(), Contains("qso-rec: running (preroll 20s, mix=true, gains rx=1.50 mic=1.00)"));

  // Off stops it; a stopped recorder is started anew on the next save.
  s.QSORecord = false;
  ASSERT_TRUE(st.svc.SaveAudioSettings(s));
  EXPECT_FALSE(rec->Running());
  rec->Start("rig-in", "", 8);  // a run started by hand is not automatic recording
  s.QSORecord = true;
  s.RecordingDevice = "";
  s.PrerollSeconds = 8;
  ASSERT_TRUE(st.svc.SaveAudioSettings(s));
  EXPECT_THAT(st.lines.Take(), Contains("qso-rec: running (preroll 8s, mix=false, gains rx=1.50 mic=1.00)"));
}

// ---- Filing. ----------------------------------------------------------------------

TEST(AudioService, ALoggedVoiceContactIsFiledLinkedAndKeptInTheRecord) {
  for (const std::string format : {"wav", "mp3"}) {
    SCOPED_TRACE(format);
    Station st;
    st.svc.Start();
    AudioSettings s = st.recording();
    s.Format = format;
    ASSERT_TRUE(st.svc.SaveAudioSettings(s));
    auto audio = st.record(4800);
    qso::QSO q = st.logged("ea8/dl1abc", "USB");
    st.svc.saveQSORecording(q);

    const std::string name = "EA8_DL1ABC_20M_USB_20240309_235930." + format;
    const fs::path path = st.tmp / "Recordings" / name;
    ASSERT_TRUE(q.extras);
    EXPECT_EQ(q.extras->at("APP_KARVEX_RECORDING"), name);
    EXPECT_EQ(st.extraInDB(q.id, "APP_KARVEX_RECORDING"), name);
    EXPECT_THAT(st.lines.Lines(), Contains("qso-rec: saved " + path.string()));
    ASSERT_TRUE(fs::exists(path));
    if (format == "wav") {
      EXPECT_EQ(audio::bytesToInt16(audio::readWAV(path.string()).value().pcm()), audio);
    } else {
      // Encoded while it was recorded, it is the file of the whole encoded
      // at once.
      auto whole = audio::encodeMP3(audio::mp3Input(audio::int16ToBytes(audio)));
      ASSERT_TRUE(whole);
      const std::string file = testing::ReadFile(path);
      EXPECT_TRUE(std::equal(file.begin(), file.end(), whole->begin(), whole->end(),
                             [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    }
    EXPECT_FALSE(st.svc.recorder()->Active());  // the window was taken
    EXPECT_THAT(st.toasts.Lines(), IsEmpty());  // no mail asked for
  }
}

TEST(AudioService, NothingIsFiledWithoutAWindowOrForAModeWithoutVoice) {
  Station st;
  st.svc.Start();
  {
    // Recording off: a contact is no news.
    AudioSettings off = st.recording();
    off.QSORecord = false;
    ASSERT_TRUE(st.svc.SaveAudioSettings(off));
    qso::QSO q = st.logged("K1ABC", "SSB");
    st.lines.Take();
    st.svc.saveQSORecording(q);
    EXPECT_THAT(st.lines.Take(), IsEmpty());
  }
  ASSERT_TRUE(st.svc.SaveAudioSettings(st.recording()));
  qso::QSO none = st.logged("K1ABC", "SSB");
  st.svc.saveQSORecording(none);
  EXPECT_THAT(st.lines.Lines(), Contains("qso-rec: nothing saved for K1ABC — no recording was running at log time"));

  st.record(1600);
  qso::QSO ft8 = st.logged("K1ABC", "FT8");
  st.svc.saveQSORecording(ft8);
  EXPECT_THAT(st.lines.Lines(),
              Contains("qso-rec: nothing saved for K1ABC — mode \"FT8\" carries no audio worth keeping"));
  EXPECT_FALSE(st.svc.recorder()->Active());
  EXPECT_FALSE(ft8.extras);
  EXPECT_FALSE(fs::exists(st.tmp / "Recordings") && !fs::is_empty(st.tmp / "Recordings"));

  // An open window that holds nothing is closed, and no file is made.
  st.svc.recorder()->BeginQSO();
  st.svc.recorder()->ResetQSOClock();
  qso::QSO empty = st.logged("K1ABC", "SSB");
  st.svc.saveQSORecording(empty);
  EXPECT_THAT(st.lines.Lines(), Contains("qso-rec: snapshot failed: recording was empty"));
  EXPECT_FALSE(empty.extras);
}

// After the radio input fails, contacts are filed with no recording rather
// than with the audio left from before the failure, and a save of the
// settings (the same record) starts the recorder again from its devices.
TEST(AudioService, AContactLoggedWhileTheCaptureIsDeadGetsNoRecordingAndASaveRestarts) {
  Station st;
  st.svc.Start();
  const AudioSettings s = st.recording(2);
  ASSERT_TRUE(st.svc.SaveAudioSettings(s));
  auto rec = st.svc.recorder();
  st.record(3200);
  rec->DiscardQSO();

  st.fake->FailWhenDry("rig-in", "No such device");
  ASSERT_TRUE(st.fake->WaitUntil([&] { return !rec->Capture().capturing; }));
  for (const char* call : {"K1ABC", "W2XYZ"}) {
    rec->BeginQSO();
    qso::QSO q = st.logged(call, "USB");
    st.svc.saveQSORecording(q);
    EXPECT_THAT(st.lines.Lines(), Contains(fmt::format(
                                      "qso-rec: nothing saved for {} — capture from \"Radio In\" failed: No such device", call)));
    EXPECT_EQ(st.extraInDB(q.id, "APP_KARVEX_RECORDING"), "");
  }
  EXPECT_FALSE(fs::exists(st.tmp / "Recordings") && !fs::is_empty(st.tmp / "Recordings"));

  st.fake->FailWhenDry("rig-in", "");
  const int opened = st.fake->Opened(Dir::Capture);
  ASSERT_TRUE(st.svc.SaveAudioSettings(s));
  EXPECT_THAT(st.lines.Lines(),
              Contains("qso-rec: restarting the recorder — capture from \"Radio In\" failed: No such device"));
  EXPECT_TRUE(rec->Capture().capturing);
  ASSERT_TRUE(st.fake->WaitUntil([&] { return st.fake->Opened(Dir::Capture) > opened; }));
  st.record(1600);
  qso::QSO q = st.logged("N3DEF", "USB");
  st.svc.saveQSORecording(q);
  EXPECT_NE(st.extraInDB(q.id, "APP_KARVEX_RECORDING"), "");
}

TEST(AudioService, AFullDiskLosesTheFileButNeverTheContact) {
  Station st;
  st.svc.Start();
  ASSERT_TRUE(st.svc.SaveAudioSettings(st.recording()));
  st.record(32000);  // 64 kB of audio
  qso::QSO q = st.logged("DL1ABC", "SSB");
  {
    testing::FileSizeLimit limit(16 * 1024);
    st.svc.saveQSORecording(q);
  }
  EXPECT_EQ(st.lines.CountContaining("qso-rec: save failed: "), 1) << ::testing::PrintToString(st.lines.Lines());
  EXPECT_EQ(st.extraInDB(q.id, "APP_KARVEX_RECORDING"), "");
  // No file and no half-written rest in the folder.
  EXPECT_TRUE(fs::is_empty(st.tmp / "Recordings"));
  auto kept = st.repo->GetByID(q.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->callsign, "DL1ABC");
  EXPECT_EQ(kept->mode, "SSB");
}

TEST(AudioService, AutoSendMailsTheRecordingOrSaysWhyNot) {
  struct Case {
    const char* email;
    bool refuse;
    const char* toast;
    bool marked;
  };
  for (const auto& c : std::vector<Case>{{"", false, "Recording saved — no e-mail for DL1ABC, not sent", false},
                                         {" dl1abc@example.org ", true, "Recording e-mail to DL1ABC failed", false},
                                         {"dl1abc@example.org", false, "Recording e-mailed to DL1ABC", true}}) {
    SCOPED_TRACE(c.toast);
    Station st;
    st.mail->auto_ = true;
    st.mail->refuse = c.refuse;
    st.svc.Start();
    ASSERT_TRUE(st.svc.SaveAudioSettings(st.recording()));
    st.record(1600);
    qso::QSO q = st.logged("DL1ABC", "LSB", c.email);
    st.svc.saveQSORecording(q);
    EXPECT_THAT(st.toasts.Lines(), ElementsAre(c.toast));
    EXPECT_EQ(st.mail->marked.size(), c.marked ? 1u : 0u);
    if (*c.email == 0) {
      EXPECT_THAT(st.lines.Lines(), Contains("qso-rec: DL1ABC not e-mailed — no recipient address known"));
      EXPECT_THAT(st.mail->sent, IsEmpty());
    } else {
      ASSERT_EQ(st.mail->sent.size(), 1u);
      EXPECT_THAT(st.mail->sent[0], HasSubstr("DL1ABC_20M_LSB_20240309_235930.wav -> "));
    }
    // Mailed or not, the recording is filed and linked.
    EXPECT_EQ(st.extraInDB(q.id, "APP_KARVEX_RECORDING"), "DL1ABC_20M_LSB_20240309_235930.wav");
  }
}

}  // namespace
}  // namespace karvex::audiosvc
