// The keying half driven hop by hop (5 ms hops, as at 16000 Hz): the speed
// learnt from whole marks whatever bias the key decision has, debouncing,
// Farnsworth gaps, and the characters that come out.
#include "audio/cw/morse/timing.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::cwdecode {
namespace {

using ::testing::ElementsAre;

constexpr double kHopMs = 5;

struct Keyed {
  std::vector<std::string> calls;
  // The key decision's bias: marks come out this much longer, gaps shorter.
  double biasMs = 0;
  Timing timing{kHopMs, [this](const std::string& t) { calls.push_back(t); }};

  void hops(bool key, int n) {
    for (int i = 0; i < n; ++i) timing.Hop(key);
  }
  void mark(double ms) { hops(true, static_cast<int>((ms + biasMs) / kHopMs + 0.5)); }
  void space(double ms) { hops(false, static_cast<int>((ms - biasMs) / kHopMs + 0.5)); }
  // send keys a pattern of "." and "-" at `dit` ms, ending with a letter gap
  // of `letterGap` dits.
  void send(const std::string& pattern, double dit, double letterGap = 3) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (i > 0) space(dit);
      mark(pattern[i] == '.' ? dit : 3 * dit);
    }
    space(letterGap * dit);
  }
  std::string text() const {
    std::string s;
    for (const auto& c : calls) s += c;
    return s;
  }
};

// "CQ DE" from the first mark on, at slow and fast speeds, with a key
// decision that lengthens marks (or shortens them) by a fifth of a dit: the
// speed comes from the held whole marks, the first character included.
TEST(TimingTest, TheSpeedIsLearntFromWholeMarksAndTheFirstCharacterIsKept) {
  struct Case {
    double wpm;
    double biasDits;
  };
  for (const Case& c : {Case{12, 0}, Case{12, 0.2}, Case{25, 0.2}, Case{40, -0.2}, Case{40, 0.2}}) {
    SCOPED_TRACE(::testing::Message() << c.wpm << " WPM, bias " << c.biasDits);
    const double dit = 1200 / c.wpm;
    Keyed k;
    k.biasMs = c.biasDits * dit;
    for (const char* p : {"-.-.", "--.-"}) k.send(p, dit);
    k.space(4 * dit);
    for (const char* p : {"-..", "."}) k.send(p, dit);
    k.space(2500);
    EXPECT_THAT(k.calls, ElementsAre("C", "Q", " ", "D", "E", " "));
    EXPECT_NEAR(k.timing.MuDit(), dit, 0.1 * dit);
  }
}

// Marks all of one kind: dahs when the gaps between them are a third as
// long, dits when as long, else the kind the start's estimates are nearer
// to (dits at its 60 ms, dahs at its 180).
TEST(TimingTest, MarksAllAlikeAreToldByTheirGaps) {
  struct Case {
    std::vector<const char*> patterns;
    double dit;
    double letterGap;
    const char* want;
  };
  for (const Case& c : {Case{{"---", "---"}, 60, 3, "OO"}, Case{{".", ".", ".", "."}, 60, 3, "EEEE"},
                        Case{{"-", "-"}, 60, 7, "T T"}, Case{{"....", "...."}, 100, 3, "HH"},
                        Case{{"....", "...."}, 150, 3, "HH"}}) {
    SCOPED_TRACE(c.want);
    Keyed k;
    for (const char* p : c.patterns) k.send(p, c.dit, c.letterGap);
    k.space(2500);
    EXPECT_EQ(k.text(), std::string(c.want) + " ");
  }
}

// Farnsworth spacing: characters at 20 WPM, the gaps between characters
// and words stretched to 10 WPM overall. Once a few gaps are seen, a long
// gap between characters is no word break.
TEST(TimingTest, FarnsworthGapsAreGapsNotWordBreaks) {
  const double dit = 60;
  const double stretch = (60 * 20 - 37.2 * 10) / (20.0 * 10) * 1000 / 19 / dit;  // gap units in dits
  Keyed k;
  const std::vector<std::string> paris = {".--.", ".-", ".-.", "..", "..."};
  for (int word = 0; word < 4; ++word) {
    for (std::size_t i = 0; i < paris.size(); ++i) {
      const bool last = i + 1 == paris.size();
      k.send(paris[i], dit, (last ? 7 : 3) * stretch);
    }
  }
  EXPECT_THAT(k.text(), ::testing::EndsWith("PARIS PARIS PARIS "));
}

TEST(TimingTest, AKeyChangeNoLongerThanTheGlitchLengthIsAbsorbed) {
  // The glitch length is a quarter dit in hops, 1 to 4: 3 at the start's
  // 60 ms dit.
  for (const int glitch : {3, 4}) {
    SCOPED_TRACE(glitch);
    Keyed k;
    k.hops(false, 40);
    k.hops(true, 40);
    EXPECT_TRUE(k.timing.Key());
    k.hops(false, glitch);
    k.hops(true, 1);
    EXPECT_EQ(k.timing.Key(), glitch <= 3);
  }
}

TEST(TimingTest, PatternsOutsideTheTableAndOverlongCharacters) {
  // 7 dits is no character: "?". 8 dits is none either, and says nothing;
  // a ninth element empties the list. The word of "CQ" before them ends
  // with the gap after them.
  struct Case {
    std::string pattern;
    std::vector<std::string> calls;
  };
  for (const Case& c : {Case{".......", {"?", " "}}, Case{"........", {" "}}, Case{".........", {" "}}}) {
    SCOPED_TRACE(c.pattern);
    Keyed k;
    for (const char* p : {"-.-.", "--.-"}) k.send(p, 60);  // the speed first
    k.space(3000);
    k.calls.clear();
    for (const char* p : {"-.-.", "--.-"}) k.send(p, 60);
    k.calls.clear();
    k.send(c.pattern, 60);
    k.space(1000);
    EXPECT_EQ(k.calls, c.calls);
  }
}

TEST(TimingTest, TheEstimatesFollowAChangeOfSpeed) {
  // Dits of 20 WPM, then 35 WPM: the dit estimate follows within a few
  // characters, and every character reads right.
  Keyed k;
  for (int i = 0; i < 4; ++i) k.send("-.-.", 60);
  EXPECT_NEAR(k.timing.MuDit(), 60, 6);
  for (int i = 0; i < 8; ++i) k.send("-.-.", 1200.0 / 35);
  EXPECT_NEAR(k.timing.MuDit(), 1200.0 / 35, 5);
  EXPECT_EQ(k.text(), "CCCCCCCCCCCC");
}

TEST(TimingTest, FlushPendingEndsWhatIsHeldAndTheWord) {
  Keyed k;
  k.send("-.-", 60);  // three marks: held while the speed is not known
  EXPECT_THAT(k.calls, ::testing::IsEmpty());
  k.timing.FlushPending();
  k.timing.FlushPending();  // nothing twice
  EXPECT_THAT(k.calls, ElementsAre("K", " "));
  // After a new lock nothing is pending and no word space comes first; a
  // lone short call comes out after a silence.
  k.timing.LockReset();
  k.timing.FlushPending();
  k.send(".-", 60);
  k.space(2000);
  EXPECT_THAT(k.calls, ElementsAre("K", " ", "A", " "));
}

}  // namespace
}  // namespace karvex::cwdecode
