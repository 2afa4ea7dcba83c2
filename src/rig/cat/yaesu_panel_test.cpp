/*
 * Checks the panel's conversions against tables, then runs the driver against a simulated radio
 * and compares the frames it writes and the state it shows. A typical test sets the radio's
 * answers, gets a driver from Connected, polls with ReadState and looks at YaesuState. The first
 * poll matters: it loads the settings and the receive frequency that the split operations need.
 * Tests that examine written frames clear the radio's log after that poll, so that only the
 * operation's own traffic is left. Where holds and falls are measured, a StepClock supplies the
 * time.
 */
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/yaesu.h"
#include "rig/cat/yaesu_testing.h"
#include "testsupport/fake_yaesu.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::cat::testing::YaesuLog;
using karvex::cat::testing::Connected;
using karvex::cat::testing::StepClock;
using karvex::testing::FakeYaesu;

// The raw pairs sit on both sides of a step: 127 is cut to 49 while 128 reaches 50. Values outside
// 0 to 255 must stop at the ends.
TEST(YaesuPanelHelpersTest, ScalesAndCurves) {
  const std::pair<int, int> fromRaw[] = {{-3, 0}, {0, 0}, {1, 0}, {127, 49}, {128, 50}, {254, 99}, {255, 100}, {999, 100}};
  for (const auto& [raw, pct] : fromRaw) EXPECT_EQ(yaesuPercentFromRaw(raw), pct) << raw;
  const std::pair<int, int> toRaw[] = {{-5, 0}, {0, 0}, {50, 127}, {100, 255}, {250, 255}};
  for (const auto& [pct, raw] : toRaw) EXPECT_EQ(yaesuRawFromPercent(pct), raw) << pct;

  // Includes the curve's own points and midpoints of two segments: 31 is half of 62 and gives 5 W,
  // 181 is halfway from 155 to 207 and gives 75 W.
  const std::pair<int, double> watts[] = {{0, 0}, {-1, 0}, {31, 5}, {62, 10}, {181, 75}, {207, 100}};
  for (const auto& [m, w] : watts) EXPECT_DOUBLE_EQ(yaesuWatts(m), w) << m;
  EXPECT_NEAR(yaesuWatts(255), 146.15, 0.01);
}

// The inputs mix case, padding and alternative spellings, which the lookups must accept, with
// names they must refuse.
TEST(YaesuPanelHelpersTest, CodesAndCommands) {
  EXPECT_EQ(*yaesuBandCode(" 160M "), 0);
  EXPECT_EQ(*yaesuBandCode("20m"), 5);
  EXPECT_EQ(*yaesuBandCode("6m"), 10);
  EXPECT_EQ(yaesuBandCode("2m").error().text, "yaesu: no band code for \"2m\"");

  const std::pair<const char*, char> raw[] = {{"lsb", '1'},    {"CWU", '3'},   {"CW-L", '7'}, {" digi-l ", '8'},
                                              {"RTTY-U", '9'}, {"DATA-U", 'C'}, {"AM", '5'}};
  for (const auto& [name, c] : raw) EXPECT_EQ(*yaesuRawModeDigit(name), c) << name;
  // CW without a sideband could mean two codes, so it has to be an error rather than a guess.
  EXPECT_EQ(yaesuRawModeDigit("CW").error().text, "yaesu: unknown rig mode \"CW\"");

  struct Split {
    const char* cmd;
    const char* vfo;
    bool on;
    const char* want;
  };
  // With ST the VFO makes no difference. With FT the same wish gives opposite digits on A and B, a
  // lower-case "b" counts as B, and an empty VFO counts as A.
  const Split splits[] = {{"ST", "A", true, "ST1;"}, {"ST", "B", false, "ST0;"}, {"FT", "A", true, "FT1;"},
                          {"FT", "A", false, "FT0;"}, {"FT", "B", true, "FT0;"}, {"FT", "b", false, "FT1;"},
                          {"FT", "", true, "FT1;"}};
  for (const auto& s : splits) EXPECT_EQ(yaesuSplitCommand(s.cmd, s.vfo, s.on), s.want) << s.cmd << s.vfo << s.on;

  // The last two rows fix the fallback: unknown and empty names mean AUTO, not an error.
  const std::pair<const char*, int> agc[] = {{"off", 0}, {"FAST", 1}, {"medium", 2}, {" MID ", 2}, {"SLOW", 3},
                                             {"auto", 4}, {"turbo", 4}, {"", 4}};
  for (const auto& [name, code] : agc) EXPECT_EQ(yaesuAGCCode(name), code) << name;
}

// Gives meterPeak its times directly, so no clock is needed. The readings are 250 ms apart, so the
// sixth comes exactly 1.5 s after the peak and is the first to fall.
TEST(YaesuPanelHelpersTest, PeakHoldsThenFallsByAQuarter) {
  meterPeak p;
  auto t = std::chrono::steady_clock::time_point(1h);
  EXPECT_EQ(p.update(78, t), 78);
  std::vector<int> shown;
  for (int i = 1; i <= 16; ++i) shown.push_back(p.update(39, t + i * 250ms));
  // Held for 1.5 s (five polls), then a quarter of the gap, at least 1.
  EXPECT_EQ(shown, (std::vector<int>{78, 78, 78, 78, 78, 69, 62, 57, 53, 50, 48, 46, 45, 44, 43, 42}));
  // Three more steps of 1 lead from 42 to 39. The remaining updates equal the value shown and must
  // not push it lower.
  for (int i = 0; i < 10; ++i) p.update(39, t + 10s);
  EXPECT_EQ(p.val, 39);
  EXPECT_EQ(p.update(60, t + 11s), 60);  // a rise shows at once
}

// Converts one state to ordered_json and a fuller one to json, which covers both overloads.
TEST(YaesuPanelHelpersTest, StateJSON) {
  YaesuTXState s;
  nlohmann::ordered_json j = s;
  EXPECT_FALSE(j.contains("model"));
  EXPECT_FALSE(j.contains("agc"));
  EXPECT_FALSE(j.contains("raw_mode"));
  EXPECT_EQ(j["available"], false);
  EXPECT_EQ(j["split_tx_hz"], 0);
  s.Available = true;
  s.Model = "FTDX10";
  s.RawMode = "CW-U";
  s.AGC = "MID";
  s.SWR = 3.08;
  s.PowerW = 75;
  s.NRLevel = 15;
  nlohmann::json k = s;
  EXPECT_EQ(k["model"], "FTDX10");
  EXPECT_EQ(k["raw_mode"], "CW-U");
  EXPECT_EQ(k["agc"], "MID");
  EXPECT_DOUBLE_EQ(k["swr"].get<double>(), 3.08);
  EXPECT_EQ(k["power_w"], 75.0);
  EXPECT_EQ(k["nr_level"], 15);
  // Three strings were filled in between the two conversions, so exactly three keys are added.
  // Mode is empty in both and so missing from both; the numbers were present from the start.
  EXPECT_EQ(j.size() + 3, k.size());  // model, raw_mode, agc
}

// Nine polls are the fewest that show the rhythm: the settings are read on the first and the
// ninth, while the S-meter is asked on each.
TEST(YaesuPanelTest, SettingsOnFirstAndEveryEighthPoll) {
  FakeYaesu radio;
  radio.Set("PC", "075");
  radio.Set("AG0", "255");
  radio.Set("GT0", "2");
  radio.Set("RA0", "2");
  radio.Set("RL0", "07");
  radio.Set("NB0", "1");
  radio.Set("KS", "028");
  radio.Set("SM0", "128");
  auto y = Connected(radio);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(y->ReadState());
  // Two commands, the first and the last that readPanelSettings sends, stand for the whole block.
  EXPECT_EQ(radio.radio().Count("PC;"), 2);
  EXPECT_EQ(radio.radio().Count("BI;"), 2);
  EXPECT_EQ(radio.radio().Count("SM0;"), 9);
  auto s = y->YaesuState();
  EXPECT_TRUE(s.Available);
  EXPECT_EQ(s.RFPower, 75);
  EXPECT_EQ(s.AFGain, 100);
  EXPECT_EQ(s.AGC, "MID");
  // Code 2 is the second step of 6 dB.
  EXPECT_EQ(s.Att, 12);
  EXPECT_EQ(s.NRLevel, 7);
  EXPECT_TRUE(s.NB);
  EXPECT_EQ(s.KeySpeed, 28);
  EXPECT_EQ(s.SMeter, 50);
}

// Covers two ways a query can fail: a rejected command is dropped for good, a garbled reply is
// logged and skipped this time.
TEST(YaesuPanelTest, RejectedQueriesAreAskedOnceGarbledOnesKeepTheValue) {
  YaesuLog log;
  FakeYaesu radio;
  radio.Forget("SM0");
  radio.Set("KS", "030");
  auto y = Connected(radio);
  ASSERT_TRUE(y->ReadState());
  // The reply has the right prefix and length, so only the check for digits can refuse it.
  radio.radio().Answer("KS;", "KS0x9;");
  // Reads the settings now instead of at the ninth poll. The two polls after it do not reach the
  // settings, so the garbled reply is seen, and logged, just once.
  ASSERT_TRUE(y->RefreshYaesu());
  ASSERT_TRUE(y->ReadState());
  ASSERT_TRUE(y->ReadState());
  EXPECT_EQ(radio.radio().Count("SM0;"), 1);
  EXPECT_EQ(log.Count("yaesu: this rig does not support \"SM0;\" — not asking again"), 1);
  EXPECT_EQ(log.Count("yaesu: unexpected reply \"KS0x9;\" to \"KS;\""), 1);
  auto s = y->YaesuState();
  EXPECT_EQ(s.SMeter, 0);
  // The value from the first poll survives the garbled one.
  EXPECT_EQ(s.KeySpeed, 30);
}

// Follows one transmission from the first reading through a falling meter to receive, with the
// time moved by hand.
TEST(YaesuPanelTest, MetersWhileTransmitting) {
  YaesuLog log;
  StepClock clock;
  FakeYaesu radio;
  radio.Set("TX", "1");
  radio.Set("RM5", "200");
  radio.Set("RM6", "130");
  auto y = Connected(radio, clock.Clock());
  ASSERT_TRUE(y->ReadState());
  auto s = y->YaesuState();
  EXPECT_TRUE(s.Transmitting);
  // A raw 200 is 78 % of the scale and 93 W on the curve; a raw 130 as reflection coefficient
  // gives the SWR of 3.08 checked below.
  EXPECT_EQ(s.PowerMeter, 78);
  EXPECT_EQ(s.PowerW, 93);
  EXPECT_NEAR(s.SWR, 3.08, 0.005);
  EXPECT_EQ(s.SWRMeter, 50);

  // The power falls to 100: held for 1.5 s, then down a quarter of the gap per poll.
  radio.Set("RM5", "100");
  // A raw 100 is 39 %, so the numbers are those of the meterPeak test. Five polls lie inside the
  // hold; the sixth, at 1.5 s, starts the fall.
  std::vector<int> shown;
  for (int i = 0; i < 8; ++i) {
    clock.Advance(250ms);
    ASSERT_TRUE(y->ReadState());
    shown.push_back(y->YaesuState().PowerMeter);
  }
  EXPECT_EQ(shown, (std::vector<int>{78, 78, 78, 78, 78, 69, 62, 57}));

  // The order counts. 251 is over the 0.98 limit and is capped; the 0 after it must keep 9.9; 26
  // gives a fresh 1.227, which the last 0 must keep again. SWR has no peak hold, so it drops at
  // once.
  const std::pair<const char*, double> swr[] = {{"251", 9.9}, {"000", 9.9}, {"026", 1.227}, {"000", 1.227}};
  for (const auto& [v, want] : swr) {
    radio.Set("RM6", v);
    ASSERT_TRUE(y->ReadState());
    EXPECT_NEAR(y->YaesuState().SWR, want, 0.001) << v;
  }

  // Back to receive: the meters read 0.
  radio.Set("TX", "0");
  ASSERT_TRUE(y->ReadState());
  s = y->YaesuState();
  EXPECT_FALSE(s.Transmitting);
  EXPECT_EQ(s.PowerMeter, 0);
  EXPECT_EQ(s.SWRMeter, 0);
  EXPECT_EQ(s.SWR, 0);
  EXPECT_EQ(s.PowerW, 0);
  // The first dump comes before the first settings read, so before the power setting is known.
  EXPECT_EQ(log.Count("yaesu: meters at PC=0W: RM1=0 RM2=0 RM3=0 RM4=0 RM5=200 RM6=130 (compare two different "
                      "power settings)"),
            1);
  // Only the eight polls of the falling loop match. The four SWR polls after it are dumped too,
  // but with other RM6 values.
  EXPECT_EQ(log.Count("yaesu: meters at PC=50W: RM1=0 RM2=0 RM3=0 RM4=0 RM5=100 RM6=130"), 8);
}

// Uses 41 polls, one more than the limit, to see the dumps stop while the meters go on being read.
TEST(YaesuPanelTest, MeterDumpsStopAfterForty) {
  YaesuLog log;
  FakeYaesu radio;
  radio.Set("TX", "1");
  radio.Forget("RM2");
  auto y = Connected(radio);
  for (int i = 0; i < 41; ++i) ASSERT_TRUE(y->ReadState());
  EXPECT_EQ(log.Count("yaesu: meters at PC="), 40);
  // The rejected channel keeps its place in each line as a dash.
  EXPECT_EQ(log.Count("RM1=0 RM2=- RM3=0"), 40);
  EXPECT_EQ(radio.radio().Count("RM1;"), 40);
  // RM5 is asked in each of the 40 dumps and once more by each of the 41 polls for the display.
  // RM1 is asked by the dumps alone.
  EXPECT_EQ(radio.radio().Count("RM5;"), 81);
  // The count survives a reconnect: it counts transmitting polls of the driver.
  y->Disconnect();
  ASSERT_TRUE(y->Connect());
  ASSERT_TRUE(y->ReadState());
  EXPECT_EQ(log.Count("yaesu: meters at PC="), 40);
}

// Each setting writes its command and shows the value the radio reports back
// when the operation returns.
TEST(YaesuPanelTest, SettingsWriteTheirCommandAndReRead) {
  // One row per operation: what to call, the exact frame expected, and a check on the state
  // afterwards. Commands whose effect the test does not look for in the state have a check that is
  // simply true.
  struct Case {
    const char* name;
    std::function<Status(Yaesu&)> op;
    const char* frame;
    std::function<bool(const YaesuTXState&)> shows;
  };
  // Many arguments lie outside the permitted range, so that the frame shows the clamping.
  // Percentages come back cut: 50 is written as 127 and read as 49.
  const Case cases[] = {
      {"power 3 W", [](Yaesu& y) { return y.SetYaesuPower(3); }, "PC005;", [](auto& s) { return s.RFPower == 5; }},
      {"power 150 W", [](Yaesu& y) { return y.SetYaesuPower(150); }, "PC100;", [](auto& s) { return s.RFPower == 100; }},
      {"mic 50 %", [](Yaesu& y) { return y.SetYaesuMicGain(50); }, "MG127;", [](auto& s) { return s.MicGain == 49; }},
      {"AF 100 %", [](Yaesu& y) { return y.SetYaesuAFGain(100); }, "AG0255;", [](auto& s) { return s.AFGain == 100; }},
      {"RF -4 %", [](Yaesu& y) { return y.SetYaesuRFGain(-4); }, "RG0000;", [](auto& s) { return s.RFGain == 0; }},
      {"squelch 200 %", [](Yaesu& y) { return y.SetYaesuSquelch(200); }, "SQ0255;",
       [](auto& s) { return s.Squelch == 100; }},
      {"AGC medium", [](Yaesu& y) { return y.SetYaesuAGC("medium"); }, "GT02;", [](auto& s) { return s.AGC == "MID"; }},
      {"AGC unknown word", [](Yaesu& y) { return y.SetYaesuAGC("warp"); }, "GT04;",
       [](auto& s) { return s.AGC == "AUTO"; }},
      {"preamp 7", [](Yaesu& y) { return y.SetYaesuPreamp(7); }, "PA02;", [](auto& s) { return s.Preamp == 2; }},
      {"att 10 dB", [](Yaesu& y) { return y.SetYaesuAtt(10); }, "RA01;", [](auto& s) { return s.Att == 6; }},
      {"att 30 dB", [](Yaesu& y) { return y.SetYaesuAtt(30); }, "RA03;", [](auto& s) { return s.Att == 18; }},
      {"att 5 dB", [](Yaesu& y) { return y.SetYaesuAtt(5); }, "RA00;", [](auto& s) { return s.Att == 0; }},
      {"NB on", [](Yaesu& y) { return y.SetYaesuNB(true); }, "NB01;", [](auto& s) { return s.NB; }},
      {"NR on", [](Yaesu& y) { return y.SetYaesuNR(true); }, "NR01;", [](auto& s) { return s.NR; }},
      {"NR level 0", [](Yaesu& y) { return y.SetYaesuNRLevel(0); }, "RL001;", [](auto& s) { return s.NRLevel == 1; }},
      {"NR level 20", [](Yaesu& y) { return y.SetYaesuNRLevel(20); }, "RL015;",
       [](auto& s) { return s.NRLevel == 15; }},
      {"narrow on", [](Yaesu& y) { return y.SetYaesuNarrow(true); }, "NA01;", [](auto& s) { return s.Narrow; }},
      {"VOX on", [](Yaesu& y) { return y.SetYaesuVOX(true); }, "VX1;", [](auto& s) { return s.VOX; }},
      {"keyer 2 wpm", [](Yaesu& y) { return y.SetYaesuKeySpeed(2); }, "KS004;", [](auto& s) { return s.KeySpeed == 4; }},
      {"keyer 99 wpm", [](Yaesu& y) { return y.SetYaesuKeySpeed(99); }, "KS060;",
       [](auto& s) { return s.KeySpeed == 60; }},
      {"break-in on", [](Yaesu& y) { return y.SetYaesuBreakIn(true); }, "BI1;", [](auto& s) { return s.BreakIn; }},
      {"band 40m", [](Yaesu& y) { return y.SetYaesuBand("40m"); }, "BS03;", [](auto&) { return true; }},
      {"raw mode CW-L", [](Yaesu& y) { return y.SetYaesuModeRaw("cw-l"); }, "MD07;", [](auto&) { return true; }},
      {"tuner", [](Yaesu& y) { return y.TuneYaesuATU(); }, "AC002;", [](auto&) { return true; }},
      {"zero-in", [](Yaesu& y) { return y.YaesuZeroIn(); }, "ZI;", [](auto&) { return true; }},
  };
  // All rows share one radio and driver, so each starts from what the earlier ones left. That is
  // why attenuation of 5 dB comes after 30 dB: its 0 is then a real change.
  FakeYaesu radio;
  auto y = Connected(radio);
  ASSERT_TRUE(y->ReadState());
  for (const auto& c : cases) {
    // Without this, a frame left by an earlier row could satisfy the wait below.
    radio.ClearLog();
    auto st = c.op(*y);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text;
    // A write can return before the radio has taken the frame in, so the test waits for it instead
    // of looking once.
    ASSERT_TRUE(radio.radio().WaitFor(c.frame, 1, 2s)) << c.name << " should write " << c.frame;
    EXPECT_TRUE(c.shows(y->YaesuState())) << c.name;
  }
  EXPECT_EQ(y->SetYaesuBand("2m").error().text, "yaesu: no band code for \"2m\"");
  EXPECT_EQ(y->SetYaesuModeRaw("CW").error().text, "yaesu: unknown rig mode \"CW\"");

  y->Disconnect();
  // The band and mode in the table are valid, so these rows get past the name lookup and fail at
  // the connection check like the rest.
  for (const auto& c : cases) EXPECT_EQ(c.op(*y).error().text, "yaesu: not connected") << c.name;
  EXPECT_EQ(y->RefreshYaesu().error().text, "yaesu: not connected");
  EXPECT_EQ(y->SetYaesuSplitOffset(1000).error().text, "yaesu: not connected");
}

TEST(YaesuPanelTest, SplitOnWritesTheOtherVFOThenTheSplitCommand) {
  // The radio's answers before the operation and the two frames that must follow. vfo is the
  // radio's own digit, "0" for A and "1" for B.
  struct Case {
    const char* name;
    const char* splitCmd;
    const char* vfo;
    const char* md;  // the mode character of the radio
    const char* fa;
    const char* fb;
    const char* freqFrame;
    const char* splitFrame;
  };
  // The narrow modes move up by 1 kHz and USB by 5 kHz. The last row receives on B, so the
  // frequency goes to A and FT0 names A as the transmitter.
  const Case cases[] = {
      {"CW-U on VFO A", "ST", "0", "3", "007010000", "007010000", "FB007011000;", "ST1;"},
      {"USB on VFO A", "ST", "0", "2", "014200000", "014200000", "FB014205000;", "ST1;"},
      {"DATA-L with FT on VFO A", "FT", "0", "8", "007074000", "007074000", "FB007075000;", "FT1;"},
      {"USB on VFO B with FT", "FT", "1", "2", "014000000", "014200000", "FA014205000;", "FT0;"},
  };
  for (const auto& c : cases) {
    FakeYaesu radio;
    if (std::string(c.splitCmd) == "FT") {
      radio.Forget("ST");
      radio.Set("FT", c.vfo);  // not split: transmitting on the receive VFO
    }
    radio.Set("VS", c.vfo);
    // Set under both prefixes, so the mode is the same whichever one the driver asks for.
    radio.Set("MD0", c.md);
    radio.Set("MD1", c.md);
    radio.Set("FA", c.fa);
    radio.Set("FB", c.fb);
    // The pauses the driver makes, noted as it asks for them.
    std::mutex pausesMu;
    std::vector<std::chrono::milliseconds> pauses;
    auto real = Yaesu::Clock::Real();
    // Notes each pause and then really sleeps, so the timing stays true. The inner block releases
    // the lock before the sleep.
    Yaesu::Clock noting{real.now, [&](std::chrono::milliseconds d) {
                          {
                            std::lock_guard lock(pausesMu);
                            pauses.push_back(d);
                          }
                          real.sleep(d);
                        }};
    auto y = Connected(radio, noting);
    ASSERT_TRUE(y->ReadState());
    radio.ClearLog();
    {
      // Drops the pauses made while connecting and polling; what is left belongs to the split
      // operation.
      std::lock_guard lock(pausesMu);
      pauses.clear();
    }
    ASSERT_TRUE(y->SetYaesuSplit(true)) << c.name;
    ASSERT_TRUE(radio.radio().WaitFor(c.splitFrame, 1, 20s)) << c.name;
    auto log = radio.Log();
    // Exactly two frames: unlike the other settings, switching split on is not followed by a
    // re-read, so no queries appear here.
    ASSERT_EQ(log.size(), 2u) << c.name;
    EXPECT_EQ(log[0].second, c.freqFrame) << c.name;
    EXPECT_EQ(log[1].second, c.splitFrame) << c.name;
    {
      std::lock_guard lock(pausesMu);
      // One pause, which the driver makes between the frequency and the split command.
      EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{30ms}) << c.name << ": the radio is given its 30 ms";
    }
    auto s = y->YaesuState();
    EXPECT_TRUE(s.Split);
    // The next poll reads split from the radio.
    auto st = y->ReadState();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->Split) << c.name;
    // The first two letters of the frame are the prefix to parse by. While split is on, the
    // state's frequency is the transmit one, so it must equal what was written to the other VFO.
    EXPECT_EQ(st->FreqHz, parseYaesuFreq(c.freqFrame, std::string(c.freqFrame, 2)).value()) << c.name;
    EXPECT_EQ(y->YaesuState().SplitTXHz, st->FreqHz);

    radio.ClearLog();
    ASSERT_TRUE(y->SetYaesuSplit(false));
    // Switching off has to name the receiving VFO again: on B with FT that is FT1, the opposite of
    // the frame that switched split on.
    EXPECT_EQ(radio.Sets().at(0), yaesuSplitCommand(c.splitCmd, st->Vfo, false)) << c.name;
    EXPECT_FALSE(y->ReadState()->Split) << c.name;
  }
}

// The sharing clients' transmit frequency goes to the VFO that is not
// receiving; split itself stays as it is.
TEST(YaesuPanelTest, TheSplitTransmitFrequencyGoesToTheOtherVFO) {
  struct Case {
    const char* vfo;
    std::int64_t hz;
    std::string frame;  // empty: refused, nothing written
  };
  // The refused values lie just outside the range at either end: 0, and 1'000'000'000, the first
  // number with ten digits.
  const Case cases[] = {
      {"0", 14'076'000, "FB014076000;"},
      {"1", 7'010'000, "FA007010000;"},
      {"0", 1'000'000'000, ""},
      {"0", 0, ""},
  };
  for (const auto& c : cases) {
    FakeYaesu radio;
    radio.Set("VS", c.vfo);
    auto y = Connected(radio);
    ASSERT_TRUE(y->ReadState());
    radio.ClearLog();
    // Taken before the call, to compare with afterwards: setting the frequency must not change
    // split.
    const bool wasSplit = y->YaesuState().Split;
    auto st = y->SetSplitTX(c.hz);
    if (c.frame.empty()) {
      ASSERT_FALSE(st) << c.hz;
      EXPECT_EQ(st.error().text, fmt::format("yaesu: split frequency {} out of the CAT range", c.hz));
      EXPECT_TRUE(radio.Log().empty()) << c.hz;
      continue;
    }
    ASSERT_TRUE(st) << st.error().text;
    ASSERT_TRUE(radio.radio().WaitFor(c.frame, 1, 2s)) << c.frame;
    // A single frame means that neither a split command nor a re-read followed.
    EXPECT_EQ(radio.Log().size(), 1u) << c.frame;
    EXPECT_EQ(y->YaesuState().Split, wasSplit) << c.frame;
  }
}

// Three reasons to refuse, each with its own radio. The first two must stop before anything is
// written; the third fails halfway.
TEST(YaesuPanelTest, SplitRefusals) {
  StepClock clock;
  {  // Before any poll there is no receive frequency to offset.
    FakeYaesu radio;
    auto y = Connected(radio, clock.Clock());
    EXPECT_EQ(y->SetYaesuSplitOffset(1000).error().text, "yaesu: no receive frequency read yet");
    // Switching on takes the same path as an offset, so it fails in the same way.
    EXPECT_EQ(y->SetYaesuSplit(true).error().text, "yaesu: no receive frequency read yet");
  }
  {  // Offsets that leave the nine digits, or the integers, write nothing.
    FakeYaesu radio;
    auto y = Connected(radio, clock.Clock());
    ASSERT_TRUE(y->ReadState());
    radio.ClearLog();
    // The radio receives on 14.074 MHz. The first offset leads to exactly 0, the second past nine
    // digits. The third and fifth overflow and are reported as the largest integer; the fourth is
    // hugely negative but does not overflow, so its true sum is reported.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-14'074'000, 0},
        {1'000'000'000, 1'014'074'000},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 14'074'000},
        {std::numeric_limits<std::int64_t>::max() - 1000, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [offset, tx] : cases) {
      EXPECT_EQ(y->SetYaesuSplitOffset(offset).error().text,
                fmt::format("yaesu: split frequency {} out of the CAT range", tx));
    }
    // The poll makes a full exchange with the radio, so a frame written before it would have
    // arrived by the time the log is checked.
    ASSERT_TRUE(y->ReadState());
    EXPECT_TRUE(radio.Sets().empty());
  }
  {  // A radio without a split command: the other VFO is still set, split is not.
    FakeYaesu radio;
    radio.Forget("ST");
    auto y = Connected(radio, clock.Clock());
    ASSERT_TRUE(y->ReadState());
    const std::string none = "yaesu: this rig answered neither ST; nor FT; — split cannot be set";
    // The operation reports failure although the frequency, 14.074 MHz plus 2 kHz, has been
    // written; the wait below confirms it.
    EXPECT_EQ(y->SetYaesuSplitOffset(2000).error().text, none);
    EXPECT_EQ(y->SetYaesuSplit(false).error().text, none);
    ASSERT_TRUE(radio.radio().WaitFor("FB014076000;", 1, 2s));
  }
}

// A client can go on showing the last known panel after the link is gone, with Available to tell
// it apart from live data.
TEST(YaesuPanelTest, StateWhileDisconnectedKeepsTheLastValues) {
  FakeYaesu radio;
  radio.Set("PC", "040");
  radio.Set("MD0", "3");
  auto y = Connected(radio);
  // A second driver that has never connected must report itself unavailable while the first one is
  // connected.
  EXPECT_FALSE(NewYaesu(radio.Path(), 0, "", Yaesu::Clock::Real())->YaesuState().Available);
  ASSERT_TRUE(y->ReadState());
  y->Disconnect();
  auto s = y->YaesuState();
  EXPECT_FALSE(s.Available);
  // The model, a setting and the raw mode all survive the disconnect; only the availability
  // changes, in the state and in its JSON.
  EXPECT_EQ(s.Model, "FTDX10");
  EXPECT_EQ(s.RFPower, 40);
  EXPECT_EQ(s.RawMode, "CW-U");
  EXPECT_EQ(nlohmann::json(s)["available"], false);
}

}  // namespace
}  // namespace karvex::cat
