/*
 * Runs the Icom driver against FakeCIV, a scripted radio, and checks both what the driver reports
 * and the exact command bytes it sends. A typical test connects, changes the radio's state or
 * makes it mute or refuse a command, polls, then compares the returned state, the console record
 * and the request log. Several expectations depend on the number of polls since the connection,
 * because the split check and the front panel reads run on a poll count. An extra poll in such a
 * test shifts what follows it.
 */
#include <atomic>
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/icom.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using testing::FakeCIV;
using Bytes = FakeCIV::Bytes;

// Short limits, so that a test which mutes a command waits out the silence quickly.
constexpr CIVTiming kFast{.ack = 200ms, .read = 150ms, .quick = 120ms, .readerRead = 20ms};
// For reads the radio answers: time enough for a busy machine.
constexpr CIVTiming kPatient{.ack = 20s, .read = 20s, .quick = 20s, .readerRead = 20ms};

// The timing is set before Connect so that the connection's own exchanges already use the short
// limits. A failed connection is recorded as a test failure, but the driver is still returned.
std::unique_ptr<IcomSerial> Connected(const FakeCIV& radio, const std::string& digital = "") {
  auto d = NewIcomSerial(radio.Path(), 115200, 0x94, digital);
  d->SetTiming(kFast);
  auto st = d->Connect();
  EXPECT_TRUE(st) << st.error().text;
  return d;
}

// A failed read marks the test as failed and yields a default RigState, so the caller's
// comparisons can go on. The text after << is evaluated only when the check fails, so error() is
// not called on a success.
RigState Poll(Backend& b) {
  auto st = b.ReadState();
  EXPECT_TRUE(st) << st.error().text;
  return st.value_or(RigState{});
}

// A clock the test moves on by hand.
struct TestClock {
  // Atomic, so the offset may be moved while another thread reads the clock.
  std::atomic<std::int64_t> offsetMs{0};
  // The returned function holds a pointer to this object, so the TestClock must outlive the driver
  // that uses it. Declaring it before the driver in the test gives that order.
  IcomSerial::Clock fn() {
    return [this] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offsetMs.load()); };
  }
};

TEST(IcomModeTest, ModeCodes) {
  struct Case {
    const char* name;
    std::int64_t freq;
    int mode;  // -1: unsupported
    bool data;
  };
  // SSB picks the sideband by frequency: 9,999,999 Hz gives 0x00 (LSB), 10,000,000 Hz gives 0x01
  // (USB), and 0, meaning no known frequency, gives USB. Digital names give USB with the data flag
  // even at 7.074 MHz. USB and LSB are not accepted as names themselves.
  const Case cases[] = {
      {"SSB", 7'074'000, 0x00, false},   {"ssb", 14'200'000, 0x01, false}, {" SSB ", 0, 0x01, false},
      {"SSB", 1, 0x00, false},           {"SSB", 9'999'999, 0x00, false},  {"SSB", 10'000'000, 0x01, false},
      {"AM", 0, 0x02, false},            {"cw", 0, 0x03, false},           {"FM", 0, 0x05, false},
      {"RTTY", 0, 0x04, false},          {"FSK", 0, 0x04, false},          {"FT8", 7'074'000, 0x01, true},
      {"ft4", 0, 0x01, true},            {"JS8", 0, 0x01, true},           {"JT9", 0, 0x01, true},
      {"JT65", 0, 0x01, true},           {"DATA", 0, 0x01, true},          {"MFSK", 0, 0x01, true},
      {"PSK31", 0, 0x01, true},          {"OLIVIA", 0, 0x01, true},        {"DIGITALVOICE", 0, 0x01, true},
      {"USB", 14'200'000, -1, false},    {"LSB", 7'074'000, -1, false},    {"", 0, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.name + "\"");
    auto code = IcomModeCodeFor(c.name, c.freq);
    if (c.mode < 0) {
      ASSERT_FALSE(code);
      EXPECT_EQ(code.error().text, "icom: unsupported mode " + Quote(c.name));
      continue;
    }
    ASSERT_TRUE(code);
    EXPECT_EQ(code->mode, c.mode);
    EXPECT_EQ(code->data, c.data);
  }
}

TEST(IcomModeTest, ModeNames) {
  struct Case {
    std::uint8_t mode;
    bool data;
    const char* name;
  };
  // The data flag matters only for the two sideband bytes, which then take the digital name passed
  // in; AM with data stays AM. Bytes without a name here, 0x06 and 0x17, give an empty text.
  const Case cases[] = {
      {0x00, false, "SSB"}, {0x01, false, "SSB"}, {0x00, true, "JS8"}, {0x01, true, "JS8"},
      {0x02, false, "AM"},  {0x02, true, "AM"},   {0x03, false, "CW"}, {0x07, false, "CW"},
      {0x04, false, "RTTY"}, {0x08, false, "RTTY"}, {0x05, false, "FM"}, {0x06, false, ""},
      {0x17, false, ""},    {0x17, true, ""},
  };
  // The cast makes a failure print the mode as a number; a uint8_t would be streamed as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(IcomModeName(c.mode, c.data, "JS8"), c.name) << int(c.mode) << c.data;
}

TEST(IcomSetTest, SetModeSendsModeThenDataMode) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  // Drops what Connect sent, so the comparison below sees only the commands of this test.
  radio.ClearRequests();
  ASSERT_TRUE(d->SetMode("FT8"));
  ASSERT_TRUE(d->SetMode("CW"));
  // CW also sends the data mode command, with the flag off; without it the radio would stay in the
  // data mode that FT8 had switched on.
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x06, 0x01}, {0x1A, 0x06, 0x01, 0x01}, {0x06, 0x03},
                                                  {0x1A, 0x06, 0x00, 0x01}}));
  EXPECT_EQ(radio.Get().mode, 0x03);
  EXPECT_FALSE(radio.Get().data);

  radio.ClearRequests();
  // The name is refused before a byte is written, as the empty request log shows.
  EXPECT_EQ(d->SetMode("USB").error().text, "icom: unsupported mode \"USB\"");
  EXPECT_TRUE(radio.Requests().empty());

  // A radio without a data mode refuses the second command; the mode is set.
  radio.Reject(0x1A);
  EXPECT_TRUE(d->SetMode("FT8"));
  radio.Reject(0x06);
  // The first command is not optional: when the radio refuses 0x06, the caller gets the error.
  EXPECT_EQ(d->SetMode("AM").error().text, "icom: rig rejected command 0x06");
}

TEST(IcomSetTest, SidebandFollowsTheFrequencyJustSetThenTheOneRead) {
  FakeCIV radio(FakeCIV::Icom());
  TestClock clock;
  auto d = Connected(radio);
  d->SetClock(clock.fn());
  auto lastMode = [&] { return radio.Requests().back(); };

  ASSERT_TRUE(d->SetMode("SSB"));  // nothing read yet: USB
  // SetMode writes two commands, so the mode command is the last but one and the data mode command
  // is the last.
  EXPECT_EQ(radio.Requests().end()[-2], (Bytes{0x06, 0x01}));

  ASSERT_TRUE(d->SetFrequency(3'700'000));
  EXPECT_EQ(radio.Get().freqHz, 3'700'000);
  ASSERT_TRUE(d->SetMode("ssb"));
  EXPECT_EQ(radio.Requests().end()[-2], (Bytes{0x06, 0x00}));

  // Six seconds pass for the driver only; the test does not wait.
  clock.offsetMs = 6000;  // the set frequency is stale; no poll has read one
  ASSERT_TRUE(d->SetMode("SSB"));
  EXPECT_EQ(radio.Requests().end()[-2], (Bytes{0x06, 0x01}));

  Poll(*d);  // reads 3.7 MHz
  ASSERT_TRUE(d->SetMode("SSB"));
  EXPECT_EQ(radio.Requests().end()[-2], (Bytes{0x06, 0x00}));

  // The radio is retuned from its own side. The frequency set earlier is already stale, so the one
  // just read decides, and 14.2 MHz gives USB.
  radio.Update([](FakeCIV::State& s) { s.freqHz = 14'200'000; });
  Poll(*d);
  ASSERT_TRUE(d->SetMode("SSB"));
  EXPECT_EQ(radio.Requests().end()[-2], (Bytes{0x06, 0x01}));
  EXPECT_EQ(lastMode(), (Bytes{0x1A, 0x06, 0x00, 0x01}));
}

TEST(IcomSetTest, FrequencyAndTransmitOnTheWire) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  radio.ClearRequests();
  ASSERT_TRUE(d->SetFrequency(7'074'000));
  ASSERT_TRUE(d->SetPTT(true));
  EXPECT_TRUE(radio.Get().transmitting);
  ASSERT_TRUE(d->SetPTT(false));
  // The frequency travels as ten BCD digits, lowest pair first: 7,074,000 Hz is 0007074000, sent
  // as 00 40 07 07 00.
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x05, 0x00, 0x40, 0x07, 0x07, 0x00},
                                                  {0x1C, 0x00, 0x01},
                                                  {0x1C, 0x00, 0x00}}));
  EXPECT_EQ(d->SetFrequency(-1).error().text, "invalid frequency");

  // Ten BCD digits end below 10 GHz: cut to ten, 10 GHz would tune to 0 Hz.
  radio.ClearRequests();
  // The second value cut to ten digits would be 368,100,000 Hz, a believable frequency, so the
  // refusal has to come before anything is sent.
  for (std::int64_t hz : {std::int64_t{10'000'000'000}, std::int64_t{10'368'100'000}}) {
    auto st = d->SetFrequency(hz);
    ASSERT_FALSE(st) << hz;
    EXPECT_EQ(st.error().text, fmt::format("icom: frequency {} out of the 10-digit CI-V range", hz));
  }
  EXPECT_TRUE(radio.Requests().empty());
}

TEST(IcomPollTest, ReportsWhatTheRigControlManagerPublishes) {
  FakeCIV radio(FakeCIV::Icom());
  // With the data flag on, the sideband mode is reported as a digital name, FT8 below, instead of
  // SSB.
  radio.Update([](FakeCIV::State& s) { s.data = true; });
  std::unique_ptr<Backend> b = NewIcomSerial(radio.Path(), 115200, 0x94, "");
  ASSERT_TRUE(b->Connect());
  // Callers hold a plain Backend and find the extra abilities by dynamic_cast, so the object
  // behind it must implement these interfaces too.
  EXPECT_NE(dynamic_cast<Interruptible*>(b.get()), nullptr);
  auto* console = dynamic_cast<IcomController*>(b.get());
  ASSERT_NE(console, nullptr);

  RigState st = Poll(*b);
  EXPECT_EQ(b->Name(), "icom");
  EXPECT_EQ(st.Backend, "icom");
  EXPECT_TRUE(st.Connected);
  EXPECT_EQ(st.Rig, "IC-7300");
  EXPECT_EQ(st.FreqHz, 14'074'000);
  EXPECT_EQ(st.Mode, "FT8");
  EXPECT_FALSE(st.Split);
  EXPECT_EQ(st.RxFreqHz, 0);
  EXPECT_EQ(console->IcomState().Mode, "FT8");

  ASSERT_TRUE(b->SetFrequency(7'074'000));
  EXPECT_EQ(Poll(*b).FreqHz, 7'074'000);
}

TEST(IcomPollTest, DigitalNameIsTheConfiguredOneAndAHeldPollSaysSSB) {
  FakeCIV radio(FakeCIV::Icom());
  radio.Update([](FakeCIV::State& s) { s.data = true; });
  auto d = Connected(radio, "js8");
  EXPECT_EQ(Poll(*d).Mode, "JS8");

  radio.Mute(0x03);
  // With the frequency read unanswered, the poll repeats the last frequency. Its mode comes from
  // the remembered mode byte without the data flag, hence SSB and not JS8.
  RigState held = Poll(*d);
  EXPECT_EQ(held.FreqHz, 14'074'000);
  EXPECT_EQ(held.Mode, "SSB");

  // On LSB the remembered mode byte is 0, which also means "none read".
  radio.Unmute(0x03);
  radio.Update([](FakeCIV::State& s) {
    s.mode = 0x00;
    s.data = false;
  });
  EXPECT_EQ(Poll(*d).Mode, "SSB");
  radio.Mute(0x03);
  held = Poll(*d);
  EXPECT_EQ(held.FreqHz, 14'074'000);
  EXPECT_EQ(held.Mode, "");
}

TEST(IcomPollTest, SplitIsCheckedEveryFourthPoll) {
  FakeCIV radio(FakeCIV::Icom());
  radio.Update([](FakeCIV::State& s) {
    s.split = true;
    s.txFreqHz = 14'076'000;
  });
  auto d = Connected(radio);

  RigState st = Poll(*d);  // poll 1 checks
  EXPECT_TRUE(st.Split);
  // While split is on, FreqHz carries the transmit frequency and RxFreqHz the receive one; without
  // split RxFreqHz is 0.
  EXPECT_EQ(st.FreqHz, 14'076'000);
  EXPECT_EQ(st.RxFreqHz, 14'074'000);
  EXPECT_TRUE(d->IcomState().Split);

  radio.Update([](FakeCIV::State& s) { s.split = false; });
  std::vector<int> checks;
  for (int poll = 2; poll <= 9; ++poll) {
    st = Poll(*d);
    checks.push_back(radio.Count({0x0F}));
    EXPECT_EQ(st.Split, poll < 5) << "poll " << poll;  // the last result stands until poll 5
  }
  // Polls 1, 5 and 9 ask for split, so the count seen after polls 2 to 9 rises at 5 and at 9.
  EXPECT_EQ(checks, (std::vector<int>{1, 1, 1, 2, 2, 2, 2, 3}));
  EXPECT_EQ(radio.Count({0x25, 0x01}), 1);  // the transmit frequency only while split is on

  // Split on with the transmit frequency equal to the receive one: no split.
  radio.Update([](FakeCIV::State& s) {
    s.split = true;
    s.txFreqHz = s.freqHz;
  });
  // Poll 13 is the next check after 9, and st ends up holding its result.
  for (int poll = 10; poll <= 13; ++poll) st = Poll(*d);
  EXPECT_EQ(radio.Count({0x0F}), 4);
  EXPECT_FALSE(st.Split);
  EXPECT_EQ(st.FreqHz, 14'074'000);
  EXPECT_EQ(st.RxFreqHz, 0);
}

TEST(IcomPollTest, SilentSerialRadioIsHeldForSixPolls) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  radio.Mute(0x03);
  // Never read a frequency: nothing to hold on to.
  EXPECT_EQ(d->ReadState().error().text, "icom: timeout waiting for response");

  radio.Unmute(0x03);
  Poll(*d);
  // A round sits through seven unanswered reads, so the read limit is cut further while the radio
  // is mute.
  CIVTiming quickSilence = kFast;
  quickSilence.read = 50ms;
  // The second round shows that a good poll clears the failure count: if it carried over, the
  // first silent poll of this round would already fail.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    radio.Mute(0x03);
    d->SetTiming(quickSilence);
    for (int i = 1; i <= 6; ++i) {
      auto st = d->ReadState();
      ASSERT_TRUE(st) << "failed poll " << i << ": " << st.error().text;
      EXPECT_EQ(st->FreqHz, 14'074'000);
      EXPECT_TRUE(st->Connected);
    }
    EXPECT_EQ(d->ReadState().error().text, "icom: timeout waiting for response");
    radio.Unmute(0x03);
    d->SetTiming(kFast);
    Poll(*d);  // one good poll resets the count
  }
}

TEST(IcomPollTest, MetersAndTheConsoleRecord) {
  FakeCIV radio(FakeCIV::Icom());
  radio.Update([](FakeCIV::State& s) {
    s.sMeter = 127;
    s.power = 255;
    s.swr = 51;
    s.agc = 0;  // no AGC the console names
  });
  auto d = Connected(radio);
  // A meter that misses its time limit reads 0, so a slow answer would look like a wrong value;
  // hence the long limits while real readings are checked.
  d->SetTiming(kPatient);
  Poll(*d);
  IcomTXState c = d->IcomState();
  EXPECT_TRUE(c.Available);
  EXPECT_EQ(c.Model, "IC-7300");
  EXPECT_EQ(c.Mode, "SSB");
  EXPECT_FALSE(c.Transmitting);
  // Meters are scaled from 0..255 to percent and rounded: 127 is 49.8 and becomes 50, while 51
  // becomes 20 below.
  EXPECT_EQ(c.SMeter, 50);
  EXPECT_EQ(c.PowerMeter, 0);  // read only while transmitting
  EXPECT_EQ(c.SWRMeter, 0);
  // On receive the power meter is not even asked for; the 0 above is not a reading.
  EXPECT_EQ(radio.Count({0x15, 0x11}), 0);

  radio.Update([](FakeCIV::State& s) { s.transmitting = true; });
  Poll(*d);
  c = d->IcomState();
  EXPECT_TRUE(c.Transmitting);
  EXPECT_EQ(c.PowerMeter, 100);
  EXPECT_EQ(c.SWRMeter, 20);

  // A meter that does not answer reads 0.
  d->SetTiming(kFast);
  radio.Mute(0x15);
  Poll(*d);
  c = d->IcomState();
  EXPECT_EQ(c.SMeter, 0);
  EXPECT_EQ(c.PowerMeter, 0);

  nlohmann::json j = c;
  EXPECT_EQ(j["available"], true);
  EXPECT_EQ(j["model"], "IC-7300");
  EXPECT_EQ(j["transmitting"], true);
  EXPECT_EQ(j["s_meter"], 0);
  EXPECT_FALSE(j.contains("agc"));  // empty texts are left out
  // Pins the number of keys in the page's record. A new field changes it, and so does a text that
  // turns from empty to filled.
  EXPECT_EQ(j.size(), 39u);
}

TEST(IcomPollTest, FrontPanelRotationReadsOneFieldPerOddPoll) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  Poll(*d);  // the connection's first poll reads the whole console instead
  // Changed on the radio after that: only the rotation brings these in.
  radio.Update([](FakeCIV::State& s) {
    s.agc = 2;
    s.att = 0x12;
    s.preamp = 1;
    s.filter = 2;
  });
  struct Step {
    int poll;
    Bytes request;  // the rotation read of that poll, if any
  };
  // Odd polls take turns: attenuator at 3, preamp at 5, filter at 7, AGC at 9. Even polls read
  // none of them.
  const Step steps[] = {{2, {}}, {3, {0x11}}, {4, {}}, {5, {0x16, 0x02}},
                        {6, {}}, {7, {}},     {8, {}}, {9, {0x16, 0x12}}};
  int filterReads = 0;
  for (const auto& s : steps) {
    radio.ClearRequests();
    Poll(*d);
    auto reqs = radio.Requests();
    // Poll 7 reads the filter with a second mode read.
    const int modeReads = static_cast<int>(std::count(reqs.begin(), reqs.end(), Bytes{0x04}));
    // One mode read belongs to the ordinary poll, so only the one beyond it counts as the
    // filter's.
    if (s.poll == 7) filterReads = modeReads - 1;
    for (Bytes r : {Bytes{0x11}, Bytes{0x16, 0x02}, Bytes{0x16, 0x12}}) {
      // An empty request equals none of the three reads, so such a poll must send none of them.
      EXPECT_EQ(std::count(reqs.begin(), reqs.end(), r), r == s.request ? 1 : 0) << "poll " << s.poll;
    }
  }
  EXPECT_EQ(filterReads, 1);
  IcomTXState c = d->IcomState();
  // The radio sends the attenuator in BCD, so 0x12 means 12, not 18.
  EXPECT_EQ(c.Att, 12);
  EXPECT_EQ(c.Preamp, 1);
  EXPECT_EQ(c.Filter, 2);
  EXPECT_EQ(c.AGC, "MID");

  // A rotation read that fails leaves its field as it was.
  radio.Mute(0x16);
  // Eight more polls, as many as the steps above took to bring round both 0x16 reads.
  for (int poll = 10; poll <= 17; ++poll) Poll(*d);
  EXPECT_EQ(d->IcomState().AGC, "MID");
}

}  // namespace
}  // namespace karvex::cat
