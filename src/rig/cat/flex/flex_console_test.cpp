// The FlexRadio transmitter, tuner and amplifier operations, and the console
// state the page reads.
#include <gtest/gtest.h>

#include "rig/cat/flex/flex_testing.h"
#include "rig/cat/manager.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeFlex;
using testing::LinkedRadio;
using testing::ManualSteady;
using testing::WaitUntil;

// Checks the transmitter, tuner and amplifier operations against a fake radio, and the console
// state they lead to. A shared table of setter cases is run twice: with a link, where each must
// send its exact command and show in the model at once, and without one, where each must fail and
// change nothing. Other tests drive the model with status lines through the probe and read it back
// as a struct or as JSON. The hold-off test sets its own clock, so its time limits are exact; the
// last test goes through the manager and its poll thread.
struct SetterCase {
  std::string name;
  std::function<Status(Flex&)> op;
  std::string command;
  std::function<bool(const flex::TX&)> shows;  // the model at once; empty: nothing to check
};

// The inputs lie outside the range where clamping matters, so the expected command also proves the
// clamp: 150 must go out as 100. An empty `shows` marks operations with no effect in flex::TX; the
// mic profile is checked separately by its test.
std::vector<SetterCase> SetterCases() {
  return {
      {"rf power above", [](Flex& f) { return f.SetRFPower(150); }, "transmit set rfpower=100",
       [](const flex::TX& t) { return t.rfPower == 100; }},
      {"rf power below", [](Flex& f) { return f.SetRFPower(-5); }, "transmit set rfpower=0",
       [](const flex::TX& t) { return t.rfPower == 0; }},
      {"tune power", [](Flex& f) { return f.SetTunePower(101); }, "transmit set tunepower=100",
       [](const flex::TX& t) { return t.tunePower == 100; }},
      {"processor level above", [](Flex& f) { return f.SetProcessorLevel(5); }, "transmit set speech_processor_level=2",
       [](const flex::TX& t) { return t.procLevel == 2; }},
      {"processor level below", [](Flex& f) { return f.SetProcessorLevel(-1); },
       "transmit set speech_processor_level=0", [](const flex::TX& t) { return t.procLevel == 0; }},
      {"tx filter negative", [](Flex& f) { return f.SetTXFilter(-100, -200); },
       "transmit set filter_low=0 filter_high=0",
       [](const flex::TX& t) { return t.filterLow == 0 && t.filterHigh == 0; }},
      {"tx filter crossed", [](Flex& f) { return f.SetTXFilter(300, 100); },
       "transmit set filter_low=300 filter_high=300",
       [](const flex::TX& t) { return t.filterLow == 300 && t.filterHigh == 300; }},
      {"mic", [](Flex& f) { return f.SetMic(50); }, "transmit set miclevel=50",
       [](const flex::TX& t) { return t.micLevel == 50; }},
      {"tune on", [](Flex& f) { return f.SetTune(true); }, "transmit tune on", [](const flex::TX& t) { return t.tune; }},
      {"tune off", [](Flex& f) { return f.SetTune(false); }, "transmit tune off",
       [](const flex::TX& t) { return !t.tune; }},
      {"inhibit", [](Flex& f) { return f.SetTXInhibit(true); }, "transmit set inhibit=1",
       [](const flex::TX& t) { return t.inhibit; }},
      {"vox", [](Flex& f) { return f.SetVOX(true); }, "transmit set vox_enable=1",
       [](const flex::TX& t) { return t.voxEnable; }},
      {"vox level", [](Flex& f) { return f.SetVOXLevel(120); }, "transmit set vox_level=100",
       [](const flex::TX& t) { return t.voxLevel == 100; }},
      {"vox delay", [](Flex& f) { return f.SetVOXDelay(-3); }, "transmit set vox_delay=0",
       [](const flex::TX& t) { return t.voxDelay == 0; }},
      {"processor", [](Flex& f) { return f.SetProcessor(true); }, "transmit set speech_processor_enable=1",
       [](const flex::TX& t) { return t.procEnable; }},
      {"monitor", [](Flex& f) { return f.SetMon(true); }, "transmit set mon=1", [](const flex::TX& t) { return t.mon; }},
      {"monitor level", [](Flex& f) { return f.SetMonLevel(40); }, "transmit set mon_gain_sb=40",
       [](const flex::TX& t) { return t.monLevel == 40; }},
      {"atu memories", [](Flex& f) { return f.SetATUMemories(true); }, "atu set memories_enabled=1",
       [](const flex::TX& t) { return t.atuMemories; }},
      {"atu start", [](Flex& f) { return f.ATUStart(); }, "atu start", {}},
      {"atu bypass", [](Flex& f) { return f.ATUBypass(); }, "atu bypass", {}},
      {"mic profile", [](Flex& f) { return f.SetMicProfile(" DX Pileup "); }, "profile mic load \"DX Pileup\"", {}},
  };
}

// Runs the table on one link, so each case starts from the model the earlier ones left. That is
// why "tune off" follows "tune on": it has something to switch off.
TEST(FlexTransmit, SettersClampSendAndShowAtOnce) {
  LinkedRadio r("127.0.0.100");
  // SetTXInhibit goes through confirmed, which fails when no answer comes in time; the other
  // setters need only the write.
  r.radio.Answer("transmit set inhibit", {});  // the inhibit waits for the radio's word
  for (const auto& c : SetterCases()) {
    // Forgets the commands of the link's start and of the case before, so the first one found
    // below belongs to this case.
    r.radio.Clear();
    ASSERT_TRUE(c.op(*r.flex)) << c.name;
    if (c.shows) {
      // Read before waiting for the command: the setter itself must have changed the model, not a
      // later status from the radio.
      EXPECT_TRUE(c.shows(r.probe.TX())) << c.name;
    }
    // Accepts whatever comes first, so a stray or wrong command fails the comparison below instead
    // of being skipped.
    auto got = r.radio.WaitCommand([](const std::string&) { return true; });
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->text, c.command) << c.name;
  }
  // The name was given with blanks around it, " DX Pileup ", and is kept trimmed.
  EXPECT_EQ(r.probe.MicProfile(), "DX Pileup");
  r.probe.Status("atu status=TUNE_BYPASS");
  EXPECT_EQ(r.probe.TX().atuStatus, "TUNE_BYPASS");  // only the radio moves it
  EXPECT_EQ(r.flex->SetMicProfile("  ").error().text, "flex: empty mic profile");
}

// The driver is never connected, and NewFlex opens nothing, so each call meets the link check.
TEST(FlexTransmit, WithoutALinkNothingChanges) {
  auto flex = NewFlex("127.0.0.101", 1, false);
  FlexProbe p{*flex};
  flex::TX before;
  before.rfPower = 42;
  before.micLevel = 33;
  before.tune = true;
  // Starts from values that differ from both the defaults and the table's, so a setter that
  // touched the model would show: 42 would turn into 100 or 0, and 33 into 50.
  p.SetTX(before);
  for (const auto& c : SetterCases()) {
    EXPECT_EQ(c.op(*flex).error().text, "flex: not connected") << c.name;
  }
  flex::TX after = p.TX();
  EXPECT_EQ(after.rfPower, 42);
  EXPECT_EQ(after.micLevel, 33);
  EXPECT_TRUE(after.tune);
  EXPECT_FALSE(after.voxEnable);
  // The blank name is refused before the link is looked at, hence this error and not "not
  // connected".
  EXPECT_EQ(flex->SetMicProfile(" ").error().text, "flex: empty mic profile");

  // Only the amplifier's operate follows, and only once a handle is known.
  EXPECT_EQ(flex->SetAmpOperate(true).error().text, "flex: not connected");
  // No handle is known yet, so the model stays on standby.
  EXPECT_FALSE(p.Amp().operate);
  p.SetAmpHandle("0x1A2B");
  EXPECT_EQ(flex->SetAmpOperate(true).error().text, "flex: not connected");
  // With a handle the model follows although the call itself failed for want of a link.
  EXPECT_TRUE(p.Amp().operate);
}

// The transmit inhibit guards an antenna whose elements move: it counts
// once the radio took it. A refusal is its error, with the radio's code, and
// the inhibit is not shown as on.
TEST(FlexTransmit, ARefusedInhibitIsAnError) {
  LinkedRadio r("127.0.0.103");
  // The answers are set per command text, so the same radio refuses switching the inhibit on and
  // accepts switching it off.
  r.radio.Answer("transmit set inhibit=1", {.code = "50000015", .data = "refused"});
  r.radio.Answer("transmit set inhibit=0", {});
  auto st = r.flex->SetTXInhibit(true);
  ASSERT_FALSE(st);
  // The command, the code and the radio's text are each quoted in the error, so the operator can
  // see what was refused and why.
  EXPECT_EQ(st.error().text, R"(flex: "transmit set inhibit=1" refused (code "50000015": "refused"))");
  EXPECT_FALSE(r.probe.TX().inhibit);
  // A refusal leaves the link in use: the next command is still sent and answered.
  ASSERT_TRUE(r.flex->SetTXInhibit(false));
}

TEST(FlexTransmit, ACommandThatReachedNoRadioIsNoSuccess) {
  auto flex = NewFlex("127.0.0.102", 1, false);
  FlexProbe p{*flex};
  p.InstallDeadLink();
  // The antenna follow retries an inhibit that reports failure.
  EXPECT_EQ(flex->SetTXInhibit(true).error().text, "flex: not connected");
  // The ordinary path through txSet must report the failure too, not only the confirmed one.
  EXPECT_EQ(flex->SetRFPower(10).error().text, "flex: not connected");
}

TEST(FlexTransmit, EchoesOfOlderValuesAreHeldOffForOnePointTwoSeconds) {
  ManualSteady clock;
  LinkedRadio r("127.0.0.108");
  // Set before the setters run, so their stamps and the later comparisons read the same clock.
  r.flex->SetTimeSource(clock.Source());
  ASSERT_TRUE(r.flex->SetRFPower(80));
  ASSERT_TRUE(r.flex->SetMic(60));
  ASSERT_TRUE(r.flex->SetTXFilter(100, 2900));
  // One millisecond short of kTxHoldOff, so keys stamped by the setters are still held off.
  clock.Advance(1199ms);
  r.probe.Status("transmit rfpower=20 miclevel=10 mic_level=11 lo=50 hi=3000 filter_high=3100");
  flex::TX t = r.probe.TX();
  // The status said 20, but "rfpower" was stamped 1199 ms ago, so the 80 that was set stays.
  EXPECT_EQ(t.rfPower, 80);
  // The same status also carried mic_level=11; that key is stamped, so 11 is dropped and the 10
  // from miclevel remains.
  EXPECT_EQ(t.micLevel, 10);  // miclevel is not the key the setter marks
  // The line carried lo=50, held off by the stamp on "lo"; hi=3000 is held off in the same way, so
  // only filter_high moves the upper edge.
  EXPECT_EQ(t.filterLow, 100);
  EXPECT_EQ(t.filterHigh, 3100);  // filter_high is not held off
  // Exactly 1200 ms have now passed, and the hold-off covers only less than that, so the same keys
  // are applied.
  clock.Advance(1ms);
  r.probe.Status("transmit rfpower=20 mic_level=11 lo=50");
  t = r.probe.TX();
  EXPECT_EQ(t.rfPower, 20);
  EXPECT_EQ(t.micLevel, 11);
  EXPECT_EQ(t.filterLow, 50);
}

TEST(FlexTransmit, AmplifierOperateNeedsItsHandle) {
  LinkedRadio r("127.0.0.104");
  // Drops the commands of the link's start, so the exact list at the end holds only what this test
  // caused.
  r.radio.Clear();
  EXPECT_EQ(r.flex->SetAmpOperate(true).error().text, "flex: no amplifier detected");
  r.radio.SendLine("S0|amplifier 0x1A2B model=PGXL state=STANDBY");
  // The status line is handled on the reader task; the handle must be in the model before the next
  // call.
  r.Sync();
  ASSERT_TRUE(r.flex->SetAmpOperate(true));
  EXPECT_TRUE(r.probe.Amp().operate);
  ASSERT_TRUE(r.radio.WaitText("amplifier set 0x1A2B operate=1"));
  // One command in all: the attempt without a handle wrote nothing.
  EXPECT_EQ(r.radio.Texts(), std::vector<std::string>{"amplifier set 0x1A2B operate=1"});
}

TEST(FlexConsole, StateOfSlicesTransmitterAndMeters) {
  {
    auto offline = NewFlex("127.0.0.105", 1, false);
    EXPECT_FALSE(offline->FlexState().Available);
    // This radio accepts the link but sends no greeting, which separates "connected" from
    // "available".
    FakeFlex silent({.ip = "127.0.0.105", .greeting = {}});
    auto early = NewFlex("127.0.0.105", silent.Port(), false);
    ASSERT_TRUE(early->Connect());
    EXPECT_FALSE(early->FlexState().Available);  // no handle yet
    early->Disconnect();
  }
  LinkedRadio r("127.0.0.106");
  auto& p = r.probe;
  p.Status("slice 0 RF_frequency=14.200 mode=USB active=1 in_use=1 ant_list=ANT1,ANT2 rxant=ANT1");
  p.Status("slice 1 RF_frequency=7.030 mode=CW tx=1 in_use=1 tx_ant_list=ANT2");
  // An index past the 26 letters, to be shown as "30".
  p.Status("slice 30 RF_frequency=21.0 mode=CW in_use=1");
  // Not in use, so it must not be listed: four slices are reported, three are shown.
  p.Status("slice 4 RF_frequency=21.0 mode=CW in_use=0");
  nlohmann::json j = r.flex->FlexState();
  EXPECT_TRUE(j["available"]);
  ASSERT_EQ(j["slices"].size(), 3u);
  // Index 0 gives "A", 14.200 MHz gives 14,200,000 Hz and the 20m band, and the radio's USB
  // becomes the logbook's SSB.
  EXPECT_EQ(j["slices"][0], (nlohmann::json{{"index", 0}, {"letter", "A"}, {"freq_hz", 14'200'000}, {"mode", "SSB"},
                                            {"band", "20m"}, {"active", true}, {"tx", false}}));
  EXPECT_EQ(j["slices"][1]["letter"], "B");
  EXPECT_EQ(j["slices"][1]["mode"], "CW");
  EXPECT_EQ(j["slices"][1]["band"], "40m");
  EXPECT_EQ(j["slices"][1]["tx"], true);
  EXPECT_EQ(j["slices"][1]["active"], false);
  EXPECT_EQ(j["slices"][2]["letter"], "30");
  // Slice 1 transmits, but on 7.030 MHz in CW while slice 0 listens on 14.200 MHz in USB, and that
  // does not count as split.
  EXPECT_FALSE(j["split"]);
  EXPECT_FALSE(j.contains("rx_freq_hz"));
  // The top-level mode keeps the radio's word, unlike "SSB" in the slice list.
  EXPECT_EQ(j["mode"], "USB");
  EXPECT_EQ(j["rx_ant"], "ANT1");
  EXPECT_EQ(j["tx_ant_list"], (nlohmann::json{"ANT1", "ANT2"}));  // the slice offers no transmit list
  EXPECT_EQ(j["cw_speed"], 25);
  EXPECT_EQ(j["cw_pitch"], 600);
  EXPECT_EQ(j["cw_break_in_delay"], 30);
  EXPECT_FALSE(j["amp_available"]);
  EXPECT_FALSE(j.contains("amp_model"));
  EXPECT_FALSE(j.contains("amp_fault"));
  EXPECT_FALSE(j.contains("meters"));
  EXPECT_FALSE(j.contains("mic_profile"));

  // Moves the transmit slice to 14.205 MHz in USB, 5 kHz above the receiver, which makes the pair
  // a split.
  p.Status("slice 1 RF_frequency=14.205 mode=USB");
  p.Status("cwx wpm=31");
  p.Status("amplifier 0x1A2B model=PGXL fault=HIGH_SWR");
  // The values are set out of order, yet the state must list the meters as 3, 7, 12.
  for (int id : {12, 3, 7}) p.SetMeterVal(id, id * 1.5);
  p.Status("meter 7.src=SLC#7.num=0#7.nam=LEVEL#7.unit=dBm#7.low=-150#7.hi=20");
  j = r.flex->FlexState();
  EXPECT_TRUE(j["split"]);
  EXPECT_EQ(j["rx_freq_hz"], 14'200'000);
  EXPECT_EQ(j["tx_freq_hz"], 14'205'000);
  EXPECT_EQ(j["cw_speed"], 31);
  EXPECT_TRUE(j["amp_available"]);
  EXPECT_EQ(j["amp_model"], "PGXL");
  EXPECT_EQ(j["amp_fault"], "HIGH_SWR");
  ASSERT_EQ(j["meters"].size(), 3u);
  // Meter 3 has a value (3 * 1.5) but no description, so it has no src, name or unit keys, and its
  // slice is -1.
  EXPECT_EQ(j["meters"][0], (nlohmann::json{{"id", 3}, {"slice", -1}, {"value", 4.5}, {"lo", 0.0}, {"hi", 0.0}}));
  // Only meter 7 was described, with num=0 as its slice and -150 to 20 as its range; its value is
  // 7 * 1.5.
  EXPECT_EQ(j["meters"][1], (nlohmann::json{{"id", 7}, {"src", "SLC"}, {"name", "LEVEL"}, {"unit", "dBm"}, {"slice", 0},
                                            {"value", 10.5}, {"lo", -150.0}, {"hi", 20.0}}));
  EXPECT_EQ(j["meters"][2]["id"], 12);

  // The link lost: not available, the last values still shown.
  r.radio.Close();
  // The driver learns of the closed link on its reader task, so the test must wait for it.
  ASSERT_TRUE(WaitUntil([&] { return !r.probe.Linked(); }));
  FlexTXState after = r.flex->FlexState();
  EXPECT_FALSE(after.Available);
  // The slices outlive the link; only Available tells a reader that they are old.
  EXPECT_EQ(after.Slices.size(), 3u);
}

TEST(FlexConsole, TheManagerReadsItFromAFlexBackendOnly) {
  FakeFlex radio({.ip = "127.0.0.107", .greeting = {"S0|radio model=FLEX-6600", "H1"}});
  Manager m(nullptr);
  m.SetPollInterval(50ms);
  // Without a backend the manager gives a default state and false, so a caller can tell "no Flex"
  // from "a Flex that is not ready".
  auto [none, noneOK] = m.FlexState();
  EXPECT_FALSE(noneOK);
  EXPECT_FALSE(none.Available);
  m.Start(NewFlex("127.0.0.107", radio.Port(), false));
  // Start hands the backend over and the poll thread connects it, so the state must be waited for.
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 10s));
  auto [state, ok] = m.FlexState();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(state.Available);
  EXPECT_EQ(state.Model, "FLEX-6600");
  ASSERT_TRUE(m.FlexDo([](FlexController& c) { return c.SetRFPower(55); }));
  ASSERT_TRUE(radio.WaitText("transmit set rfpower=55"));
  // txSet puts 55 into the model before the command is written, so it can be read back without
  // waiting for a status.
  EXPECT_EQ(m.FlexState().first.RFPower, 55);
  m.Stop();
}

}  // namespace
}  // namespace karvex::cat
