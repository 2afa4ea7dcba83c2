// The FlexRadio slice rules, the rig state, the mode names, and the
// operations that tune the radio and choose its slices.
#include <gtest/gtest.h>

#include "rig/cat/flex/flex_testing.h"
#include "rig/cat/manager.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeFlex;
using testing::LinkedRadio;
using testing::LogCapture;
using testing::WaitUntil;

TEST(FlexModes, RadioWordsAndLogModes) {
  // Input is trimmed and matched in any case. A word without a mapping, such as cwr, comes back
  // upper-cased, which is why a CWR slice has no class in the split rules.
  const std::vector<std::pair<std::string, std::string>> read = {
      {" usb ", "SSB"}, {"LSB", "SSB"}, {"digl", "DATA"}, {"DIGU", "DATA"}, {"sam", "AM"}, {"nfm", "FM"},
      {"fdv", "DIGITALVOICE"}, {"cwr", "CWR"}, {"   ", ""}, {"rtty", "RTTY"}, {"cw", "CW"}};
  for (const auto& [in, want] : read) EXPECT_EQ(flexModeToADIF(in), want) << Quote(in);

  struct Set {
    std::string mode;
    std::int64_t hz;
    std::string want;
  };
  // The SSB rows sit on both sides of the 10 MHz limit: 9'999'999 gives LSB and 10'000'000 gives
  // USB, while 0 and -5 count as unknown and give USB. PSK63 and MFSK16 come back empty because
  // only whole names match, although PSK31 and MFSK are listed. An explicit USB or LSB is kept
  // whatever the frequency.
  const std::vector<Set> set = {
      {"SSB", 7'000'000, "LSB"},      {"ssb", 9'999'999, "LSB"},  {"SSB", 10'000'000, "USB"},
      {"SSB", 14'000'000, "USB"},     {"SSB", 0, "USB"},          {"SSB", -5, "USB"},
      {"ft8", 0, "DIGU"},             {"Olivia", 0, "DIGU"},      {"psk31", 0, "DIGU"},
      {"jt65", 0, "DIGU"},            {"DigitalVoice", 0, "DIGU"}, {"PSK63", 0, ""},
      {"SSTV", 0, ""},                {"MFSK16", 0, ""},          {"", 0, ""},
      {"FSK", 0, "RTTY"},             {"USB", 7'000'000, "USB"},  {"LSB", 14'000'000, "LSB"},
      {" cw ", 0, "CW"}};
  for (const Set& c : set) EXPECT_EQ(adifModeToFlex(c.mode, c.hz), c.want) << c.mode << " " << c.hz;
}

// Feeds status lines straight into the driver and checks the three roles the slice rules derive
// from them.
TEST(FlexSlices, RulesChooseMainSplitAndReceiveSlices) {
  struct Case {
    std::string name;
    std::vector<std::string> statuses;
    int pin;
    // A role of -1 means that no slice fills it; receive and transmit are either both set or both
    // -1.
    std::array<int, 3> roles;  // main, receive, transmit
  };
  // Each refused pair breaks one condition of Pairs or CanSplit: another band, a mode without a
  // class, or equal frequencies. With the transmit slice active, the main role moves to receive
  // slice 0, but a pin on slice 1 keeps it there while the split is still found as 0 and 1. A pin
  // on a slice not in use falls back to the active one.
  const std::vector<Case> cases = {
      {"one slice", {"slice 0 RF_frequency=14.025 mode=CW active=1 tx=1 in_use=1"}, -1, {0, -1, -1}},
      {"split pair",
       {"slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1", "slice 1 RF_frequency=14.030 mode=CW tx=1 in_use=1"},
       -1,
       {0, 0, 1}},
      {"transmit slice active",
       {"slice 0 RF_frequency=14.025 mode=CW in_use=1", "slice 1 RF_frequency=14.030 mode=CW tx=1 active=1 in_use=1"},
       -1,
       {0, 0, 1}},
      {"other band",
       {"slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1", "slice 1 RF_frequency=7.030 mode=CW tx=1 in_use=1"},
       -1,
       {0, -1, -1}},
      {"digital modes",
       {"slice 0 RF_frequency=14.074 mode=DIGU active=1 in_use=1", "slice 1 RF_frequency=14.080 mode=DIGU tx=1 in_use=1"},
       -1,
       {0, -1, -1}},
      {"same frequency",
       {"slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1", "slice 1 RF_frequency=14.025 mode=CW tx=1 in_use=1"},
       -1,
       {0, -1, -1}},
      {"phone class across USB and AM",
       {"slice 0 RF_frequency=14.200 mode=USB active=1 in_use=1", "slice 1 RF_frequency=14.300 mode=AM tx=1 in_use=1"},
       -1,
       {0, 0, 1}},
      {"only slice 2 active",
       {"slice 0 RF_frequency=14.0 mode=USB in_use=1", "slice 1 RF_frequency=7.1 mode=USB in_use=1",
        "slice 2 RF_frequency=21.2 mode=USB active=1 in_use=1"},
       -1,
       {2, -1, -1}},
      {"none active",
       {"slice 0 RF_frequency=14.0 mode=USB in_use=1", "slice 1 RF_frequency=7.1 mode=USB in_use=1",
        "slice 2 RF_frequency=21.2 mode=USB in_use=1"},
       -1,
       {0, -1, -1}},
      {"slice not in use",
       {"slice 0 RF_frequency=14.025 mode=CW active=1 tx=1 in_use=0", "slice 1 RF_frequency=14.030 mode=CW in_use=1",
        "slice 2 RF_frequency=14.035 mode=CW in_use=0 tx=1"},
       -1,
       {1, -1, -1}},
      {"pin on the transmit slice",
       {"slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1", "slice 1 RF_frequency=14.030 mode=CW tx=1 in_use=1"},
       1,
       {1, 0, 1}},
      {"pin on a slice not in use",
       {"slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1", "slice 1 RF_frequency=14.030 mode=CW tx=1 in_use=1",
        "slice 2 RF_frequency=14.040 mode=CW in_use=0"},
       2,
       {0, 0, 1}},
      {"nothing in use", {"slice 0 RF_frequency=14.025 mode=CW in_use=0"}, -1, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    // A new driver for each case keeps slices and pins from carrying over. It is never connected,
    // since the rules need only the slice table.
    auto flex = NewFlex("127.0.0.80", 1, false);
    FlexProbe p{*flex};
    for (const auto& st : c.statuses) p.Status(st);
    p.SetPinned(c.pin);
    EXPECT_EQ(p.Roles(), c.roles) << c.name;
  }
}

TEST(FlexSlices, RigStateFollowsTheSlicesAndLogsEachChangeOnce) {
  LogCapture log;
  // The greeting names the model but gives no handle, so the test can look at the state between
  // the two.
  FakeFlex radio({.ip = "127.0.0.81", .greeting = {"S0|radio model=FLEX-6600"}});
  auto flex = NewFlex("127.0.0.81", radio.Port(), false);
  FlexProbe p{*flex};
  EXPECT_EQ(flex->ReadState().error().text, "flex: not connected");
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(WaitUntil([&] { return p.Model() == "FLEX-6600"; }));
  auto st = flex->ReadState();
  ASSERT_TRUE(st);
  // The link is up but the handle has not come, so ReadState returns early with just the rig's
  // name.
  EXPECT_FALSE(st->Connected);
  EXPECT_EQ(st->Rig, "FLEX-6600");

  radio.SendLine("H1A2B");
  ASSERT_TRUE(WaitUntil([&] { return p.HasHandle(); }));
  st = flex->ReadState();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Connected);
  // With a handle but no slice there is no main slice, and frequency and mode keep their empty
  // values.
  EXPECT_EQ(st->FreqHz, 0);
  EXPECT_EQ(st->Mode, "");

  p.Status("slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1");
  p.Status("slice 1 RF_frequency=14.030 mode=CW tx=1 in_use=1");
  // Empties the captured log so that the next Take holds only what the reads below write.
  log.Take();
  st = flex->ReadState();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Split);
  EXPECT_EQ(st->FreqHz, 14'030'000);
  EXPECT_EQ(st->RxFreqHz, 14'025'000);
  EXPECT_EQ(st->Mode, "CW");
  // A second read of the same state has the same signature, so the log below must hold one line,
  // not two.
  ASSERT_TRUE(flex->ReadState());
  EXPECT_EQ(log.Take(), std::vector<std::string>{"cat: Flex: state tx=14030000 rx=14025000 split=true mode=\"CW\""});

  p.Status("slice 0 mode=USB");
  // Both slices change before the next read. Between the two statuses one is phone and the other
  // CW, which do not pair, so a read there would report no split. The statuses carry no frequency,
  // and the expected line shows the old ones are kept.
  p.Status("slice 1 mode=USB");
  log.Take();
  ASSERT_TRUE(flex->ReadState());
  EXPECT_EQ(log.Take(), std::vector<std::string>{"cat: Flex: state tx=14030000 rx=14025000 split=true mode=\"SSB\""});
  flex->Disconnect();
}

TEST(FlexTuning, FrequencyModeAndPTT) {
  auto offline = NewFlex("127.0.0.82", 1, false);
  // The frequency is checked before the connection, so an offline driver still reports 0 and -1 as
  // invalid.
  EXPECT_EQ(offline->SetFrequency(0).error().text, "flex: invalid frequency");
  EXPECT_EQ(offline->SetFrequency(-1).error().text, "flex: invalid frequency");
  EXPECT_EQ(offline->SetFrequency(14'074'000).error().text, "flex: not connected");
  // SetMode checks the connection first, so even an unknown mode reports the missing link here.
  EXPECT_EQ(offline->SetMode("XYZ").error().text, "flex: not connected");
  EXPECT_EQ(offline->SetPTT(true).error().text, "flex: not connected");

  LinkedRadio r("127.0.0.82");
  // No slice at all: slice 0 is tuned, nothing changes locally.
  ASSERT_TRUE(r.flex->SetFrequency(14'074'000));
  ASSERT_TRUE(r.radio.WaitText("slice t 0 14.074000"));
  // Tuning without slices must not add an entry to the table; only the command is sent.
  EXPECT_FALSE(r.probe.HasSlice(0));

  r.probe.Status("slice 0 RF_frequency=7.100 mode=USB in_use=1");
  r.probe.Status("slice 1 RF_frequency=14.200 mode=CW active=1 in_use=1");
  // Slice 1 is active and is tuned although slice 0 has the lower index. The odd last hertz shows
  // that the command keeps full resolution.
  ASSERT_TRUE(r.flex->SetFrequency(14'074'001));
  EXPECT_EQ(r.probe.Slice(1).freqHz, 14'074'001);  // before any status
  ASSERT_TRUE(r.radio.WaitText("slice t 1 14.074001"));

  // The main slice now stands at 14.074001 MHz, so SSB becomes USB.
  ASSERT_TRUE(r.flex->SetMode("SSB"));
  ASSERT_TRUE(r.radio.WaitText("slice s 1 mode=USB"));
  EXPECT_EQ(r.probe.Slice(1).mode, "USB");
  // Pinning slice 0 at 7.100 MHz makes it the main slice although slice 1 is active, and the same
  // SSB request now gives LSB.
  r.probe.SetPinned(0);
  ASSERT_TRUE(r.flex->SetMode("SSB"));
  ASSERT_TRUE(r.radio.WaitText("slice s 0 mode=LSB"));
  EXPECT_EQ(r.flex->SetMode("XYZ").error().text, "flex: unsupported mode \"XYZ\"");
  // The refused mode left the slice's stored mode untouched.
  EXPECT_EQ(r.probe.Slice(0).mode, "LSB");

  ASSERT_TRUE(r.flex->SetPTT(true));
  ASSERT_TRUE(r.flex->SetPTT(false));
  ASSERT_TRUE(r.radio.WaitText("xmit 0"));
  auto texts = r.radio.Texts();
  auto on = std::find(texts.begin(), texts.end(), "xmit 1");
  ASSERT_NE(on, texts.end());
  // The order matters as much as the texts: the release must directly follow the key-down.
  EXPECT_EQ(*(on + 1), "xmit 0");
}

TEST(FlexTuning, SplitMakesAndRemovesTheTransmitSlice) {
  struct On {
    std::string name;
    std::string main;    // the main slice's status
    std::string create;  // the command sent, empty for none
  };
  // One case for each offset, and one where the upward step leaves the band: 14.348 plus 5 kHz is
  // 14.353, so the slice is made 5 kHz below, at 14.343. The antenna is part of the command only
  // if the main slice reports one.
  const std::vector<On> cases = {
      {"CW with antenna", "slice 0 RF_frequency=7.030 mode=CW active=1 in_use=1 rxant=ANT1",
       "slice create freq=7.031000 mode=CW ant=ANT1"},
      {"USB", "slice 0 RF_frequency=14.200 mode=USB active=1 in_use=1", "slice create freq=14.205000 mode=USB"},
      {"at the band's top edge", "slice 0 RF_frequency=14.348 mode=USB active=1 in_use=1",
       "slice create freq=14.343000 mode=USB"},
  };
  LinkedRadio r("127.0.0.83");
  // Answers each create command with success and slice number 1, which is the number the transmit
  // command below must name.
  r.radio.Answer("slice create", {.code = "0", .data = "1"});
  for (const On& c : cases) {
    // Starts each case from an empty slice table and an empty command record, so an earlier case's
    // commands cannot satisfy a wait.
    r.probe.ClearSlices();
    r.radio.Clear();
    r.probe.Status(c.main);
    ASSERT_TRUE(r.flex->SetSplit(true)) << c.name;
    ASSERT_TRUE(r.radio.WaitText(c.create)) << c.name;
    // The radio's reply names the new slice, which then takes transmit.
    ASSERT_TRUE(r.radio.WaitText("slice s 1 tx=1")) << c.name;
    // The mark SetSplit left for the new slice must be used up once transmit has moved.
    EXPECT_EQ(r.probe.PendingCount(), 0u) << c.name;
  }

  // Already split: nothing is sent. Off: the transmit slice goes and the
  // receive slice takes transmit back.
  r.probe.ClearSlices();
  r.probe.Status("slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1");
  r.probe.Status("slice 1 RF_frequency=14.026 mode=CW tx=1 in_use=1");
  r.Sync();
  r.radio.Clear();
  ASSERT_TRUE(r.flex->SetSplit(true));
  ASSERT_TRUE(r.flex->SetSplit(false));
  ASSERT_TRUE(r.radio.WaitText("slice s 0 tx=1"));
  // Comparing the whole list shows that SetSplit(true) sent nothing while split, and that the
  // removal goes out before transmit moves back.
  EXPECT_EQ(r.radio.Texts(), (std::vector<std::string>{"slice remove 1", "slice s 0 tx=1"}));

  // A mode without a class never pairs: refused, nothing sent.
  r.probe.ClearSlices();
  r.probe.Status("slice 0 RF_frequency=14.074 mode=DIGU active=1 in_use=1");
  r.radio.Clear();
  // DIGU has no class, so a slice made for it could not be recognised as half of a split, nor be
  // removed when split is switched off.
  EXPECT_EQ(r.flex->SetSplit(true).error().text, "flex: split needs a phone or CW slice");
  ASSERT_TRUE(r.flex->SetSplit(false));  // not split: nothing to do
  // No main slice: nothing to do either.
  r.probe.ClearSlices();
  // Without a main slice the call succeeds and does nothing, unlike the refusal for a mode without
  // a class.
  ASSERT_TRUE(r.flex->SetSplit(true));
  r.Sync();
  EXPECT_TRUE(r.radio.Texts().empty());

  r.flex->Disconnect();
  // The connection is checked before the slices, so the empty table does not turn this into a
  // quiet success.
  EXPECT_EQ(r.flex->SetSplit(true).error().text, "flex: not connected");
}

TEST(FlexTuning, TheSplitTransmitFrequencyTunesTheTransmitSlice) {
  LinkedRadio r("127.0.0.86");
  r.probe.Status("slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1");
  r.probe.Status("slice 1 RF_frequency=14.026 mode=CW tx=1 in_use=1");
  ASSERT_TRUE(r.flex->SetSplitTX(14'027'500));
  ASSERT_TRUE(r.radio.WaitText("slice t 1 14.027500"));
  // The local copy follows at once, without a status from the radio.
  EXPECT_EQ(r.probe.Slice(1).freqHz, 14'027'500);

  // Not split: there is no transmit slice to tune, and that is no success.
  r.probe.ClearSlices();
  // A lone transmitting slice is not a split, since no other slice can be its receive side.
  r.probe.Status("slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1 tx=1");
  r.Sync();
  r.radio.Clear();
  EXPECT_EQ(r.flex->SetSplitTX(14'027'500).error().text, "flex: split is off");
  // The frequency is checked before the split, so zero gets its own error even here.
  EXPECT_EQ(r.flex->SetSplitTX(0).error().text, "flex: invalid frequency");
  r.Sync();
  EXPECT_TRUE(r.radio.Texts().empty());
}

TEST(FlexTuning, ChoosingTheActiveAndTransmitSlice) {
  LinkedRadio r("127.0.0.84");
  r.probe.Status("slice 0 RF_frequency=14.025 mode=CW active=1 in_use=1");
  EXPECT_EQ(r.flex->SetActiveSlice(3).error().text, "flex: no slice 3");
  EXPECT_EQ(r.flex->SetTXSlice(3).error().text, "flex: no slice 3");
  // Being known is enough for SetActiveSlice; the slice need not be in use.
  r.probe.Status("slice 3 RF_frequency=7.0 mode=CW in_use=0");
  ASSERT_TRUE(r.flex->SetActiveSlice(3));
  ASSERT_TRUE(r.radio.WaitText("slice s 3 active=1"));
  EXPECT_EQ(r.probe.Pinned(), 3);
  EXPECT_EQ(r.probe.Roles()[0], 0);  // the pin waits until slice 3 is in use
  r.probe.Status("slice 3 in_use=1");
  // Now the pin counts and wins over slice 0, which is still marked active.
  EXPECT_EQ(r.probe.Roles()[0], 3);

  r.probe.Status("slice 2 in_use=1");
  ASSERT_TRUE(r.flex->SetTXSlice(2));
  ASSERT_TRUE(r.radio.WaitText("slice s 2 tx=1"));
  // Choosing the transmit slice must not move the pin.
  EXPECT_EQ(r.probe.Pinned(), 3);

  r.flex->Disconnect();
  // Slice 0 is known, and the lost connection is still what gets reported.
  EXPECT_EQ(r.flex->SetActiveSlice(0).error().text, "flex: not connected");
  EXPECT_EQ(r.flex->SetTXSlice(0).error().text, "flex: not connected");
}

TEST(FlexTuning, ThroughTheManager) {
  FakeFlex radio({.ip = "127.0.0.85",
                  .greeting = {"S0|radio model=FLEX-6400", "S0|slice 0 RF_frequency=14.074 mode=DIGU active=1 in_use=1",
                               "H1A2B"}});
  Manager m(nullptr);
  // A short interval lets the manager pick up changes in the driver's state soon.
  m.SetPollInterval(50ms);
  m.Start(NewFlex("127.0.0.85", radio.Port(), false));
  ASSERT_TRUE(WaitUntil([&] { return m.State().FreqHz == 14'074'000; }, 10s));
  RigState s = m.State();
  // The driver's ReadState sets neither Backend nor Band, so these two checks cover what is added
  // on the way through the manager.
  EXPECT_EQ(s.Backend, "flex");
  EXPECT_EQ(s.Band, "20m");
  EXPECT_EQ(s.Mode, "DATA");
  EXPECT_EQ(s.Rig, "FLEX-6400");
  ASSERT_TRUE(m.SetFrequency(7'074'000));
  ASSERT_TRUE(radio.WaitText("slice t 0 7.074000"));
  // SetFrequency changes the driver's own copy of the slice, so the new band can appear without a
  // slice status from the radio.
  ASSERT_TRUE(WaitUntil([&] { return m.State().Band == "40m"; }));
  m.Stop();
}

}  // namespace
}  // namespace karvex::cat
