// The audio engine joined to the program: its hooks point at the application
// log and the page's "toast", its manager is made at start-up, rig
// control's receive monitor plays on the listening device of the settings,
// and a contact logged from the page is recorded from the radio input (an
// ALSA device reading a file) and mailed to a real SMTP sink.
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/chrono.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/apptest.h"
#include "audio/engine/codec.h"
#include "audio/engine/log.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace fs = std::filesystem;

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

TEST(AudioInTheProgram, TheVoiceKeyerAndTheQSOWindowAnswerThePage) {
  apptest::RunningApp r;
  r.start();
  Json slots = r.call("GetDVKMessages");
  ASSERT_EQ(slots.size(), 6u);
  EXPECT_EQ(slots[5].dump(), R"({"duration_sec":0.0,"has_audio":false,"label":"","slot":6})");
  EXPECT_TRUE(fs::is_directory(r.tmp / "data" / "dvk"));
  EXPECT_EQ(r.callError("DVKPlay", Json::array({2})), "no recording in slot 2");
  EXPECT_EQ(r.callError("TestPTT", Json::array({r.call("GetAudioSettings")})),
            "PTT method is None (VOX) — pick CAT, RTS or DTR first");
  Json cat = r.call("GetAudioSettings");
  cat["ptt_method"] = "cat";
  EXPECT_FALSE(r.callError("TestPTT", Json::array({cat})).empty());  // no radio connected
  EXPECT_EQ(r.call("GetDVKStatus").dump(), R"({"playing":false,"rec_slot":0,"recording":false})");
  // Automatic recording is off: no window, and no on-demand recording
  // without a radio input.
  EXPECT_FALSE(r.call("QSOAudioBegin").get<bool>());
  EXPECT_FALSE(r.call("QSOAudioManualReady").get<bool>());
  EXPECT_FALSE(r.call("QSOAudioManualStart").get<bool>());
  EXPECT_EQ(r.callError("QSOAudioPlayOnAir"), "stop the recording before playing it on the air");
  r.app->catService->Stop();
  r.app->tasks.Drain();
}

// CardSpy keeps each logged contact as the follow-up work of the logging
// path hands it to the QSL cards.
struct CardSpy : QSLCards {
  std::mutex mu;
  std::vector<qso::QSO> seen;
  void maybeAutoSendEQSL(const qso::QSO& stored) override {
    std::lock_guard lock(mu);
    seen.push_back(stored);
  }
};

TEST(AudioInTheProgram, AContactLoggedFromThePageIsRecordedFromTheRadioInputAndMailed) {
  karvex::testing::SmtpSink sink;
  KARVEX_REQUIRE_PEER(sink.ok(), "SMTP sink: " + sink.error());
  apptest::RunningApp r;
  // The radio input: an ALSA device that reads a tone from a file. ALSA
  // reads its configuration from the home folder once per process.
  const fs::path home = r.tmp / "home";
  fs::create_directories(home);
  std::vector<std::int16_t> tone(32000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 700 * static_cast<double>(i) / 16000));
  }
  auto pcm = audio::int16ToBytes(tone);
  karvex::testing::WriteFile(home / "in.raw", std::string(pcm.begin(), pcm.end()));
  karvex::testing::WriteFile(home / ".asoundrc",
                             "pcm.!default { type plug slave.pcm \"karvex_null\" }\n"
                             "pcm.karvex_null { type null }\n"
                             "pcm.karvex_in { type file slave.pcm \"karvex_null\" file \"/dev/null\" infile \"" +
                                 (home / "in.raw").string() + "\" format \"raw\" }\n");
  setenv("HOME", home.c_str(), 1);

  r.start();
  r.app->httpCaFile = sink.CaFile();
  auto cards = std::make_shared<CardSpy>();
  r.app->hooks.qslCards = cards;
  std::mutex mu;
  std::vector<std::string> toasts;
  r.app->events.Attach([&](const std::string& name, const Json& payload) {
    std::lock_guard lock(mu);
    if (name == "toast") toasts.push_back(payload.get<std::string>());
  });

  Json inputs = r.call("ListAudioInputDevices");
  std::string radio;
  for (const auto& d : inputs) {
    if (d["name"] == "karvex_in") radio = d["id"];
  }
  KARVEX_REQUIRE_PEER(!radio.empty(), "the ALSA capture device of the test configuration");

  Json mail = r.call("GetEmailSettings");
  mail["enabled"] = true;
  mail["auto_send"] = true;
  mail["smtp_host"] = "127.0.0.1";
  mail["smtp_port"] = sink.port("starttls");
  mail["smtp_user"] = "w1aw@example.org";
  mail["smtp_password"] = karvex::testing::SmtpSink::kPassword;
  mail["from"] = "w1aw@example.org";
  r.call("SaveEmailSettings", Json::array({mail}));
  Json audio = r.call("GetAudioSettings");
  audio["from_radio"] = radio;
  audio["qso_record"] = true;
  audio["preroll_seconds"] = 1;
  r.call("SaveAudioSettings", Json::array({audio}));
  auto rec = r.app->audioSvc->recorder();
  ASSERT_TRUE(rec->Running());

  // The window opens when the callsign is typed and holds the tone.
  rec->BeginQSO();
  ASSERT_TRUE(karvex::testing::WaitUntil([&] {
    auto held = rec->PeekQSO();
    return held && held->size() >= pcm.size();
  }));
  apptest::LogTail log;
  Json id = r.call("AddQSO", Json::array({Json{{"callsign", "DL1ABC"},
                                               {"qso_date", "2024-05-01T10:00:00Z"},
                                               {"band", "20m"},
                                               {"mode", "USB"},
                                               {"email", "dl1abc@example.org"}}}));
  ASSERT_TRUE(id.is_number()) << id.dump();
  r.app->tasks.Drain();

  auto stored = r.app->openLogbook->qso.load()->GetByID(id.get<std::int64_t>());
  ASSERT_TRUE(stored && stored->extras);
  const std::string name = stored->extras->at("APP_KARVEX_RECORDING");
  EXPECT_THAT(name, ::testing::MatchesRegex("DL1ABC_20M_USB_[0-9]{8}_[0-9]{6}\\.wav"));
  const fs::path file = r.tmp / "data" / "Recordings" / name;
  ASSERT_TRUE(fs::exists(file));
  EXPECT_GE(fs::file_size(file), 44 + pcm.size());
  EXPECT_THAT(log.Lines(), Contains("qso-rec: saved " + file.string()));

  // The follow-up work got the record with its recording.
  {
    std::lock_guard lock(cards->mu);
    ASSERT_EQ(cards->seen.size(), 1u);
    ASSERT_TRUE(cards->seen[0].extras);
    EXPECT_EQ(cards->seen[0].extras->at("APP_KARVEX_RECORDING"), name);
  }

  // Mailed, and the day of the mail noted.
  auto mails = sink.Messages("starttls");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_THAT(mails[0]["rcpt_tos"].dump(), HasSubstr("dl1abc@example.org"));
  EXPECT_EQ(mails[0]["attachments"][0]["name"], name);
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  auto after = r.app->openLogbook->qso.load()->GetByID(id.get<std::int64_t>());
  EXPECT_EQ(after->extras->at("APP_KARVEX_RECORDING_SENT"),
            fmt::format("{:%Y-%m-%d}", std::chrono::sys_days(today)));
  {
    std::lock_guard lock(mu);
    EXPECT_THAT(toasts, Contains("Recording e-mailed to DL1ABC"));
  }
  EXPECT_FALSE(rec->Active());

  r.app->catService->Stop();
  r.app->tasks.Drain();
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
