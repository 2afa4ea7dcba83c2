// The FlexRadio slice settings, filters and CW keyer operations.
#include <gtest/gtest.h>

#include "rig/cat/flex/flex_testing.h"
#include "rig/cat/manager.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using testing::LinkedRadio;
using testing::WaitUntil;

// Checks the exact command text that settings produce, by driving a Flex linked to a played radio
// on a loopback address. A case pairs an operation with its expected command, and RunCases clears
// the log, runs the operation, syncs and compares the whole log. The probe feeds in status lines
// and reads the local copy, while r.radio holds what was sent. Refusals are checked by their error
// text and by a log that stays empty. The last test takes the longer way, through a Manager and a
// FakeFlex.
struct OpCase {
  std::string name;
  std::function<Status(Flex&)> op;
  std::string command;  // empty: nothing sent
};

// RunCases sends each case on a fresh log and checks the one command it wrote.
void RunCases(LinkedRadio& r, const std::vector<OpCase>& cases) {
  for (const auto& c : cases) {
    // Drops what the link or an earlier case wrote, so the comparison below sees this case alone.
    r.radio.Clear();
    // A fatal failure here leaves RunCases only: the remaining cases are skipped, but the calling
    // test goes on.
    ASSERT_TRUE(c.op(*r.flex)) << c.name;
    // Must come before the log is read, or an empty log could just mean that a command is still on
    // its way.
    r.Sync();
    if (c.command.empty()) {
      EXPECT_TRUE(r.radio.Texts().empty()) << c.name;
    } else {
      // Compares the whole log, so an extra command fails the case as well as a wrong one.
      EXPECT_EQ(r.radio.Texts(), std::vector<std::string>{c.command}) << c.name;
    }
  }
}

TEST(FlexDSP, SliceSettingsGoToTheFollowedSliceClamped) {
  LinkedRadio r("127.0.0.120");
  // Gives the Flex a slice to follow; without one these operations end in "no receive slice".
  r.probe.Status("slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1");
  RunCases(r, {
             {"nb", [](Flex& f) { return f.SetNB(true); }, "slice s 0 nb=1"},
             {"nr level above", [](Flex& f) { return f.SetNRLevel(150); }, "slice s 0 nr_level=100"},
             {"nr level below", [](Flex& f) { return f.SetNRLevel(-5); }, "slice s 0 nr_level=0"},
             {"rit above", [](Flex& f) { return f.SetRITFreq(200000); }, "slice s 0 rit_freq=99999"},
             {"rit below", [](Flex& f) { return f.SetRITFreq(-200000); }, "slice s 0 rit_freq=-99999"},
             {"xit", [](Flex& f) { return f.SetXITFreq(-50); }, "slice s 0 xit_freq=-50"},
             {"dax above", [](Flex& f) { return f.SetDAX(12); }, "slice s 0 dax=8"},
             {"dax below", [](Flex& f) { return f.SetDAX(-1); }, "slice s 0 dax=0"},
             {"agc", [](Flex& f) { return f.SetAGCMode("fast"); }, "slice s 0 agc_mode=fast"},
             {"agc threshold", [](Flex& f) { return f.SetAGCThreshold(65); }, "slice s 0 agc_threshold=65"},
             {"mute", [](Flex& f) { return f.SetMute(true); }, "slice s 0 audio_mute=1"},
             {"antenna", [](Flex& f) { return f.SetRXAntenna("ANT2"); }, "slice s 0 rxant=ANT2"},
             {"wnb", [](Flex& f) { return f.SetWNB(true); }, "slice s 0 wnb=1"},
             {"rnn", [](Flex& f) { return f.SetRNN(true); }, "slice s 0 rnnoise=1"},
             {"speex level", [](Flex& f) { return f.SetSpeexNRLevel(101); }, "slice s 0 speex_nr_level=100"},
             {"filter", [](Flex& f) { return f.SetFilter(-2800, 3000); }, "filt 0 -2800 3000"},
         });
  nlohmann::json j = r.flex->FlexState();
  EXPECT_EQ(j["mute"], true);  // at once
  EXPECT_EQ(j["wnb"], false);  // only the radio's status moves it
  EXPECT_EQ(j["rx_ant"], "ANT2");
  EXPECT_EQ(j["filter_lo"], -2800);
  // Two cases set DAX: 12 was clamped to 8, then -1 to 0, and the copy holds the later one.
  EXPECT_EQ(j["dax_ch"], 0);

  // The calls from here to the Sync must all fail, so the log has to stay empty.
  r.radio.Clear();
  EXPECT_EQ(r.flex->SetAGCMode("Fast").error().text, "flex: invalid agc mode \"Fast\"");
  // The refused "Fast" left the mode set by the table in place.
  EXPECT_EQ(r.probe.Slice(0).agcMode, "fast");
  r.probe.ClearSlices();
  EXPECT_EQ(r.flex->SetNB(true).error().text, "flex: no receive slice");
  EXPECT_EQ(r.flex->SetCWFilter(400).error().text, "flex: no receive slice");
  r.Sync();
  EXPECT_TRUE(r.radio.Texts().empty());
  // The slices are already gone, yet the errors below name the link, because it is tested first.
  r.flex->Disconnect();
  EXPECT_EQ(r.flex->SetNB(true).error().text, "flex: not connected");
  EXPECT_EQ(r.flex->SetFilter(1, 2).error().text, "flex: not connected");
}

TEST(FlexDSP, CWFilterIsCentredOnTheSliceOrThePitch) {
  struct Case {
    std::string slice;  // extra status of slice 0
    std::string cwx;    // the keyer's status
    int width;
    std::string command;
  };
  // Edges 300 and 900 give the centre 600, and width 400 reaches 200 to each side; 401 halves to
  // 200 too. Width 30 is raised to 50, so 25 to each side of the default 600. With both edges 0 a
  // pitch of 700 becomes the centre. Edges -2801 and -100 add up to -2901, which halves toward
  // zero to -1450, and 50 to each side gives -1500 and -1400.
  const std::vector<Case> cases = {
      {"filter_lo=300 filter_hi=900", "", 400, "filt 0 400 800"},
      {"filter_lo=0 filter_hi=0", "", 30, "filt 0 575 625"},
      {"filter_lo=0 filter_hi=0", "pitch=700", 200, "filt 0 600 800"},
      {"filter_lo=300 filter_hi=900", "", 401, "filt 0 400 800"},
      {"filter_lo=-2801 filter_hi=-100", "", 100, "filt 0 -1500 -1400"},
  };
  for (const Case& c : cases) {
    // A new link for each case, so no edges or pitch carry over from the one before.
    LinkedRadio r("127.0.0.121");
    r.probe.Status("slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1 " + c.slice);
    if (!c.cwx.empty()) r.probe.Status("cwx " + c.cwx);
    r.radio.Clear();
    ASSERT_TRUE(r.flex->SetCWFilter(c.width));
    // Holds the test until the filter command has arrived; the comparison after it also catches
    // anything else that was sent.
    ASSERT_TRUE(r.radio.WaitCommand([](const std::string& t) { return t.starts_with("filt"); }));
    EXPECT_EQ(r.radio.Texts(), std::vector<std::string>{c.command}) << c.slice << " " << c.width;
  }
}

// Names the page hands into a command line are one word of it, or a
// quoted one: a value that would add a key or end the line is refused and
// nothing is sent.
TEST(FlexDSP, NamesThatWouldBreakTheCommandLineAreRefused) {
  LinkedRadio r("127.0.0.87");
  // Both antennas start with a known name, so the end of the refusals can show that neither was
  // changed.
  r.probe.Status("slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1 rxant=ANT1 txant=ANT1");
  struct Case {
    std::string name;
    std::function<Status(Flex&)> op;
    std::string error;
  };
  // The expected errors show the name quoted and escaped: a tab reads as \t and the escape byte as
  // \x1b. Blanks are refused in antenna names, which go out bare, but not in mic profile names,
  // which are sent in quotes.
  const std::vector<Case> cases = {
      {"rx extra key", [](Flex& f) { return f.SetRXAntenna("ANT1 tx=1"); },
       "flex: invalid antenna name \"ANT1 tx=1\""},
      {"rx equals", [](Flex& f) { return f.SetRXAntenna("ANT1=2"); }, "flex: invalid antenna name \"ANT1=2\""},
      {"rx empty", [](Flex& f) { return f.SetRXAntenna(""); }, "flex: invalid antenna name \"\""},
      {"tx quote", [](Flex& f) { return f.SetTXAntenna("ANT\"2"); }, "flex: invalid antenna name \"ANT\\\"2\""},
      {"tx tab", [](Flex& f) { return f.SetTXAntenna("ANT\t2"); }, "flex: invalid antenna name \"ANT\\t2\""},
      {"tx line break", [](Flex& f) { return f.SetTXAntenna("ANT2\nxmit 1"); },
       "flex: invalid antenna name \"ANT2\\nxmit 1\""},
      {"mic quote", [](Flex& f) { return f.SetMicProfile("DX \"Pileup\""); },
       "flex: invalid mic profile name \"DX \\\"Pileup\\\"\""},
      {"mic backslash", [](Flex& f) { return f.SetMicProfile("DX\\"); }, "flex: invalid mic profile name \"DX\\\\\""},
      {"mic escape byte", [](Flex& f) { return f.SetMicProfile("DX\x1b[2J"); },
       "flex: invalid mic profile name \"DX\\x1b[2J\""},
  };
  r.radio.Clear();
  for (const auto& c : cases) {
    auto st = c.op(*r.flex);
    // Stops at an operation that was accepted, since a success has no error text to read below.
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text, c.error) << c.name;
  }
  // One Sync after the loop covers all the refused calls, as none of them may have sent anything.
  r.Sync();
  EXPECT_TRUE(r.radio.Texts().empty()) << ::testing::PrintToString(r.radio.Texts());
  EXPECT_EQ(r.probe.Slice(0).rxAnt, "ANT1");
  EXPECT_EQ(r.probe.Slice(0).txAnt, "ANT1");

  // Names as radios have them still go.
  RunCases(r, {
             {"rx", [](Flex& f) { return f.SetRXAntenna("RX_A"); }, "slice s 0 rxant=RX_A"},
             {"tx", [](Flex& f) { return f.SetTXAntenna("XVTA"); }, "slice s 0 txant=XVTA"},
             {"mic with blanks", [](Flex& f) { return f.SetMicProfile("Default FHM-1"); },
              "profile mic load \"Default FHM-1\""},
         });
}

TEST(FlexCW, KeyerSettingsAndText) {
  LinkedRadio r("127.0.0.122");
  // Most numbers lie outside their range, so the command shows the limit. In the text with a line
  // break inside, the CR and the LF each become a blank, and the tab at the end becomes one too,
  // because only line ends are cut from the end.
  RunCases(r, {
             {"speed below", [](Flex& f) { return f.SetCWSpeed(3); }, "cw wpm 5"},
             {"speed above", [](Flex& f) { return f.SetCWSpeed(150); }, "cw wpm 100"},
             {"pitch below", [](Flex& f) { return f.SetCWPitch(50); }, "cw pitch 100"},
             {"pitch above", [](Flex& f) { return f.SetCWPitch(7000); }, "cw pitch 6000"},
             {"break-in", [](Flex& f) { return f.SetCWBreakInDelay(2500); }, "cw break_in_delay 2000"},
             {"sidetone", [](Flex& f) { return f.SetCWSidetone(false); }, "cw sidetone off"},
             {"sidetone level", [](Flex& f) { return f.SetSidetoneLevel(120); }, "transmit set mon_gain_cw=100"},
             {"tx dax", [](Flex& f) { return f.SetTXDAX(true); }, "transmit set dax=1"},
             {"text", [](Flex& f) { return f.SendCW("CQ TEST\r\n"); }, "cwx send \"CQ TEST\""},
             {"quotes and backslashes", [](Flex& f) { return f.SendCW("A \"B\" C\\D"); },
              "cwx send \"A \\\"B\\\" C\\\\D\""},
             {"line break inside", [](Flex& f) { return f.SendCW(" TU\r\n5NN\t"); }, "cwx send \" TU  5NN \""},
             {"blanks only", [](Flex& f) { return f.SendCW("   \r\n"); }, ""},
             {"stop", [](Flex& f) { return f.StopCW(); }, "cwx clear"},
             {"backspace none", [](Flex& f) { return f.BackspaceCW(0); }, "cwx erase 1"},
             {"backspace", [](Flex& f) { return f.BackspaceCW(3); }, "cwx erase 3"},
         });
  // The transmit copy must hold what was sent: the sidetone level is the clamped 100, not the 120
  // asked for.
  flex::TX t = r.probe.TX();
  EXPECT_EQ(t.cwMonLevel, 100);
  EXPECT_TRUE(t.dax);

  // Without a link the keyer's settings stay local; text cannot go.
  r.flex->Disconnect();
  ASSERT_TRUE(r.flex->SetCWSpeed(30));
  EXPECT_EQ(r.flex->FlexState().CWSpeed, 30);
  EXPECT_EQ(r.flex->SendCW("CQ").error().text, "flex: not connected");
  EXPECT_EQ(r.flex->StopCW().error().text, "flex: not connected");
  EXPECT_EQ(r.flex->BackspaceCW(1).error().text, "flex: not connected");
  // The sidetone level needs the link, while the speed above was accepted without one.
  EXPECT_EQ(r.flex->SetSidetoneLevel(5).error().text, "flex: not connected");
  // Empty text returns before the link is looked at, so it succeeds here as well.
  ASSERT_TRUE(r.flex->SendCW(""));
}

TEST(FlexCW, ConsoleOperationsReachTheRadioThroughTheManager) {
  // The greeting brings a slice in use, so SetNR below has one to act on.
  karvex::testing::FakeFlex radio(
      {.ip = "127.0.0.123", .greeting = {"S0|slice 0 RF_frequency=7.030 mode=CW active=1 in_use=1", "H1"}});
  Manager m(nullptr);
  m.SetPollInterval(50ms);
  m.Start(NewFlex("127.0.0.123", radio.Port(), false));
  // The operations must wait for the link: before that SendCW would fail with "not connected".
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 10s));
  ASSERT_TRUE(m.FlexDo([](FlexController& c) { return c.SendCW("CQ"); }));
  ASSERT_TRUE(m.FlexDo([](FlexController& c) { return c.SetNR(true); }));
  // Waits for this one text instead of comparing the whole log, which may also hold what the link
  // itself sends.
  ASSERT_TRUE(radio.WaitText("cwx send \"CQ\""));
  ASSERT_TRUE(radio.WaitText("slice s 0 nr=1"));
  // NR is on because SetNR changes the slice copy itself; no status from the radio is needed for
  // it.
  EXPECT_TRUE(m.FlexState().first.NR);
  m.Stop();
}

}  // namespace
}  // namespace karvex::cat
