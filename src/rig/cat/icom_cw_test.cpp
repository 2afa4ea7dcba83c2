// CW keying through the Icom radio's keyer, against the fake radio on a
// pseudo-terminal: the 0x17 frames on the wire, the radio's answers and the
// log lines that tell the operator what happened.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "rig/cat/icom.h"
#include "rig/cat/cattest.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeCIV;
using Bytes = FakeCIV::Bytes;

// The ack wait matters most here: a muted radio makes SendCW sit it out once per frame, so the
// silent 65-character text below costs three waits of 150 ms.
constexpr CIVTiming kFast{.ack = 150ms, .read = 150ms, .quick = 100ms, .readerRead = 20ms};

// Members go in reverse order at the end of a test, so the driver is destroyed while the fake
// radio it talks to still exists. The log capture is built before the constructor body runs and so
// holds the lines of Connect too.
struct CWRig {
  FakeCIV radio{FakeCIV::Icom()};
  std::unique_ptr<IcomSerial> d;
  testing::LogCapture log;

  CWRig() {
    d = NewIcomSerial(radio.Path(), 115200, 0x94, "");
    d->SetTiming(kFast);
    EXPECT_TRUE(d->Connect());
    // Forgets whatever Connect sent, so the tests can compare the full request list with their own
    // frames.
    radio.ClearRequests();
  }

  // The texts of the 0x17 frames that reached the radio, in order.
  std::vector<std::string> Chunks() const {
    std::vector<std::string> out;
    for (const auto& r : radio.Requests()) {
      // The first byte is the command and is cut off. A stop frame would show up here as a text of
      // the single byte 0xFF.
      if (!r.empty() && r[0] == 0x17) out.emplace_back(r.begin() + 1, r.end());
    }
    return out;
  }
};

TEST(IcomCWTest, TextIsFilteredUpperCasedAndCutIntoFramesOfThirty) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> frames;
  };
  // Made up of accepted characters, so filtering leaves the length alone and the cuts fall at 30
  // and 60, with 5 characters in the last frame.
  const std::string s65 = "CQ CQ CQ DE K1ABC K1ABC K1ABC PSE K 599 TU 73 GL /?.,-=+@: 012345";
  ASSERT_EQ(s65.size(), 65u);
  // In the third text the brackets, both bytes of each accented letter, the tab, the 0x01 and the
  // exclamation mark go, while the two spaces stay: "BT CAF R". Thirty characters give one frame,
  // as the loop ends when its offset reaches the size.
  const Case cases[] = {
      {"18 lower-case characters in one frame", "cq de k1abc 599 tu", {"CQ DE K1ABC 599 TU"}},
      {"65 characters", s65, {s65.substr(0, 30), s65.substr(30, 30), s65.substr(60)}},
      {"non-ASCII, angle brackets and controls dropped", "<BT> caf\xC3\xA9 \xC3\xBC\tr\x01!", {"BT CAF R"}},
      {"exactly thirty", std::string(30, 'e'), {std::string(30, 'E')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per case keeps the log counts below to that case alone.
    CWRig rig;
    ASSERT_TRUE(rig.d->SendCW(c.text));
    EXPECT_EQ(rig.Chunks(), c.frames);
    std::string all;
    for (const auto& f : c.frames) all += f;
    EXPECT_EQ(rig.radio.Get().cw, all);
    EXPECT_EQ(rig.log.CountContaining("icom cw: send " + Quote(all) + " (" + std::to_string(all.size()) +
                            " chars) to rig 0x94"),
              1);
    EXPECT_EQ(rig.log.CountContaining("acked OK"), static_cast<int>(c.frames.size()));
  }
}

// Both calls succeed: text that filters down to nothing is no error, and SendCW returns before its
// first write.
TEST(IcomCWTest, NothingLeftAfterFilteringSendsNothing) {
  CWRig rig;
  ASSERT_TRUE(rig.d->SendCW("#!"));
  ASSERT_TRUE(rig.d->SendCW(""));
  EXPECT_TRUE(rig.radio.Requests().empty());
  EXPECT_EQ(rig.log.CountContaining("cat: icom cw: nothing to send (filtered \"#!\" → empty)"), 1);
  EXPECT_EQ(rig.log.CountContaining("cat: icom cw: nothing to send (filtered \"\" → empty)"), 1);
}

TEST(IcomCWTest, RejectionStopsTheTextAndSilenceDoesNot) {
  // Cut into 30, 30 and 5, so one frame means the text was abandoned and three mean it went out
  // whole.
  const std::string text(65, 'T');
  {
    SCOPED_TRACE("FA on the first chunk");
    CWRig rig;
    rig.radio.Reject(0x17);
    EXPECT_EQ(rig.d->SendCW(text).error().text, "icom: rig rejected CW — check CW mode / break-in");
    EXPECT_EQ(rig.Chunks().size(), 1u);
    EXPECT_EQ(rig.log.CountContaining("icom cw: rig REJECTED CW (0xFA) — put the rig in CW mode / enable break-in"), 1);
  }
  {
    SCOPED_TRACE("no answer at all");
    CWRig rig;
    rig.radio.Mute(0x17);
    ASSERT_TRUE(rig.d->SendCW(text));
    EXPECT_EQ(rig.Chunks().size(), 3u);
    EXPECT_EQ(rig.log.CountContaining("written, no ack (sent anyway): icom: timeout waiting for response"), 3);
    // The quotes make this match just the last chunk, as the two before it have thirty letters
    // between theirs.
    EXPECT_EQ(rig.log.CountContaining("icom cw: chunk \"TTTTT\" written, no ack (sent anyway)"), 1);
  }
  {
    SCOPED_TRACE("not connected");
    CWRig rig;
    // Here the write itself fails, so SendCW returns its error at once and waits for no ack.
    rig.d->Disconnect();
    EXPECT_EQ(rig.d->SendCW("test").error().text, "icom: not connected");
    EXPECT_EQ(rig.log.CountContaining("icom cw: write failed: icom: not connected"), 1);
  }
}

// StopCW reports a failed write and ignores the answer, so refusal and silence both count as
// success.
TEST(IcomCWTest, StopSendsFFWhateverTheAnswer) {
  CWRig rig;
  ASSERT_TRUE(rig.d->StopCW());
  rig.radio.Reject(0x17);
  ASSERT_TRUE(rig.d->StopCW());
  rig.radio.Mute(0x17);
  ASSERT_TRUE(rig.d->StopCW());
  EXPECT_EQ(rig.radio.Requests(), (std::vector<Bytes>(3, Bytes{0x17, 0xFF})));
  // All three stops reached the radio, but it counts just the one it was neither set to refuse nor
  // to ignore.
  EXPECT_EQ(rig.radio.Get().cwStops, 1);
  EXPECT_EQ(rig.log.CountContaining("cat: icom cw: stop"), 3);
  rig.d->Disconnect();
  EXPECT_EQ(rig.d->StopCW().error().text, "icom: not connected");
}

TEST(IcomCWTest, KeySpeedAndBreakIn) {
  struct Case {
    const char* name;
    std::function<Status(IcomSerial&)> op;
    Bytes wire;
    const char* logLine;
    int speed;    // the record's key speed after it
    int breakIn;  // and its break-in
  };
  // Speeds are clamped to 6..48 before the level is worked out: 3 becomes 6 and gives (1530 -
  // 1530) / 42 = 0, 60 becomes 48 and gives 10710 / 42 = 255, and 20 gives 3570 / 42 = 85. The
  // level travels as decimal digits, 255 as 02 55. The speed log line shows the requested value,
  // the break-in line the clamped one.
  const Case cases[] = {
      {"speed 3", [](IcomSerial& d) { return d.SetKeySpeed(3); }, {0x14, 0x0C, 0x00, 0x00},
       "icom cw: set key speed 3 WPM (level 0)", 6, 0},
      {"speed 60", [](IcomSerial& d) { return d.SetKeySpeed(60); }, {0x14, 0x0C, 0x02, 0x55},
       "icom cw: set key speed 60 WPM (level 255)", 48, 0},
      {"speed 20", [](IcomSerial& d) { return d.SetKeySpeed(20); }, {0x14, 0x0C, 0x00, 0x85},
       "icom cw: set key speed 20 WPM (level 85)", 20, 0},
      {"break-in 5", [](IcomSerial& d) { return d.SetBreakIn(5); }, {0x16, 0x47, 0x02}, "icom cw: set break-in 2",
       20, 2},
      {"break-in 1", [](IcomSerial& d) { return d.SetBreakIn(1); }, {0x16, 0x47, 0x01}, "icom cw: set break-in 1",
       20, 1},
      {"break-in -1", [](IcomSerial& d) { return d.SetBreakIn(-1); }, {0x16, 0x47, 0x00},
       "icom cw: set break-in 0", 20, 0},
  };
  // One rig serves all the cases, so the record carries over: the break-in rows still expect the
  // 20 WPM set before them, and their order matters.
  CWRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.radio.ClearRequests();
    ASSERT_TRUE(c.op(*rig.d));
    EXPECT_EQ(rig.radio.Requests(), std::vector<Bytes>{c.wire});
    EXPECT_EQ(rig.log.CountContaining(std::string("cat: ") + c.logLine), 1);
    EXPECT_EQ(rig.d->IcomState().KeySpeedWPM, c.speed);
    EXPECT_EQ(rig.d->IcomState().BreakIn, c.breakIn);
  }

  // Refused: the error is logged and returned, the record stays.
  rig.radio.Reject(0x14);
  rig.radio.Reject(0x16);
  EXPECT_EQ(rig.d->SetKeySpeed(30).error().text, "icom: rig rejected command 0x14");
  EXPECT_EQ(rig.d->SetBreakIn(2).error().text, "icom: rig rejected command 0x16");
  EXPECT_EQ(rig.log.CountContaining("icom cw: set key speed failed: icom: rig rejected command 0x14"), 1);
  EXPECT_EQ(rig.log.CountContaining("icom cw: set break-in failed: icom: rig rejected command 0x16"), 1);
  // The refused calls asked for 30 and 2, which differ from these values, so a record updated
  // before the radio's answer would show.
  EXPECT_EQ(rig.d->IcomState().KeySpeedWPM, 20);
  EXPECT_EQ(rig.d->IcomState().BreakIn, 0);
}

}  // namespace
}  // namespace karvex::cat
