#include "audio/cw/winkeyer/serialcw.h"

#include <algorithm>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/serial/recording_line_control.h"
#include "testsupport/log_lines.h"
#include "audio/cw/winkeyer/log.h"
#include "audio/cw/winkeyer/virtual_keyer_clock.h"

namespace karvex::winkeyer {
namespace {

using namespace std::chrono_literals;
using platform::testing::LineChange;
using platform::testing::LineRecord;
using platform::testing::RecordingLineControl;
using std::chrono::nanoseconds;
using testing::VirtualKeyerClock;
using TimePoint = KeyerClock::TimePoint;

// The time a keyer of a test runs on: virtual and free (a text is keyed at
// once, every change at its ideal instant), virtual and held (the test
// moves it on), or the real steady clock.
enum class Time { Free, Held, Real };

// A keyer on the recording line control, with the busy reports it gave.
class Keyed {
 public:
  explicit Keyed(const Config& c, Time time = Time::Free)
      : clock(std::make_shared<VirtualKeyerClock>(time == Time::Free)),
        record(time == Time::Real ? std::make_shared<LineRecord>()
                                  : std::make_shared<LineRecord>([c = clock] { return c->Now(); })) {
    keyer_ = serialKeyer::newSerialKeyer(std::make_unique<RecordingLineControl>(record), [this](bool b) {
      {
        std::lock_guard lock(mu_);
        busy_.push_back(b);
      }
      cv_.notify_all();
    }, c, time == Time::Real ? nullptr : std::shared_ptr<KeyerClock>(clock));
  }
  ~Keyed() { keyer_->Close(); }
  serialKeyer& operator*() { return *keyer_; }
  serialKeyer* operator->() { return keyer_.get(); }

  std::vector<bool> Busy() {
    std::lock_guard lock(mu_);
    return busy_;
  }
  bool WaitBusyReports(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return busy_.size() >= n; });
  }

  const std::shared_ptr<VirtualKeyerClock> clock;
  const std::shared_ptr<LineRecord> record;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> busy_;
  std::shared_ptr<serialKeyer> keyer_;  // closed before the state its callback uses
};

// A stretch of one line between two changes of its level, in keying terms
// (down: keyed or push-to-talk on), from the first change after rest.
struct Segment {
  bool down;
  TimePoint from;
  nanoseconds length;
  TimePoint End() const { return from + length; }
};

std::vector<LineChange> Of(const std::vector<LineChange>& all, const std::string& line, bool invert) {
  std::vector<LineChange> out;
  for (const auto& c : all) {
    if (c.line != line) continue;
    const bool down = c.on != invert;
    if (!out.empty() && out.back().on == down) continue;  // the same level set again
    if (out.empty() && !down) continue;                   // rest before the first key-down
    out.push_back({c.line, down, c.at});
  }
  return out;
}

std::vector<Segment> Segments(const std::vector<LineChange>& all, const std::string& line, bool invert = false) {
  auto changes = Of(all, line, invert);
  std::vector<Segment> out;
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    out.push_back({changes[i].on, changes[i].at, changes[i + 1].at - changes[i].at});
  }
  return out;
}

int KeyDowns(const std::vector<LineChange>& all, const std::string& line, bool invert = false) {
  int n = 0;
  for (const auto& c : Of(all, line, invert)) n += c.on ? 1 : 0;
  return n;
}

// Done once the keyer has reported a transmission's end.
bool IdleAgain(Keyed& k, std::size_t transmissions = 1) {
  if (!k.WaitBusyReports(2 * transmissions)) return false;
  return k.Busy().back() == false;
}

Config At(std::int64_t wpm) { return Config{.WPM = wpm, .LeadInMs = 0, .TailMs = 0, .UsePTT = true}; }

TEST(SerialKeyerTiming, ParisAt20WPMHasItsElementsAndTakesFiftyDits) {
  Keyed k(At(20));
  k->Send("paris ");
  ASSERT_TRUE(IdleAgain(k));
  const auto changes = k.record->Changes();
  const auto key = Segments(changes, "DTR");
  // P .--.  A .-  R .-.  I ..  S ...  in dits, key down and up by turns.
  const std::vector<int> want{1, 1, 3, 1, 3, 1, 1, 3, 1, 1, 3, 3, 1, 1, 3, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1};
  ASSERT_EQ(key.size(), want.size());
  constexpr nanoseconds dit = 60ms;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(key[i].down, i % 2 == 0) << i;
    EXPECT_EQ(key[i].length, want[i] * dit) << "segment " << i;
  }
  // From the first key-down to the end of the word space: 50 dits; the
  // push-to-talk then falls after the 5 ms of a tail of 0.
  const auto ptt = Segments(changes, "RTS");
  ASSERT_EQ(ptt.size(), 1u);
  EXPECT_EQ(ptt[0].End() - key[0].from, 50 * dit + 5ms);
}

TEST(SerialKeyerTiming, FarnsworthStretchesOnlyTheGaps) {
  struct Case {
    std::int64_t farnsworth;
    nanoseconds gapUnit;
  };
  // 25 WPM: dit 48 ms. Farnsworth 15: gap unit 80 ms; 25 or more: one dit.
  constexpr nanoseconds dit = 48ms;
  for (const Case c : {Case{15, 80ms}, Case{25, dit}, Case{30, dit}, Case{0, dit}}) {
    SCOPED_TRACE(c.farnsworth);
    Config cfg = At(25);
    cfg.Farnsworth = c.farnsworth;
    Keyed k(cfg);
    k->Send("EE E");
    ASSERT_TRUE(IdleAgain(k));
    const auto key = Segments(k.record->Changes(), "DTR");
    ASSERT_EQ(key.size(), 5u);
    for (std::size_t i : {0u, 2u, 4u}) EXPECT_EQ(key[i].length, dit) << i;
    EXPECT_EQ(key[1].length, 3 * c.gapUnit);      // after a character
    EXPECT_EQ(key[3].length, (3 + 4) * c.gapUnit);  // after a character and a space
  }
}

TEST(SerialKeyerTiming, TheSpeedIsBoundedWhenUsed) {
  struct Case {
    std::int64_t wpm;
    nanoseconds dit;
  };
  for (const Case c : {Case{3, 240ms}, Case{150, nanoseconds(12'121'212)}, Case{40, 30ms}}) {
    Keyed k(At(c.wpm));
    k->Send("E");
    ASSERT_TRUE(IdleAgain(k));
    const auto key = Segments(k.record->Changes(), "DTR");
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(key[0].length, c.dit) << c.wpm;
  }
}

TEST(SerialKeyerTiming, LeadInLeadingSpaceAndTail) {
  Config cfg = At(20);
  cfg.LeadInMs = 30;
  cfg.TailMs = 0;
  Keyed k(cfg);
  // A character without a pattern costs nothing; the leading space four gap
  // units after the lead-in.
  k->Send(" #\xC3\x89" "E");
  ASSERT_TRUE(IdleAgain(k));
  const auto changes = k.record->Changes();
  const auto ptt = Segments(changes, "RTS");
  const auto key = Segments(changes, "DTR");
  ASSERT_EQ(ptt.size(), 1u);
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].from - ptt[0].from, 30ms + 4 * 60ms);
  // The last character's 3 gap units, then 5 ms for a tail of 0.
  EXPECT_EQ(ptt[0].End() - key[0].End(), 3 * 60ms + 5ms);
}

TEST(SerialKeyer, TextsWithinTheTailGoOutInOneTransmission) {
  struct Case {
    const char* name;
    bool duringTheFirstText;  // else in the tail after it
  };
  for (const Case c : {Case{"while the first text is keyed", true}, Case{"in the tail", false}}) {
    SCOPED_TRACE(c.name);
    Config cfg = At(20);
    cfg.TailMs = 50;
    Keyed k(cfg, Time::Held);
    k->Send("E");
    auto wait = k.clock->AwaitWait();  // the dit of the E
    ASSERT_TRUE(wait);
    ASSERT_EQ(*wait - k.clock->Now(), 60ms);
    if (!c.duringTheFirstText) {
      k.clock->AdvanceTo(*wait);
      wait = k.clock->AwaitWait();  // the gap after the character
      ASSERT_TRUE(wait);
      k.clock->AdvanceTo(*wait);
      wait = k.clock->AwaitWait();  // the tail
      ASSERT_TRUE(wait);
      ASSERT_EQ(*wait - k.clock->Now(), 50ms);
      k.clock->Advance(49ms);
      ASSERT_TRUE(k.clock->AwaitWait());
    }
    k->Send("E");
    k.clock->Run();
    ASSERT_TRUE(IdleAgain(k));
    EXPECT_THAT(k.Busy(), ::testing::ElementsAre(true, false));
    const auto changes = k.record->Changes();
    EXPECT_EQ(KeyDowns(changes, "DTR"), 2);
    const auto ptt = Segments(changes, "RTS");
    ASSERT_EQ(ptt.size(), 1u);  // push-to-talk up once, down once
    // Each text is followed by a full tail.
    const auto key = Segments(changes, "DTR");
    ASSERT_EQ(key.size(), 3u);
    EXPECT_EQ(ptt[0].End() - key[2].End(), 3 * 60ms + 50ms);
  }

  // A text after the tail has passed is a transmission of its own.
  Config cfg = At(20);
  cfg.TailMs = 50;
  Keyed k(cfg);
  k->Send("E");
  ASSERT_TRUE(IdleAgain(k));
  k->Send("E");
  ASSERT_TRUE(IdleAgain(k, 2));
  EXPECT_EQ(Segments(k.record->Changes(), "RTS").size(), 3u);  // up, down, up: two transmissions
}

TEST(SerialKeyer, StopKeysOffAtOnceAndDropsTheQueue) {
  Config cfg = At(20);
  cfg.TailMs = 100;
  Keyed k(cfg, Time::Held);
  k->Send("TTT");
  k->Send("EEE");
  k->Send("EEE");
  ASSERT_TRUE(k.clock->AwaitWait());  // in the first dah
  ASSERT_EQ(KeyDowns(k.record->Changes(), "DTR"), 1);
  const auto stopped = k.clock->Now();
  k->Stop();
  EXPECT_FALSE(k.record->Level("DTR"));  // off before Stop returns
  k.clock->Run();
  ASSERT_TRUE(IdleAgain(k));
  const auto changes = k.record->Changes();
  EXPECT_EQ(KeyDowns(changes, "DTR"), 1);
  const auto key = Segments(changes, "DTR");
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].End(), stopped);  // the dah cut short
  const auto ptt = Segments(changes, "RTS");
  ASSERT_EQ(ptt.size(), 1u);
  EXPECT_EQ(ptt[0].End() - stopped, 100ms);  // released after the tail
  EXPECT_THAT(k.Busy(), ::testing::ElementsAre(true, false));

  // A text after the Stop is keyed normally.
  k->Send("E");
  ASSERT_TRUE(IdleAgain(k, 2));
  EXPECT_EQ(KeyDowns(k.record->Changes(), "DTR"), 2);
}

TEST(SerialKeyer, StopDuringTheLeadInEndsTheText) {
  Config cfg = At(20);
  cfg.LeadInMs = 10'000;
  Keyed k(cfg, Time::Held);
  k->Send("TEST");
  const auto wait = k.clock->AwaitWait();
  ASSERT_TRUE(wait);
  EXPECT_EQ(*wait - k.clock->Now(), 10s);
  const auto stopped = k.clock->Now();
  k->Stop();
  k.clock->Run();
  ASSERT_TRUE(IdleAgain(k));
  EXPECT_EQ(KeyDowns(k.record->Changes(), "DTR"), 0);
  // Push-to-talk falls after the 5 ms of a tail of 0, not the whole lead-in.
  const auto ptt = Segments(k.record->Changes(), "RTS");
  ASSERT_EQ(ptt.size(), 1u);
  EXPECT_EQ(ptt[0].End() - stopped, 5ms);
}

// The steady clock's waits are cut short as well: a lead-in far longer
// than the wait for the keyer's end.
TEST(SerialKeyer, OnTheSteadyClockStopAndCloseEndTheLeadIn) {
  Config cfg = At(20);
  cfg.LeadInMs = 3'600'000;
  Keyed k(cfg, Time::Real);
  k->Send("TEST");
  ASSERT_TRUE(k.WaitBusyReports(1));
  k->Stop();
  ASSERT_TRUE(IdleAgain(k));
  EXPECT_EQ(KeyDowns(k.record->Changes(), "DTR"), 0);

  k->Send("TEST");
  ASSERT_TRUE(k.WaitBusyReports(3));
  std::jthread closing([&] { k->Close(); });
  EXPECT_TRUE(k.record->WaitClosed());
  EXPECT_EQ(KeyDowns(k.record->Changes(), "DTR"), 0);
}

TEST(SerialKeyer, TheQueueTakes256TextsBehindTheOneBeingKeyed) {
  Config cfg = At(20);
  cfg.LeadInMs = 60'000;  // keeps the first text in hand
  Keyed k(cfg, Time::Held);
  ASSERT_TRUE(k->Send("E"));
  ASSERT_TRUE(k.WaitBusyReports(1));
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(k->Send("E")) << i;
  EXPECT_FALSE(k->Send("E"));
  k->Close();  // ends the lead-in at once
  EXPECT_TRUE(k.record->Closed());
  EXPECT_EQ(KeyDowns(k.record->Changes(), "DTR"), 0);
  EXPECT_THAT(k.Busy(), ::testing::ElementsAre(true, false));
}

TEST(SerialKeyer, LinesFollowKeyLineInversionAndPushToTalkUse) {
  struct Case {
    const char* keyLine;
    bool invert, usePTT;
    const char* key;
    const char* ptt;
  };
  for (const Case c : {Case{"", false, true, "DTR", "RTS"}, Case{" RTS ", false, true, "RTS", "DTR"},
                       Case{"dtr", true, true, "DTR", "RTS"}, Case{"rts", true, false, "RTS", "DTR"},
                       Case{"", false, false, "DTR", "RTS"}}) {
    SCOPED_TRACE(std::string(c.keyLine) + (c.invert ? " inverted" : "") + (c.usePTT ? " ptt" : ""));
    Config cfg = At(40);
    cfg.CWKeyLine = c.keyLine;
    cfg.CWInvert = c.invert;
    cfg.UsePTT = c.usePTT;
    Keyed k(cfg);
    auto changes = k.record->Changes();
    // Both lines rest at the level of off: cleared, or set when inverted.
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(k.record->Level("DTR"), c.invert);
    EXPECT_EQ(k.record->Level("RTS"), c.invert);
    k->Send("E");
    ASSERT_TRUE(IdleAgain(k));
    changes = k.record->Changes();
    EXPECT_EQ(KeyDowns(changes, c.key, c.invert), 1);
    EXPECT_EQ(KeyDowns(changes, c.ptt, c.invert), c.usePTT ? 1 : 0);
    if (!c.usePTT) {
      for (const auto& ch : changes) {
        if (ch.line == c.ptt) {
          EXPECT_EQ(ch.on, c.invert) << "the unused line left rest";
        }
      }
    }
    EXPECT_EQ(k.record->Level(c.key), c.invert);
  }
}

TEST(SerialKeyer, ApplyConfigTakesTheNewKeyLineAndSpeedAtOnce) {
  Keyed k(At(20));
  Config next = At(40);
  next.CWKeyLine = "rts";
  next.CWInvert = true;
  k->ApplyConfig(next);
  // Both lines go to the new rest at once.
  EXPECT_TRUE(k.record->Level("DTR"));
  EXPECT_TRUE(k.record->Level("RTS"));
  k.record->Clear();
  k->Send("E");
  ASSERT_TRUE(IdleAgain(k));
  auto key = Segments(k.record->Changes(), "RTS", true);
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].length, 30ms);  // at 40 WPM, not 60 ms
  // SetSpeed applies to the next text: 99 WPM at most.
  k->SetSpeed(150);
  k.record->Clear();
  k->Send("E");
  ASSERT_TRUE(IdleAgain(k, 2));
  key = Segments(k.record->Changes(), "RTS", true);
  ASSERT_EQ(key.size(), 1u);
  EXPECT_EQ(key[0].length, nanoseconds(12'121'212));
}

TEST(SerialKeyer, LogsEachTransmission) {
  karvex::testing::LogLines lines;
  SetLogf([&lines](const std::string& l) { lines.Add(l); });
  {
    Config cfg = At(99);
    cfg.CWKeyLine = "rts";
    cfg.LeadInMs = 10;
    cfg.TailMs = 0;
    Keyed k(cfg);
    k->Send("E\"12345678901234567890123456789012345678901234567890");
    ASSERT_TRUE(k.WaitBusyReports(1));
    k->Stop();
    ASSERT_TRUE(IdleAgain(k));
  }
  SetLogf({});
  EXPECT_THAT(lines.Lines(), ::testing::Contains(
                                 "winkeyer serial: TX \"E\\\"12345678901234567890123456789012345678\" ptt=true "
                                 "line=RTS-CW/DTR-PTT lead=10ms tail=0ms"));
}

TEST(OpenLineCtl, NamesAndErrors) {
  auto blank = openLineCtl("  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text, "no serial port");
  // A bare name is looked for under /dev: "null" is /dev/null, whose lines
  // (it has none) switch harmlessly.
  auto bare = openLineCtl(" null ");
  ASSERT_TRUE(bare) << bare.error().text;
  EXPECT_TRUE((*bare)->SetDTR(true));
  (*bare)->Close();
  auto absent = openLineCtl("ttyKARVEXNONE");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().text, "open ttyKARVEXNONE: No such file or directory");
  auto path = openLineCtl("/dev/karvex/none");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text, "open /dev/karvex/none: No such file or directory");
}

}  // namespace
}  // namespace karvex::winkeyer
