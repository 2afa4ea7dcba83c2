// The decoder on audio: its framing at each sample rate, what silence and a
// plain tone report, a given pitch, and synthesised Morse (clean, noisy,
// drifting, changing speed, a stronger station appearing) decoded to text.
#include "cwdecode/decoder.h"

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

TEST(DecoderTest, AStrongToneLocksAtTheFirstHop) {
  Listener l;
  auto t = tone(700, 200);
  l.decoder->Process(std::span(t.data(), 320));  // exactly one hop
  auto s = l.decoder->Status();
  EXPECT_EQ(s.Pitch, 700);
  EXPECT_EQ(s.WPM, 20);  // the start estimate, now that a tone is locked
  EXPECT_NEAR(s.Level, 4 * 8000 / std::sqrt(2.0) / 32768, 0.01);
  l.decoder->Process(std::span(t.data() + 320, t.size() - 320));
  ASSERT_FALSE(l.heard.statuses.empty());
  EXPECT_EQ(l.heard.statuses.back().Pitch, 700);
  EXPECT_TRUE(l.heard.statuses.back().Active);
}

TEST(DecoderTest, AToneBetweenBankFrequenciesLocksOnTheNearest) {
  // 715 Hz lies between 700 and 730; either neighbour will do.
  Listener l;
  l.decoder->Process(tone(715, 200));
  EXPECT_THAT(l.decoder->Status().Pitch, ::testing::AnyOf(700, 730));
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

// The decoder against synthesised signals. The clean and +20 dB rows must
// read exactly; the others hold the error rate (edit distance over sent
// length) first measured for them, so a change that decodes worse fails
// here. Each signal's noise comes from a fixed seed.
struct Row {
  const char* name;
  CWSignal sig;
  double maxCER;  // 0: the text exactly
};

const char* const kText = "CQ CQ DE W1AW W1AW K";
const char* const kLong = "TEST DE K1ABC 5NN 599 073 TU";

std::vector<Row> rows() {
  return {
      {"clean 20 wpm", {.text = kText, .wpm = 20}, 0},
      {"clean 25 wpm", {.text = kText, .wpm = 25}, 0},
      {"+20 dB 20 wpm", {.text = kText, .wpm = 20, .snrDB = 20}, 0},
      {"+20 dB 25 wpm", {.text = kText, .wpm = 25, .snrDB = 20}, 0},
      {"clean 15 wpm", {.text = kLong, .wpm = 15}, 0.0},
      {"clean 35 wpm", {.text = kLong, .wpm = 35}, 0.108},
      {"clean 40 wpm", {.text = kLong, .wpm = 40}, 0.215},
      {"+10 dB 20 wpm", {.text = kLong, .wpm = 20, .snrDB = 10}, 0.25},
      {"+6 dB 25 wpm", {.text = kLong, .wpm = 25, .snrDB = 6}, 0.643},
      {"+3 dB 20 wpm", {.text = kLong, .wpm = 20, .snrDB = 3}, 0.822},
      {"0 dB 20 wpm", {.text = kLong, .wpm = 20, .snrDB = 0}, 0.858},
      {"between bins 715 Hz +10 dB", {.text = kLong, .wpm = 25, .pitchHz = 715, .snrDB = 10}, 0.536},
      {"bank edge 400 Hz +10 dB", {.text = kLong, .wpm = 25, .pitchHz = 400, .snrDB = 10}, 0.5},
      {"bank edge 1000 Hz +10 dB", {.text = kLong, .wpm = 25, .pitchHz = 1000, .snrDB = 10}, 0.108},
      {"drift 650 to 750 Hz +10 dB", {.text = kLong, .wpm = 25, .pitchHz = 650, .pitchEndHz = 750, .snrDB = 10}, 0.643},
      {"speed 18 to 30 wpm +10 dB", {.text = kLong, .wpm = 18, .wpmEnd = 30, .snrDB = 10}, 0.215},
      {"stronger carrier at 1000 Hz from 3 s +10 dB",
       {.text = kLong, .wpm = 25, .snrDB = 10, .interferer = CWSignal::Interferer{1000, 6, 3000}},
       0.786},
  };
}

TEST(DecoderTest, SynthesisedSignalsDecodeToTheSentText) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    CWSignal sig = r.sig;
    // The end of one over: the word space has come. Longer silence after a
    // strong signal lets the slowly falling peak key on noise.
    sig.tailMs = 500;
    const std::string got = decode(sig);
    const double cer = CharErrorRate(r.sig.text, got);
    EXPECT_LE(cer, r.maxCER) << got;
  }
}

TEST(DecoderTest, AStrongerStationTakesTheLockOnlyAfter480Milliseconds) {
  // Keyed CW at 700 Hz; a carrier 10 dB stronger at 1000 Hz comes on at
  // 2 s, while the decoder is locked on the CW.
  CWSignal sig{.text = "CQ CQ CQ CQ CQ CQ", .wpm = 20, .pitchHz = 700, .snrDB = 20,
               .interferer = CWSignal::Interferer{1000, 10, 2000}};
  Listener l;
  l.feed(SynthesizeCW(sig).samples);
  std::size_t movedAt = 0;
  for (std::size_t i = 0; i < l.heard.statuses.size(); ++i) {
    if (l.heard.statusAt[i] < 16000 * 2) {
      // The lock is taken on the first window with the tone's leading
      // edge in it, which may favour a neighbour of 700 Hz.
      if (l.heard.statusAt[i] > 16000) {
        EXPECT_NEAR(l.heard.statuses[i].Pitch, 700, 30) << "status " << i;
      }
      continue;
    }
    if (l.heard.statuses[i].Pitch == 1000) {
      movedAt = l.heard.statusAt[i];
      break;
    }
  }
  ASSERT_GT(movedAt, 0u) << "the lock never moved to the stronger station";
  EXPECT_GE(movedAt, 16000 * 2 + 480 * 16);
  EXPECT_LT(movedAt, 16000 * 2 + 1500 * 16);
}

}  // namespace
}  // namespace karvex::cwdecode
