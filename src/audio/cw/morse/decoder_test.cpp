// The decoder on audio: its framing at each sample rate, what silence and a
// plain tone report, a given pitch, and synthesised Morse (clean, noisy,
// drifting, changing speed, a stronger station appearing) decoded to text.
#include "audio/cw/morse/decoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/cw_signal.h"

namespace karvex::cwdecode {
namespace {

using karvex::testing::CharErrorRate;
using karvex::testing::CWSignal;
using karvex::testing::SynthesizeCW;
using ::testing::ElementsAre;

// Heard: everything one decoder said, with the sample count at each status.
struct Heard {
  std::vector<std::string> calls;
  std::vector<Status> statuses;
  std::vector<std::size_t> statusAt;  // samples fed when the status came
  std::size_t fed = 0;

  std::string text() const {
    std::string s;
    for (const auto& c : calls) s += c;
    return s;
  }
};

struct Listener {
  Heard heard;
  std::shared_ptr<Decoder> decoder;

  explicit Listener(int rate = 16000)
      : decoder(New(
            rate, [this](const std::string& t) { heard.calls.push_back(t); },
            [this](const Status& s) {
              heard.statuses.push_back(s);
              heard.statusAt.push_back(heard.fed);
            })) {}

  // feed hands the samples over one at a time, so each status knows where
  // it came; chunked feeding is tested on its own.
  void feed(const std::vector<std::int16_t>& samples) {
    for (std::int16_t s : samples) {
      ++heard.fed;
      decoder->Process(std::span(&s, 1));
    }
  }
};

std::vector<std::int16_t> tone(double hz, double ms, double amplitude = 8000, int rate = 16000) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(ms * rate / 1000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
  }
  return out;
}

std::string decode(const CWSignal& sig, int target = 0) {
  auto audio = SynthesizeCW(sig);
  std::string text;
  auto d = New(16000, [&](const std::string& t) { text += t; }, nullptr);
  d->SetTarget(target);
  // In packets of 10 ms, as a capture delivers them.
  for (std::size_t i = 0; i < audio.samples.size(); i += 160) {
    const std::size_t n = std::min<std::size_t>(160, audio.samples.size() - i);
    d->Process(std::span(audio.samples.data() + i, n));
  }
  return text;
}

TEST(DecoderTest, HopsWindowAndStatusFollowTheSampleRate) {
  // The first hop runs once the window is full, then one every hop; the
  // status comes every 20 hops (100 ms).
  struct Case {
    int rate;
    std::size_t firstStatusAt, spacing;
  };
  for (const Case& c : {Case{0, 320 + 19 * 80, 1600}, Case{16000, 320 + 19 * 80, 1600}, Case{8000, 160 + 19 * 40, 800}}) {
    SCOPED_TRACE(c.rate);
    Listener l(c.rate);
    l.feed(std::vector<std::int16_t>(c.firstStatusAt + 2 * c.spacing, 0));
    EXPECT_THAT(l.heard.statusAt, ElementsAre(c.firstStatusAt, c.firstStatusAt + c.spacing,
                                              c.firstStatusAt + 2 * c.spacing));
  }
}

TEST(DecoderTest, DigitalSilenceNeverLocks) {
  Listener l;
  l.decoder->Process(std::vector<std::int16_t>(16000 * 3, 0));
  ASSERT_EQ(l.heard.statuses.size(), 29u);
  for (const Status& s : l.heard.statuses) {
    EXPECT_EQ(s.WPM, 0);
    EXPECT_EQ(s.Pitch, 0);
    EXPECT_EQ(s.Level, 0);
    EXPECT_FALSE(s.Active);
  }
  EXPECT_THAT(l.heard.calls, ::testing::IsEmpty());
}

// A tone is taken only when it keys: a steady one (a carrier, a tuner) is
// never locked, however strong; keyed, it locks within its first marks and
// the status reports its pitch and the speed learnt from them.
TEST(DecoderTest, OnlyAToneThatKeysIsLocked) {
  Listener steady;
  steady.feed(tone(700, 3000));
  ASSERT_FALSE(steady.heard.statuses.empty());
  for (const Status& s : steady.heard.statuses) {
    EXPECT_EQ(s.Pitch, 0);
    EXPECT_EQ(s.WPM, 0);
    EXPECT_FALSE(s.Active);
  }
  EXPECT_THAT(steady.heard.calls, ::testing::IsEmpty());

  for (const double hz : {700.0, 715.0}) {
    SCOPED_TRACE(hz);
    Listener keyed;
    keyed.feed(SynthesizeCW({.text = "CQ CQ", .wpm = 25, .pitchHz = hz, .snrDB = 20, .tailMs = 1000}).samples);
    const Status s = keyed.decoder->Status();
    EXPECT_NEAR(s.Pitch, hz, 15);  // 715 Hz lies between the 700 and 730 Hz filters
    EXPECT_NEAR(s.WPM, 25, 2);
    EXPECT_EQ(keyed.heard.text(), "CQ CQ ");
  }
}

TEST(DecoderTest, AGivenPitchReportsFromTheFirstStatusWithoutALock) {
  Listener l;
  l.decoder->SetTarget(600);
  l.decoder->Process(std::vector<std::int16_t>(1840, 0));
  ASSERT_EQ(l.heard.statuses.size(), 1u);
  EXPECT_EQ(l.heard.statuses[0].WPM, 20);
  EXPECT_EQ(l.heard.statuses[0].Pitch, 600);
  // Back to searching: nothing is locked in silence, so 0 again.
  l.decoder->SetTarget(0);
  l.decoder->Process(std::vector<std::int16_t>(1600, 0));
  EXPECT_EQ(l.heard.statuses.back().WPM, 0);
  EXPECT_EQ(l.heard.statuses.back().Pitch, 0);
}

TEST(DecoderTest, AChangedPitchSeedsTheEnvelopeAfresh) {
  // A steady carrier at 800 Hz. Listening at 600 Hz first, the envelope
  // learns the quiet level there; moved to 800 Hz, a decoder that kept that
  // envelope would take the carrier for a key held down. Seeded afresh, the
  // carrier is only the new floor.
  Listener l;
  l.decoder->SetTarget(600);
  l.decoder->Process(tone(800, 500, 4000));
  l.decoder->SetTarget(800);
  l.decoder->Process(tone(800, 1000, 4000));
  ASSERT_GE(l.heard.statuses.size(), 10u);
  for (std::size_t i = l.heard.statuses.size() - 9; i < l.heard.statuses.size(); ++i) {
    EXPECT_EQ(l.heard.statuses[i].Pitch, 800);
    EXPECT_FALSE(l.heard.statuses[i].Active) << "status " << i;
  }
  EXPECT_THAT(l.heard.calls, ::testing::IsEmpty());
}

TEST(DecoderTest, CleanCQGivesEachCharacterAndTheWordSpaceAsOneCall) {
  CWSignal sig{.text = "CQ", .wpm = 20, .tailMs = 3000};  // 60 ms dits
  Listener l;
  l.feed(SynthesizeCW(sig).samples);
  EXPECT_THAT(l.heard.calls, ElementsAre("C", "Q", " "));
}

TEST(DecoderTest, ChunkSizesDoNotChangeTheText) {
  CWSignal sig{.text = "TEST DE K1ABC", .wpm = 25, .snrDB = 10};
  auto audio = SynthesizeCW(sig).samples;
  std::string whole, odd;
  New(16000, [&](const std::string& t) { whole += t; }, nullptr)->Process(audio);
  auto d = New(16000, [&](const std::string& t) { odd += t; }, nullptr);
  for (std::size_t i = 0; i < audio.size(); i += 77) {
    d->Process(std::span(audio.data() + i, std::min<std::size_t>(77, audio.size() - i)));
  }
  EXPECT_EQ(whole, odd);
  EXPECT_FALSE(whole.empty());
}

// The decoder against synthesised signals, each after 1.5 s of band noise
// (the noise a decoder once locked onto). At +10 dB and above, and with
// the timing jitter, drift and spacing of real signals, the text must read
// exactly; the weaker rows hold the error rate (edit distance over sent
// length) the decoder is built for. Each signal's noise comes from a fixed
// seed.
struct Row {
  const char* name;
  CWSignal sig;
  double maxCER;  // 0: the text exactly
};

const char* const kText = "CQ CQ DE W1AW W1AW K";
const char* const kLong = "TEST DE K1ABC 5NN 599 073 TU = QRZ? 73/QRP +";

std::vector<Row> rows() {
  return {
      {"clean 20 wpm", {.text = kText, .wpm = 20}, 0},
      {"clean 40 wpm", {.text = kLong, .wpm = 40}, 0},
      {"+20 dB 12 wpm", {.text = kText, .wpm = 12, .snrDB = 20}, 0},
      {"+20 dB 20 wpm", {.text = kLong, .wpm = 20, .snrDB = 20}, 0},
      {"+10 dB 12 wpm", {.text = kLong, .wpm = 12, .snrDB = 10}, 0},
      {"+10 dB 30 wpm", {.text = kLong, .wpm = 30, .snrDB = 10}, 0},
      {"+10 dB 40 wpm", {.text = kLong, .wpm = 40, .snrDB = 10}, 0},
      {"+6 dB 25 wpm", {.text = kLong, .wpm = 25, .snrDB = 6}, 0.05},
      {"+3 dB 20 wpm", {.text = kLong, .wpm = 20, .snrDB = 3}, 0.15},
      {"between filters 715 Hz +10 dB", {.text = kLong, .wpm = 25, .pitchHz = 715, .snrDB = 10}, 0},
      {"bank edge 400 Hz +10 dB", {.text = kLong, .wpm = 25, .pitchHz = 400, .snrDB = 10}, 0},
      {"bank edge 1000 Hz +10 dB", {.text = kLong, .wpm = 25, .pitchHz = 1000, .snrDB = 10}, 0},
      {"drift 600 to 800 Hz +10 dB", {.text = kLong, .wpm = 25, .pitchHz = 600, .pitchEndHz = 800, .snrDB = 10}, 0},
      {"speed 18 to 30 wpm +10 dB", {.text = kLong, .wpm = 18, .wpmEnd = 30, .snrDB = 10}, 0},
      {"jitter 10 % +10 dB", {.text = kLong, .wpm = 20, .snrDB = 10, .jitter = 0.1}, 0},
      // The first two long gaps cannot be told from word gaps before the
      // usual gap between characters is known: two blanks too many at most.
      {"Farnsworth 18 wpm at 10 +10 dB", {.text = kLong, .wpm = 18, .snrDB = 10, .farnsworthWpm = 10}, 0.07},
      {"stronger carrier at 1000 Hz from 3 s +10 dB",
       {.text = kLong, .wpm = 25, .snrDB = 10, .interferer = CWSignal::Interferer{1000, 6, 3000}},
       0},
  };
}

TEST(DecoderTest, SynthesisedSignalsDecodeToTheSentText) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    CWSignal sig = r.sig;
    sig.leadMs = 1500;
    sig.tailMs = 1000;  // the end of one over: the word space has come
    const std::string got = decode(sig);
    const double cer = CharErrorRate(r.sig.text, got);
    EXPECT_LE(cer, r.maxCER) << got;
  }
}

// A carrier 10 dB stronger than the CW comes on at 2 s, while the decoder
// is locked on the CW: it keys nothing, so it never takes the lock and the
// CW reads on.
TEST(DecoderTest, AStrongerCarrierNeverTakesTheLock) {
  CWSignal sig{.text = "CQ CQ CQ CQ CQ CQ", .wpm = 20, .pitchHz = 700, .snrDB = 20,
               .interferer = CWSignal::Interferer{1000, 10, 2000}};
  Listener l;
  l.feed(SynthesizeCW(sig).samples);
  for (std::size_t i = 0; i < l.heard.statuses.size(); ++i) {
    if (l.heard.statusAt[i] > 16000 * 2) EXPECT_NE(l.heard.statuses[i].Pitch, 1000) << "status " << i;
  }
  EXPECT_EQ(l.heard.text(), "CQ CQ CQ CQ CQ CQ ");
}

}  // namespace
}  // namespace karvex::cwdecode
