// The keying half driven hop by hop (5 ms hops, 12 ms window bias, as at
// 16000 Hz): debouncing, mark and space measurement, the speed estimates and
// the characters that come out.
#include "cwdecode/timing.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::cwdecode {
namespace {

using ::testing::ElementsAre;

constexpr double kHopMs = 5;
constexpr double kBiasMs = 12;

struct Keyed {
  std::vector<std::string> calls;
  Timing timing{kHopMs, kBiasMs, [this](const std::string& t) { calls.push_back(t); }};

  void hops(bool key, int n) {
    for (int i = 0; i < n; ++i) timing.Hop(key);
  }
  // mark and space take the length the decoder would measure, so the hops
  // carry the window's bias the other way.
  void mark(double ms) { hops(true, static_cast<int>((ms + kBiasMs) / kHopMs + 0.5)); }
  void space(double ms) { hops(false, static_cast<int>((ms - kBiasMs) / kHopMs + 0.5)); }
  // send keys a pattern of "." and "-" at `dit` ms, ending with a letter gap.
  void send(const std::string& pattern, double dit) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (i > 0) space(dit);
      mark(pattern[i] == '.' ? dit : 3 * dit);
    }
    space(3 * dit);
  }
  std::string text() const {
    std::string s;
    for (const auto& c : calls) s += c;
    return s;
  }
};

TEST(TimingTest, AKeyChangeNoLongerThanTheGlitchLengthIsAbsorbed) {
  // The glitch length follows the dit estimate: 0.3 dit in hops, 1 to 3.
  struct Case {
    const char* name;
    int firstMarkHops;  // sets the dit estimate (0: keep the start's 60 ms)
    int glitch;
  };
  for (const Case& c : {Case{"start estimate 60 ms", 0, 3}, Case{"dit 28 ms", 8, 2}, Case{"dit 20 ms", 6, 1}}) {
    SCOPED_TRACE(c.name);
    for (bool down : {true, false}) {
      SCOPED_TRACE(down ? "a burst of tone in a space" : "a drop-out in a mark");
      Keyed k;
      if (c.firstMarkHops > 0) {
        k.hops(true, c.firstMarkHops);
        k.hops(false, 40);
      }
      // The state the glitch interrupts, held long enough to be stable.
      k.hops(!down, 60);
      ASSERT_EQ(k.timing.Key(), !down);
      k.hops(down, c.glitch);
      k.hops(!down, 10);
      EXPECT_EQ(k.timing.Key(), !down) << "a change of " << c.glitch << " hops flipped the key";
      k.hops(down, c.glitch + 1);
      EXPECT_EQ(k.timing.Key(), down) << "a change of " << c.glitch + 1 << " hops did not flip the key";
    }
  }
}

TEST(TimingTest, AMarkUnderTenMillisecondsIsIgnored) {
  // 4 hops measure 8 ms, 5 hops 13 ms (after the 12 ms bias).
  Keyed shortMark;
  shortMark.hops(true, 4);
  shortMark.hops(false, 200);
  EXPECT_THAT(shortMark.calls, ::testing::IsEmpty());

  Keyed justLongEnough;
  justLongEnough.hops(true, 5);
  justLongEnough.hops(false, 200);
  EXPECT_THAT(justLongEnough.calls, ElementsAre("E", " "));
}

TEST(TimingTest, PatternsOutsideTheTableAndOverlongCharacters) {
  struct Case {
    int dits;
    std::vector<std::string> calls;
  };
  // 7 dits is no character: "?". 8 dits is none either, and says nothing:
  // it is too long to be a mis-keyed one. A ninth element empties the list,
  // so 9 dits give nothing and 10 give the one dit after the ninth. A word
  // space follows only where a character was told.
  for (const Case& c : {Case{5, {"5", " "}}, Case{7, {"?", " "}}, Case{8, {}}, Case{9, {}}, Case{10, {"E", " "}}}) {
    SCOPED_TRACE(c.dits);
    Keyed k;
    k.send(std::string(static_cast<std::size_t>(c.dits), '.'), 60);
    k.space(300);
    EXPECT_EQ(k.calls, c.calls);
  }
}

TEST(TimingTest, CharactersAndWordsComeOutOneCallEach) {
  Keyed k;
  for (const char* p : {"-.-.", "--.-"}) k.send(p, 60);  // C Q
  k.space(400);
  k.send(".--", 60);  // W
  k.space(2000);
  EXPECT_THAT(k.calls, ElementsAre("C", "Q", " ", "W", " "));
}

TEST(TimingTest, ALongPauseStartsTheSpeedEstimatesAfresh) {
  // "CQ" at 30 WPM (40 ms dits) moves the estimates to about 40 and 120 ms.
  // After a pause longer than max(12 dits, 600 ms) they are back at 60 and
  // 180, so a lone 100 ms element reads as a dit; after a shorter pause the
  // same element is a dah at the learnt speed.
  struct Case {
    double pauseMs;
    bool fresh;
    const char* last;
  };
  for (const Case& c : {Case{800, true, "E"}, Case{500, false, "T"}}) {
    SCOPED_TRACE(c.pauseMs);
    Keyed k;
    for (const char* p : {"-.-.", "--.-"}) k.send(p, 40);
    ASSERT_NEAR(k.timing.MuDit(), 40, 6);
    k.space(c.pauseMs - 120);
    k.hops(true, 4);  // the key goes down: the pause ends and is measured
    if (c.fresh) {
      EXPECT_DOUBLE_EQ(k.timing.MuDit(), 60);
    } else {
      EXPECT_NEAR(k.timing.MuDit(), 40, 6);
    }
    k.hops(true, 18);  // 22 hops in all: a 98 ms element
    k.space(1500);
    ASSERT_FALSE(k.calls.empty());
    EXPECT_EQ(k.calls.back() == " " ? k.calls[k.calls.size() - 2] : k.calls.back(), c.last) << k.text();
  }
}

TEST(TimingTest, TheEstimatesFollowAChangeOfSpeed) {
  // Dits of 20 WPM, then 35 WPM: the dit estimate follows within a few
  // characters.
  Keyed k;
  for (int i = 0; i < 4; ++i) k.send("-.-.", 60);
  EXPECT_NEAR(k.timing.MuDit(), 60, 6);
  for (int i = 0; i < 8; ++i) k.send("-.-.", 1200.0 / 35);
  EXPECT_NEAR(k.timing.MuDit(), 1200.0 / 35, 5);
  // The first characters after the jump run together (the letter gap is
  // shorter than 2.2 of the old dits); by the end every one reads right.
  EXPECT_THAT(k.text(), ::testing::StartsWith("CCCC"));
  EXPECT_THAT(k.text(), ::testing::EndsWith("CCCCC"));
}

TEST(TimingTest, FlushPendingEndsTheCharacterAndTheWord) {
  Keyed k;
  k.send("-.-", 60);
  k.mark(60);  // a dit of the next character, cut off by a lost tone
  k.space(60);
  k.timing.FlushPending();
  k.timing.FlushPending();  // nothing twice
  EXPECT_THAT(k.calls, ElementsAre("K", "E", " "));
  // After a new lock nothing is pending and no word space comes first.
  k.timing.LockReset();
  k.timing.FlushPending();
  k.send(".", 60);
  k.space(600);
  EXPECT_THAT(k.calls, ElementsAre("K", "E", " ", "E", " "));
}

}  // namespace
}  // namespace karvex::cwdecode
