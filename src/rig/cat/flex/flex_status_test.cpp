// What the radio's status lines change in the FlexRadio model, and the value
// rules they share.
#include <gtest/gtest.h>

#include "rig/cat/flex/flex_testing.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using testing::LinkedRadio;
using testing::LogCapture;
using testing::ManualSteady;
using testing::WaitUntil;

// These helpers are plain functions of their input, so no driver or radio is needed here.
TEST(FlexValues, NumbersFrequenciesAndLists) {
  struct Num {
    std::string in;
    int want;
  };
  // 77 is the fallback passed in, so it marks inputs that count as unreadable: no digits, NaN,
  // trailing text, or a value too large for int. Blanks around the number and a leading plus are
  // accepted, and fractions are cut toward zero, so 12.9 gives 12 and -3.7 gives -3.
  for (const Num& c : std::vector<Num>{{"12", 12}, {" -2800 ", -2800}, {"12.9", 12}, {"-3.7", -3}, {"+5", 5},
                                       {"abc", 77}, {"", 77}, {"nan", 77}, {"1e20", 77}, {"3x", 77}}) {
    EXPECT_EQ(flex::AtoiDefault(c.in, 77), c.want) << c.in;
  }
  struct Freq {
    std::string in;
    std::optional<std::int64_t> want;
  };
  // MHz become whole Hz by rounding to nearest, with halves going away from zero: 7.0000005 MHz is
  // 7,000,000.5 Hz and gives 7,000,001, while 7.0000004999 falls just short and gives 7,000,000.
  // Failure is nullopt, so it can't be mistaken for a frequency of 0.
  for (const Freq& c : std::vector<Freq>{{"14.0745", 14'074'500},
                                         {"7.0000005", 7'000'001},
                                         {"7.0000004999", 7'000'000},
                                         {"-7.0000005", -7'000'001},
                                         {"14", 14'000'000},
                                         {" 0.475 ", 475'000},
                                         {"1.4e1", 14'000'000},
                                         {"", std::nullopt},
                                         {"abc", std::nullopt},
                                         {"14.07.45", std::nullopt}}) {
    EXPECT_EQ(flex::ParseMHz(c.in), c.want) << c.in;
  }
  // Empty and blank pieces are dropped, so a doubled comma adds no nameless antenna.
  EXPECT_EQ(flex::SplitCSV("ANT1,ANT2,,XVTA"), (std::vector<std::string>{"ANT1", "ANT2", "XVTA"}));
  EXPECT_EQ(flex::SplitCSV(" , "), std::vector<std::string>{});
  EXPECT_EQ(flex::ParseFloatDefault(" -150.0 ", 0), -150);
  EXPECT_EQ(flex::ParseFloatDefault("abc", 3), 3);
  std::string k, v;
  // The split is at the first '=', so a value may itself contain one. An empty value is accepted,
  // an empty key is not.
  EXPECT_TRUE(flex::SplitKV("a=b=c", k, v));
  EXPECT_EQ(k + "|" + v, "a|b=c");
  EXPECT_TRUE(flex::SplitKV("a=", k, v));
  EXPECT_FALSE(flex::SplitKV("=b", k, v));
  EXPECT_FALSE(flex::SplitKV("ab", k, v));
  // The pattern may start anywhere in the line, and a "spot" without a number after it doesn't end
  // the search. Spacing is strict: two blanks before "triggered" don't match. An id too large for
  // int gives nullopt.
  EXPECT_EQ(flex::FindSpotTrigger("M1|spot 12 triggered by op"), 12);
  EXPECT_EQ(flex::FindSpotTrigger("spot spot 7 triggered"), 7);
  EXPECT_EQ(flex::FindSpotTrigger("spot 7  triggered"), std::nullopt);
  EXPECT_EQ(flex::FindSpotTrigger("spot x triggered"), std::nullopt);
  EXPECT_EQ(flex::FindSpotTrigger("spot 99999999999 triggered"), std::nullopt);
}

TEST(FlexStatus, SliceStatusesBuildTheSliceModel) {
  // Connect is not called, so the probe hands each body straight to handleStatus on this thread
  // and the model can be checked as soon as Status returns.
  auto flex = NewFlex("127.0.0.70", 1, false);
  FlexProbe p{*flex};
  p.Status("slice 0 RF_frequency=14.0745 mode=USB active=1 in_use=1 filter_lo=-2800 filter_hi=2800 "
           "ant_list=ANT1,ANT2,,XVTA rxant=ANT1 mute=1 rit_on=1 rit_freq=-50");
  // This is a copy, so it must be fetched again after each status. The probe reads with
  // operator[], which would also create a missing slice; use HasSlice to test for absence.
  flex::Slice s = p.Slice(0);
  EXPECT_EQ(s.freqHz, 14'074'500);
  EXPECT_EQ(s.mode, "USB");
  EXPECT_TRUE(s.active);
  EXPECT_TRUE(s.inUse);
  EXPECT_EQ(s.filterLo, -2800);
  EXPECT_EQ(s.antList, (std::vector<std::string>{"ANT1", "ANT2", "XVTA"}));
  EXPECT_EQ(s.rxAnt, "ANT1");
  EXPECT_TRUE(s.mute);
  EXPECT_EQ(s.ritFreq, -50);
  EXPECT_FALSE(s.dspV4);

  // Unreadable values keep the old ones; flags are "1" or false.
  p.Status("slice 0 RF_frequency=abc filter_lo=12.9 filter_hi=abc active=true ant_list= mute=0");
  s = p.Slice(0);
  EXPECT_EQ(s.freqHz, 14'074'500);
  // A fractional filter edge is still readable and is truncated, unlike "abc" below, which leaves
  // 2800 in place.
  EXPECT_EQ(s.filterLo, 12);
  EXPECT_EQ(s.filterHi, 2800);
  EXPECT_FALSE(s.active);
  // An empty list is a real value and clears the antennas.
  EXPECT_TRUE(s.antList.empty());
  EXPECT_FALSE(s.mute);

  // The mere presence of the nrf key turns dspV4 on, even though its value 0 leaves nrf itself
  // off.
  p.Status("slice 0 RF_frequency=7.0000005 nrf=0 in_use=0");
  s = p.Slice(0);
  EXPECT_EQ(s.freqHz, 7'000'001);
  EXPECT_TRUE(s.dspV4);
  EXPECT_FALSE(s.nrf);
  EXPECT_FALSE(s.inUse);  // kept, not removed

  // A status for an index not seen before creates the slice, with defaults for the keys it lacks.
  p.Status("slice 3 mode=CW");
  s = p.Slice(3);
  EXPECT_EQ(s.mode, "CW");
  EXPECT_EQ(s.freqHz, 0);
  // A bad or missing index must not end up as an entry under -1.
  p.Status("slice x mode=CW");
  p.Status("slice");
  EXPECT_FALSE(p.HasSlice(-1));
}

TEST(FlexStatus, TransmitStatusHeldOffForKeysJustSet) {
  LogCapture log;
  ManualSteady clock;
  auto flex = NewFlex("127.0.0.70", 1, false);
  // The driver has to read the same clock that stamps the mark below, since the hold-off compares
  // the two times.
  flex->SetTimeSource(clock.Source());
  FlexProbe p{*flex};
  p.Status("transmit rfpower=80 tunepower=10 miclevel=40 sidetone=1 wpm=22");
  EXPECT_EQ(p.TX().rfPower, 80);

  // The hold-off is kept per key: 1 s after the mark rfpower=50 is ignored, yet tunepower in the
  // same line is taken. At 1.3 s the hold has ended and rfpower follows the radio again.
  p.MarkTxSet("rfpower", clock.Now());
  clock.Advance(1s);
  p.Status("transmit rfpower=50 tunepower=20");
  EXPECT_EQ(p.TX().rfPower, 80);
  EXPECT_EQ(p.TX().tunePower, 20);
  clock.Advance(300ms);
  p.Status("transmit rfpower=50 tunepower=30");
  EXPECT_EQ(p.TX().rfPower, 50);
  EXPECT_EQ(p.TX().tunePower, 30);

  // A per-band line describes another band's settings and must not overwrite the current power.
  p.Status("transmit band 20 rfpower=5");
  EXPECT_EQ(p.TX().rfPower, 50);
  EXPECT_EQ(log.CountContaining("FIRST transmit status"), 1);

  // cwx lines feed the same TX model, and the keys they don't carry, such as sidetone and mic
  // level, keep their values.
  p.Status("cwx wpm=30 pitch=650 delay=200");
  flex::TX tx = p.TX();
  EXPECT_EQ(tx.cwSpeed, 30);
  EXPECT_EQ(tx.cwPitch, 650);
  EXPECT_EQ(tx.cwBreakInDelay, 200);
  EXPECT_TRUE(tx.cwSidetone);
  EXPECT_EQ(tx.micLevel, 40);

  p.Status("atu status=TUNE_SUCCESSFUL memories_enabled=1");
  EXPECT_EQ(p.TX().atuStatus, "TUNE_SUCCESSFUL");
  EXPECT_TRUE(p.TX().atuMemories);

  // Order matters: the last line has no state key, so it passes only by keeping the true left by
  // the line before it. The state is matched without regard to case.
  for (auto [line, want] : std::vector<std::pair<std::string, bool>>{{"interlock state=TRANSMITTING", true},
                                                                     {"interlock state=READY", false},
                                                                     {"interlock state=transmitting", true},
                                                                     {"interlock reason=x", true}}) {
    p.Status(line);
    EXPECT_EQ(p.TX().transmitting, want) << line;
  }
}

TEST(FlexStatus, MicProfilesRunToTheEndOfTheBody) {
  auto flex = NewFlex("127.0.0.70", 1, false);
  FlexProbe p{*flex};
  // Profile names may contain blanks, so the value is the whole rest of the body, not one
  // blank-separated word. Entries are split at '^' and empty ones dropped.
  p.Status("profile mic list=Default^DX Pileup^^");
  EXPECT_EQ(p.MicProfiles(), (std::vector<std::string>{"Default", "DX Pileup"}));
  p.Status("profile mic current=DX Pileup ");
  EXPECT_EQ(p.MicProfile(), "DX Pileup");
  p.Status("profile mic selection=Default");
  EXPECT_EQ(p.MicProfile(), "Default");
  // Only mic profiles are stored here; a tx list leaves the two mic names alone.
  p.Status("profile tx list=A^B");
  EXPECT_EQ(p.MicProfiles().size(), 2u);
  p.Status("profile mic list=");
  EXPECT_TRUE(p.MicProfiles().empty());
}

TEST(FlexStatus, AmplifierStatesAndRemoval) {
  auto flex = NewFlex("127.0.0.70", 1, false);
  FlexProbe p{*flex};
  // Two meters belong to the amplifier, one with its source in lower case, and one to the
  // transmitter. Removing the amplifier must tell them apart.
  p.Status("meter 20.src=AMP#20.nam=FWD 21.src=amp#21.nam=TEMP 22.src=TX-#22.nam=SWR");
  p.SetMeterVal(20, 1);
  p.Status("amplifier 0x1A2B model=PGXL operate=1");
  EXPECT_EQ(p.Amp().handle, "0x1A2B");
  EXPECT_EQ(p.Amp().model, "PGXL");
  EXPECT_TRUE(p.Amp().operate);
  struct Case {
    std::string line;
    bool operate;
  };
  // The cases run in order on one amplifier, so each starts from the previous result: the FAULT
  // line finds operate true and leaves it so. Lines without a fault key keep the last fault, which
  // is checked after the loop.
  for (const Case& c : std::vector<Case>{{"amplifier 0x1A2B state=STANDBY", false},
                                         {"amplifier 0x1A2B state=Operate", true},
                                         {"amplifier 0x1A2B state=FAULT fault=HIGH_SWR", true},
                                         {"amplifier 0x1A2B mode=standby", false},
                                         {"amplifier 0x1A2B operate=OPERATE", true},
                                         {"amplifier 0x1A2B operate=yes", false}}) {
    p.Status(c.line);
    EXPECT_EQ(p.Amp().operate, c.operate) << c.line;
  }
  EXPECT_EQ(p.Amp().fault, "HIGH_SWR");

  // Removal empties the amplifier record and also drops its meters with their values, leaving only
  // meter 22.
  p.Status("amplifier 0x1A2B removed");
  EXPECT_EQ(p.Amp().handle, "");
  EXPECT_EQ(p.Amp().model, "");
  auto meta = p.MeterMeta();
  EXPECT_EQ(meta.size(), 1u);
  EXPECT_TRUE(meta.contains(22));
  EXPECT_FALSE(p.MeterVal().contains(20));
  EXPECT_FALSE(p.MeterSub().contains(21));
}

TEST(FlexStatus, SpotRemovalForgetsTheCallOnly) {
  auto flex = NewFlex("127.0.0.70", 1, false);
  FlexProbe p{*flex};
  p.SetSpotCall(3, "W1AW");
  p.SetSpotCall(4, "K1ABC");
  p.Status("spot 3 removed");
  // An unreadable id, or a spot line that is no removal, leaves the map as it is.
  p.Status("spot x removed");
  p.Status("spot 4 in_use=1");
  EXPECT_EQ(p.SpotCall(), (std::map<int, std::string>{{4, "K1ABC"}}));
}

TEST(FlexStatus, MetersAreDescribedSubscribedOnceAndRemoved) {
  LogCapture log;
  LinkedRadio r("127.0.0.71");
  r.radio.SendLine("S0|meter 7.src=SLC#7.num=1#7.nam=LEVEL#7.unit=dBm#7.low=-150.0#7.hi=20.0 9.nam=#9.unit=Volts");
  // Seeing the subscription for 9 shows that the driver has handled the line above.
  ASSERT_TRUE(r.radio.WaitText("sub meter 9"));
  // The second description updates meter 7 in part: hi moves to 30, but a low of 0 leaves the
  // stored -150.
  r.radio.SendLine("S0|meter 7.low=0#7.hi=30 nothing=here");
  r.Sync();
  auto meta = r.probe.MeterMeta();
  ASSERT_TRUE(meta.contains(7));
  EXPECT_EQ(meta[7].src, "SLC");
  EXPECT_EQ(meta[7].slc, 1);
  EXPECT_EQ(meta[7].name, "LEVEL");
  EXPECT_EQ(meta[7].unit, "dBm");
  EXPECT_EQ(meta[7].lo, -150);
  EXPECT_EQ(meta[7].hi, 30);
  // Without a num key the index is -1, which keeps it distinct from slice 0.
  EXPECT_EQ(meta[9].slc, -1);
  auto texts = r.radio.Texts();
  // Sync has drained both directions, so a second subscription caused by the repeated description
  // would be counted here.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "sub meter 7"), 1);
  // Meter 9 has an empty name, so the log shows its number instead.
  EXPECT_EQ(log.Count("cat: Flex: subscribed to 2 meter(s): \"LEVEL 9\""), 1);
  EXPECT_EQ(log.CountContaining("meter status raw"), 1);

  r.probe.SetMeterVal(7, -80);
  r.radio.SendLine("S0|meter 7 removed");
  r.Sync();
  EXPECT_FALSE(r.probe.MeterMeta().contains(7));
  EXPECT_FALSE(r.probe.MeterVal().contains(7));
  EXPECT_FALSE(r.probe.MeterSub().contains(7));
  EXPECT_TRUE(r.probe.MeterMeta().contains(9));
}

TEST(FlexStatus, BindsOnceToTheFirstGUIClientOfEachLink) {
  LogCapture log;
  LinkedRadio r("127.0.0.72");
  // Never bound: a companion program, a leaving client, no client id.
  r.radio.SendLine("S0|client 0x11 program=SmartSDR-CAT client_id=AAA");
  r.radio.SendLine("S0|client 0x12 program=smartsdr-dax client_id=BBB");
  r.radio.SendLine("S0|client 0x13 disconnected program=SmartSDR-Win client_id=CCC");
  r.radio.SendLine("S0|client 0x14 program=SmartSDR-Win");
  r.radio.SendLine("S0|client 0x15 program=SmartSDR-Win client_id=DDD");
  r.radio.SendLine("S0|client 0x16 program=Maestro client_id=EEE");
  // 0x15 is the first client that qualifies; 0x16 qualifies too but comes later.
  ASSERT_TRUE(r.radio.WaitText("client bind client_id=DDD"));
  // Without this wait the count could run before the 0x16 line was handled and miss a second bind.
  r.Sync();
  auto binds = [&] {
    int n = 0;
    for (const auto& t : r.radio.Texts()) n += t.starts_with("client bind");
    return n;
  };
  EXPECT_EQ(binds(), 1);
  EXPECT_EQ(log.Count("cat: Flex: bound to GUI client \"DDD\" (program=\"SmartSDR-Win\")"), 1);

  r.flex->Disconnect();
  ASSERT_TRUE(r.flex->Connect());
  // Wait for the new link and its handle before sending, so the client line goes to the second
  // connection.
  ASSERT_TRUE(r.radio.WaitLinks(2));
  ASSERT_TRUE(WaitUntil([&] { return r.probe.HasHandle(); }));
  // The client passed over on the first link is bound now, which shows that the bind-once rule
  // starts afresh with each link.
  r.radio.SendLine("S0|client 0x16 program=Maestro client_id=EEE");
  ASSERT_TRUE(r.radio.WaitText("client bind client_id=EEE"));
}

}  // namespace
}  // namespace karvex::cat
