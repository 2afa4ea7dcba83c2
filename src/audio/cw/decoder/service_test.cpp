// The decoder service over a real settings database and the fake sound
// system: starting and stopping runs, the events of a run on generated CW,
// capture failures, the operator's pitch, and the pitch followed from a
// FlexRadio (the real driver on a scripted radio).
#include "audio/cw/decoder/service.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine/codec.h"
#include "audio/engine/fake.h"
#include "rig/cat/flex/flex.h"
#include "core/db/db.h"
#include "platform/audio/audio_system.h"
#include "testsupport/cw_signal.h"
#include "testsupport/fake_flex.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::cw {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using karvex::testing::WaitUntil;
using Dir = audio::FakeAudio::Dir;

constexpr const char* kRadio = "ALSA:from_radio";

std::vector<std::uint8_t> pcm(const std::vector<std::int16_t>& samples) { return audio::int16ToBytes(samples); }

struct Decoding {
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  std::shared_ptr<audio::FakeAudio> sound = std::make_shared<audio::FakeAudio>();
  karvex::testing::LogLines log;
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  std::function<std::pair<cat::FlexTXState, bool>()> flexState;
  std::unique_ptr<Service> svc;
  bridge::OperationTable table;

  explicit Decoding(bool withDevice = true) {
    store->SetProfile(1);
    sound->AddEndpoint(Dir::Capture, kRadio, "from_radio", false);
    sound->AddEndpoint(Dir::Capture, "ALSA:default", "default", true);
    if (withDevice) {
      EXPECT_TRUE(store->Set("audio.from_radio", kRadio));
    }
    svc = std::make_unique<Service>(Service::Deps{
        .settings = [this] { return store; },
        .emit =
            [this](const std::string& name, const Json& payload) {
              std::lock_guard lock(mu);
              events.emplace_back(name, payload);
            },
        .log = [this](const std::string& l) { log.Add(l); },
        .flexState = [this]() -> std::pair<cat::FlexTXState, bool> {
          if (flexState) return flexState();
          return {{}, false};
        },
        .engine = std::make_shared<audio::Engine>(sound, audio::RealClock()),
    });
    svc->RegisterOperations(table);
  }
  ~Decoding() {
    svc.reset();
    handle->Close();
  }

  std::vector<Json> payloads(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& [n, p] : events) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  std::string text() {
    std::string s;
    for (const auto& p : payloads("cw:text")) s += p.get<std::string>();
    return s;
  }
  // lastPitch: the pitch of the newest status, -1 before the first.
  int lastPitch() {
    auto st = payloads("cw:status");
    return st.empty() ? -1 : st.back()["pitch"].get<int>();
  }
};

// Feeder plays a capture device in real time, roughly: 20 ms of silence
// every 20 ms, for as long as it lives.
class Feeder {
 public:
  Feeder(audio::FakeAudio& sound, std::string id)
      : thread_([&sound, id](std::stop_token stop) {
          const auto silence = pcm(std::vector<std::int16_t>(320, 0));
          while (!stop.stop_requested()) {
            if (sound.Pending(id) < 5) sound.QueuePCM(id, silence);
            std::this_thread::sleep_for(20ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

TEST(CWServiceTest, StartingNeedsTheFromRadioDevice) {
  Decoding d(false);
  auto st = d.svc->StartCWDecoder();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "no RX audio device configured (set \"From radio\" in Audio settings)");
  EXPECT_FALSE(d.svc->CWDecoderRunning());
  EXPECT_EQ(d.sound->Opened(Dir::Capture), 0);
  // Through the page's table the same text rejects the call.
  auto reply = d.table.Call("StartCWDecoder", Json::array());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), st.error().text);
}

TEST(CWServiceTest, TwoStartsGiveOneRunAndAStopEndsIt) {
  Decoding d;
  // A stop with nothing running does nothing.
  d.svc->StopCWDecoder();
  EXPECT_FALSE(d.svc->CWDecoderRunning());

  ASSERT_TRUE(d.svc->StartCWDecoder());
  ASSERT_TRUE(d.svc->StartCWDecoder());
  EXPECT_TRUE(d.svc->CWDecoderRunning());
  ASSERT_TRUE(d.sound->WaitUntil([&] { return d.sound->Captures(kRadio) == 1; }));
  EXPECT_EQ(d.sound->Opened(Dir::Capture), 1);
  EXPECT_EQ(d.table.Call("CWDecoderRunning", Json::array()).value(), true);

  d.svc->StopCWDecoder();
  EXPECT_FALSE(d.svc->CWDecoderRunning());
  ASSERT_TRUE(d.sound->WaitUntil([&] { return d.sound->Open(Dir::Capture) == 0; }));
  EXPECT_THAT(d.payloads("cw:error"), ::testing::IsEmpty());

  // A new start is a new run on a new decoder.
  ASSERT_TRUE(d.svc->StartCWDecoder());
  ASSERT_TRUE(d.sound->WaitUntil([&] { return d.sound->Opened(Dir::Capture) == 2; }));
}

TEST(CWServiceTest, GeneratedCWArrivesAsTextInOrderWithAStatusEvery100ms) {
  Decoding d;
  karvex::testing::CWSignal sig{.text = "CQ DE K1ABC K", .wpm = 22, .snrDB = 20, .tailMs = 600};
  auto audio = karvex::testing::SynthesizeCW(sig).samples;
  ASSERT_TRUE(d.svc->StartCWDecoder());
  // In 10 ms packets, as a device delivers them.
  for (std::size_t i = 0; i < audio.size(); i += 160) {
    std::vector<std::int16_t> part(audio.begin() + static_cast<std::ptrdiff_t>(i),
                                   audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 160)));
    d.sound->QueuePCM(kRadio, pcm(part));
  }
  // One hop once 320 samples are in, then one per 80; a status per 20 hops.
  const std::size_t statuses = ((audio.size() - 320) / 80 + 1) / 20;
  ASSERT_TRUE(WaitUntil([&] { return d.payloads("cw:status").size() == statuses; }))
      << d.payloads("cw:status").size() << " of " << statuses;
  EXPECT_EQ(d.text(), "CQ DE K1ABC K ");
  for (const auto& p : d.payloads("cw:text")) EXPECT_EQ(p.get<std::string>().size(), 1u);
  const Json last = d.payloads("cw:status").back();
  // Locked on 700 Hz or a neighbour in the bank; the speed learnt from the
  // signal (its dits are 54.5 ms).
  EXPECT_NEAR(last["pitch"].get<int>(), 700, 30);
  EXPECT_NEAR(last["wpm"].get<int>(), 22, 2);
  EXPECT_TRUE(last.contains("level"));
  EXPECT_TRUE(last.contains("active"));
  d.svc->StopCWDecoder();
}

TEST(CWServiceTest, AFailedCaptureIsToldAndEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void(audio::FakeAudio&)> fault;
    const char* message;
  };
  for (const Case& c : {
           Case{"the device does not open", [](audio::FakeAudio& s) { s.FailOpen(kRadio, "device busy"); },
                "initialize capture: device busy"},
           Case{"the device goes away while running",
                [](audio::FakeAudio& s) {
                  s.QueuePCM(kRadio, pcm(std::vector<std::int16_t>(16000, 0)));
                  s.FailWhenDry(kRadio, "device unplugged");
                },
                "device unplugged"},
       }) {
    SCOPED_TRACE(c.name);
    Decoding d;
    c.fault(*d.sound);
    ASSERT_TRUE(d.svc->StartCWDecoder());
    ASSERT_TRUE(WaitUntil([&] { return !d.svc->CWDecoderRunning(); }));
    EXPECT_THAT(d.payloads("cw:error"), ::testing::ElementsAre(Json(c.message)));
    EXPECT_EQ(d.log.CountContaining(std::string("cw: capture failed: ") + c.message), 1) << d.log.Lines().size();
    // A later start is a run of its own, which fails in the same way.
    c.fault(*d.sound);
    ASSERT_TRUE(d.svc->StartCWDecoder());
    ASSERT_TRUE(WaitUntil([&] { return d.payloads("cw:error").size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return !d.svc->CWDecoderRunning(); }));
    EXPECT_EQ(d.log.CountContaining("cw: capture failed: "), 2);
  }
}

TEST(CWServiceTest, TheOperatorsPitchIsStoredAndHeardFromTheNextHop) {
  Decoding d;
  d.svc->SetCWDecoderPitch(-5);
  EXPECT_EQ(d.svc->GetCWDecoderPitch(), 0);
  EXPECT_EQ(d.svc->cwTargetPitch(), 0);

  Feeder feed(*d.sound, kRadio);
  ASSERT_TRUE(d.svc->StartCWDecoder());
  ASSERT_TRUE(WaitUntil([&] { return d.payloads("cw:status").size() >= 2; }));
  EXPECT_EQ(d.lastPitch(), 0);  // searching, in silence

  ASSERT_TRUE(d.table.Call("SetCWDecoderPitch", Json::array({650})));
  EXPECT_EQ(d.table.Call("GetCWDecoderPitch", Json::array()).value(), 650);
  // Well before the next pitch-follow tick.
  ASSERT_TRUE(WaitUntil([&] { return d.lastPitch() == 650; }, 900ms));
  EXPECT_EQ(d.payloads("cw:status").back()["wpm"], 20);

  // Back to automatic: with no FlexRadio, searching again.
  d.svc->SetCWDecoderPitch(0);
  ASSERT_TRUE(WaitUntil([&] { return d.lastPitch() == 0; }));
  // The pitch outlives the run.
  d.svc->SetCWDecoderPitch(720);
  d.svc->StopCWDecoder();
  EXPECT_EQ(d.svc->GetCWDecoderPitch(), 720);
}

TEST(CWServiceTest, TheDecoderFollowsAFlexRadiosCWPitchEverySecond) {
  karvex::testing::FakeFlex radio({.ip = "127.0.0.151",
                                   .greeting = {"V1.4.0.0", "S0|slice 0 RF_frequency=7.030 mode=CWU active=1 in_use=1 tx=1",
                                                "S0|transmit pitch=600", "H1"}});
  auto flex = cat::NewFlex("127.0.0.151", radio.Port(), false);
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(WaitUntil([&] { return flex->FlexState().Available && flex->FlexState().Mode == "CWU"; }));

  Decoding d;
  d.flexState = [flex] { return std::pair{flex->FlexState(), true}; };
  EXPECT_EQ(d.svc->cwTargetPitch(), 600);

  Feeder feed(*d.sound, kRadio);
  ASSERT_TRUE(d.svc->StartCWDecoder());
  ASSERT_TRUE(WaitUntil([&] { return d.payloads("cw:status").size() >= 1; }));
  EXPECT_EQ(d.payloads("cw:status").front()["pitch"], 600);  // from the start

  // Out of CW: the next tick sets 0, and the decoder searches.
  radio.SendLine("S0|slice 0 mode=USB");
  ASSERT_TRUE(WaitUntil([&] { return flex->FlexState().Mode == "USB"; }));
  EXPECT_EQ(d.svc->cwTargetPitch(), 0);
  ASSERT_TRUE(WaitUntil([&] { return d.lastPitch() == 0; }));

  // Back in CW at another pitch: followed at a tick again.
  radio.SendLine("S0|slice 0 mode=CW");
  radio.SendLine("S0|transmit pitch=550");
  ASSERT_TRUE(WaitUntil([&] { return d.lastPitch() == 550; }));

  // The operator's pitch wins over the radio's.
  d.svc->SetCWDecoderPitch(480);
  ASSERT_TRUE(WaitUntil([&] { return d.lastPitch() == 480; }));
  d.svc->StopCWDecoder();
  flex->Disconnect();
}

TEST(CWServiceTest, ARadioThatIsNoFlexOrNotLinkedLeavesTheSearch) {
  Decoding d;
  struct Case {
    const char* name;
    cat::FlexTXState state;
    bool isFlex;
  };
  cat::FlexTXState linkedCW;
  linkedCW.Available = true;
  linkedCW.Mode = "CWL";
  linkedCW.CWPitch = 640;
  cat::FlexTXState notLinked = linkedCW;
  notLinked.Available = false;
  cat::FlexTXState noPitch = linkedCW;
  noPitch.CWPitch = 0;
  cat::FlexTXState lowerCase = linkedCW;
  lowerCase.Mode = "cw";
  for (const Case& c : {Case{"a FlexRadio in CWL", linkedCW, true}, Case{"another radio", linkedCW, false},
                        Case{"not linked", notLinked, true}, Case{"no pitch", noPitch, true},
                        Case{"a mode that is not exactly CW", lowerCase, true}}) {
    SCOPED_TRACE(c.name);
    d.flexState = [&c] { return std::pair{c.state, c.isFlex}; };
    EXPECT_EQ(d.svc->cwTargetPitch(), c.isFlex && c.state.Available && c.state.CWPitch > 0 && c.state.Mode == "CWL"
                                          ? 640
                                          : 0);
  }
}

TEST(CWServiceTest, DestroyingTheServiceEndsARunningDecoder) {
  Decoding d;
  Feeder feed(*d.sound, kRadio);
  ASSERT_TRUE(d.svc->StartCWDecoder());
  ASSERT_TRUE(d.sound->WaitUntil([&] { return d.sound->Captures(kRadio) == 1; }));
  d.svc.reset();
  EXPECT_EQ(d.sound->Open(Dir::Capture), 0);
}


// The real sound system: an ALSA capture device whose samples come from a
// file of generated CW, chosen as the "From radio" device.
class CWAlsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new karvex::testing::TempDir();
    in_ = (*dir_ / "cw.raw").string();
    karvex::testing::WriteFile(*dir_ / ".asoundrc",
                               "pcm.!default { type plug slave.pcm \"karvex_null\" }\n"
                               "pcm.karvex_null { type null }\n"
                               "pcm.karvex_cw { type file slave.pcm \"karvex_null\" file \"/dev/null\" infile \"" +
                                   in_ + "\" format \"raw\" }\n");
    karvex::testing::CWSignal sig{.text = "TEST DE K1ABC", .wpm = 25, .snrDB = 20, .tailMs = 600};
    karvex::testing::WritePCM(in_, karvex::testing::SynthesizeCW(sig).samples);
    // ALSA reads its configuration once per process, from the home folder
    // it finds then.
    setenv("HOME", dir_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static karvex::testing::TempDir* dir_;
  static std::string in_;
};

karvex::testing::TempDir* CWAlsaTest::dir_ = nullptr;
std::string CWAlsaTest::in_;

TEST_F(CWAlsaTest, CWFromTheRadioDeviceArrivesAsText) {
  auto engine = std::make_shared<audio::Engine>(platform::PortAudioSystem(), audio::RealClock());
  auto inputs = engine->ListInputDevices();
  ASSERT_TRUE(inputs) << inputs.error().text;
  const bool listed = std::any_of(inputs->begin(), inputs->end(), [](const auto& dev) { return dev.ID == "ALSA:karvex_cw"; });
  KARVEX_REQUIRE_PEER(listed, "the ALSA devices of the test configuration");

  karvex::testing::TempDir tmp;
  auto handle = db::Open((tmp / "settings.db").string()).value();
  auto store = std::make_shared<settings::Store>(handle);
  store->SetProfile(1);
  ASSERT_TRUE(store->Set("audio.from_radio", "ALSA:karvex_cw"));
  std::mutex mu;
  std::string text;
  std::vector<std::string> errors;
  {
    Service svc({.settings = [store] { return store; },
                 .emit =
                     [&](const std::string& name, const Json& payload) {
                       std::lock_guard lock(mu);
                       if (name == "cw:text") text += payload.get<std::string>();
                       if (name == "cw:error") errors.push_back(payload.get<std::string>());
                     },
                 .log = {},
                 .flexState = {},
                 .engine = engine});
    ASSERT_TRUE(svc.StartCWDecoder());
    // The file device does not pace itself, so the text comes at once; what
    // it gives after the file's end is silence.
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard lock(mu);
      return text.find("TEST DE K1ABC") != std::string::npos;
    }));
    svc.StopCWDecoder();
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(text.substr(0, 13), "TEST DE K1ABC");
  EXPECT_THAT(errors, ::testing::IsEmpty());
  handle->Close();
}

}  // namespace
}  // namespace karvex::cw
