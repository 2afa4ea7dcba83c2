/*
 * Drives the Yaesu CAT driver from its text helpers up to whole polls and set commands against a
 * fake radio. The text tests feed strings straight to the parsers. The others store answers in a
 * FakeYaesu, connect through NewYaesu or Connected, and check the returned state, the frames the
 * radio received or the lines a YaesuLog caught. What the fake answers at Connect decides which
 * queries a later ReadState sends, so answers that steer the probing are set before connecting.
 * Set commands are not confirmed by the radio, so tests use WaitFor before they rely on a frame
 * having arrived.
 */
#include "rig/cat/yaesu.h"

#include <future>

#include <gtest/gtest.h>

#include "rig/cat/text_cat.h"
#include "rig/cat/yaesu_testing.h"
#include "testsupport/fake_yaesu.h"

namespace karvex::cat {
namespace {

using karvex::cat::testing::YaesuLog;
using karvex::cat::testing::Connected;
using karvex::testing::FakeYaesu;

// The prefix is trimmed and upper-cased, and ends at the first character that is not a letter, so
// "RM5;" gives "RM". Input without letters gives an empty string, not an error.
TEST(YaesuTextTest, CmdPrefixIsTheLeadingLetters) {
  const std::pair<const char*, const char*> cases[] = {
      {"SM0;", "SM"}, {"ID;", "ID"}, {" fa; ", "FA"}, {" fa00014074000; ", "FA"}, {"KY;", "KY"}, {"RM5;", "RM"}, {";", ""}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cmdPrefix(in), want) << in;
}

// A frequency of zero counts as no reading, just like a reply with another prefix or without
// digits. "FA-14074000;" has nine characters after the prefix, the same as a good reply, so a
// check of the length alone would let the sign through.
TEST(YaesuTextTest, ParseFrequency) {
  struct Case {
    const char* reply;
    const char* prefix;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"FA014074000;", "FA", 14'074'000},
      {" FB007000000;\r\n", "FB", 7'000'000},
      {"FA014074000", "FA", 14'074'000},  // the ";" is optional
      {"FA000000000;", "FA", std::nullopt},
      {"FB014074000;", "FA", std::nullopt},
      {"FA;", "FA", std::nullopt},
      {"FA01407X000;", "FA", std::nullopt},
      {"FA-14074000;", "FA", std::nullopt},
      {"FA99999999999999999999999;", "FA", std::nullopt},  // overflows: refused, not wrapped
  };
  for (const auto& c : cases) EXPECT_EQ(parseYaesuFreq(c.reply, c.prefix), c.want) << c.reply;
}

TEST(YaesuTextTest, StateDigitAndSplit) {
  EXPECT_EQ(yaesuStateDigit("ST1;", "ST"), '1');
  EXPECT_EQ(yaesuStateDigit(" VS0; ", "VS"), '0');
  // A reply that carries the right command but no digit yields nothing, which keeps "no answer"
  // apart from '0'.
  EXPECT_EQ(yaesuStateDigit("ST;", "ST"), std::nullopt);
  EXPECT_EQ(yaesuStateDigit("STx;", "ST"), std::nullopt);
  EXPECT_EQ(yaesuStateDigit("FT1;", "ST"), std::nullopt);

  struct Case {
    const char* reply;
    const char* cmd;
    const char* vfo;
    bool split;
  };
  // The ST digit says on or off by itself, whatever the VFO. The FT digit names the transmitting
  // VFO, 0 for A and 1 for B, so split is on when it differs from the current one: "FT1;" is split
  // on A but not on B. An empty VFO counts as A, and case is ignored. "?;" on VFO B must give
  // false; reading it as a 0 would give true.
  const Case cases[] = {
      {"ST1;", "ST", "A", true},  {"ST0;", "ST", "A", false}, {"ST1;", "ST", "B", true},
      {"FT1;", "FT", "A", true},  {"FT0;", "FT", "A", false}, {"FT1;", "FT", "B", false},
      {"FT0;", "FT", "B", true},  {"FT1;", "FT", "", true},   {"FT0;", "FT", "b", true},
      {"ST;", "ST", "A", false},  {"?;", "FT", "B", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yaesuSplitFromReply(c.reply, c.cmd, c.vfo), c.split) << c.reply << " on VFO " << c.vfo;
  }
}

TEST(YaesuTextTest, ModeCharacterFollowsTheBand) {
  struct Case {
    const char* mode;
    std::int64_t hz;
    std::optional<char> want;
  };
  // Plain SSB takes '1' below 10 MHz and '2' from 10 MHz up, with 9'999'999 and 10'000'000 on
  // either side of the limit. An unknown frequency of 0 takes '2'. LSB and USB keep their own
  // character on any band, while data modes follow the frequency: '8' for FT8 at 7'074'000, 'C'
  // for PSK31 at 14'070'000. A blank mode has no character.
  const Case cases[] = {
      {"SSB", 7'100'000, '1'}, {"SSB", 14'200'000, '2'}, {"SSB", 0, '2'},       {"ssb ", 9'999'999, '1'},
      {"SSB", 10'000'000, '2'}, {"LSB", 14'200'000, '1'}, {"USB", 7'100'000, '2'}, {"CW", 0, '3'},
      {"FM", 0, '4'},          {"AM", 0, '5'},          {"RTTY", 0, '6'},       {"FT8", 7'074'000, '8'},
      {"PSK31", 14'070'000, 'C'}, {"DATA", -1, 'C'},    {"", 7'000'000, std::nullopt}, {"  ", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(yaesuModeDigit(c.mode, c.hz), c.want) << c.mode << " at " << c.hz;
}

TEST(YaesuTextTest, UnsupportedIsKnownByIdentityNotText) {
  EXPECT_TRUE(isYaesuUnsupported(errYaesuUnsupported()));
  // An error rebuilt from the same text is not recognised, so code that hands a rejection on has
  // to pass the error itself.
  EXPECT_FALSE(isYaesuUnsupported(Error{errYaesuUnsupported().text}));
}

TEST(YaesuConnectTest, IdentifiesTheModel) {
  struct Case {
    const char* id;
    const char* model;
    int unknownLines;
  };
  // An id missing from the model table still connects: the name is made from the id, and one log
  // line asks for the entry. The known ids must not cause that line, hence the expected count of
  // 0.
  const Case cases[] = {{"0761", "FTDX10", 0}, {"0682", "FTDX101MP", 0}, {"0999", "Yaesu (0999)", 1}};
  for (const auto& c : cases) {
    // Declared before the radio and the driver, so it is destroyed last and still catches what
    // they log while shutting down.
    YaesuLog log;
    FakeYaesu radio;
    radio.Set("ID", c.id);
    auto y = NewYaesu(radio.Path(), 0, "", Yaesu::Clock::Real());
    ASSERT_TRUE(y->Connect());
    EXPECT_EQ(y->YaesuState().Model, c.model);
    EXPECT_EQ(log.Count("yaesu: unknown model id \"0999\" — add it to yaesuModels"), c.unknownLines) << c.id;
    // Baud 0 means the radios' usual 38400.
    EXPECT_EQ(log.Count(fmt::format("yaesu: connected on {} @ 38400 baud, model=\"{}\"", radio.Path(), c.model)), 1);
    auto st = y->ReadState();
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->Rig, c.model);
  }
}

// Connect tries the queries once to learn which the radio supports, and ReadState then uses what
// was found. The blocks vary the stored answers to check both the order of the probes and the
// choice that follows from them.
TEST(YaesuConnectTest, ProbesWhatTheRadioAnswers) {
  {  // FR answered: FT is tried before ST, and the VFO is read with FR.
    FakeYaesu radio;
    radio.Set("FR", "0");
    radio.Set("FT", "0");
    auto y = Connected(radio);
    auto req = radio.radio().Requests();
    ASSERT_GE(req.size(), 4u);
    EXPECT_EQ(std::vector(req.begin(), req.begin() + 4), (std::vector<std::string>{"AI0;", "ID;", "FR;", "FT;"}));
    // Drops the probe frames, so that the first recorded request is the first one of the poll.
    radio.radio().ClearRequests();
    ASSERT_TRUE(y->ReadState());
    auto poll = radio.radio().Requests();
    EXPECT_EQ(std::vector(poll.begin(), poll.begin() + 5),
              (std::vector<std::string>{"FA;", "FB;", "FR;", "FT;", "MD0;"}));
  }
  {  // No ID, but FR: still a radio.
    FakeYaesu radio;
    radio.Forget("ID");
    radio.Set("FR", "0");
    auto y = Connected(radio);
    EXPECT_EQ(y->YaesuState().Model, "");
  }
  {  // Neither ST nor FT: split is never reported.
    YaesuLog log;
    FakeYaesu radio;
    // FT has no stored answer here either, so forgetting ST leaves the driver with no split query
    // at all.
    radio.Forget("ST");
    radio.Set("FA", "007000000");
    radio.Set("FB", "007010000");
    auto y = Connected(radio);
    EXPECT_EQ(log.Count("yaesu: neither ST; nor FT; answered — split will be reported as OFF. Send this log if the "
                        "rig does have split."),
              1);
    auto st = y->ReadState();
    ASSERT_TRUE(st);
    // Two different VFO frequencies alone must not be taken for split.
    EXPECT_FALSE(st->Split);
    EXPECT_EQ(st->FreqHz, 7'000'000);
  }
}

TEST(YaesuConnectTest, ReconnectKeepsWhatWasLearned) {
  YaesuLog log;
  FakeYaesu radio;
  radio.Set("FR", "0");
  auto y = Connected(radio);
  y->Disconnect();
  EXPECT_FALSE(y->YaesuState().Available);
  // With FR and ST gone, a driver that probed afresh would log that no split query answered. The
  // absence of that line shows that the second Connect relies on the findings of the first.
  radio.Forget("FR");
  radio.Forget("ST");
  ASSERT_TRUE(y->Connect());
  EXPECT_EQ(log.Count("neither ST; nor FT; answered"), 0);
  radio.radio().ClearRequests();
  // The answers come back changed, so the poll proves that it asks both queries again: FR "1" has
  // to turn up as VFO B.
  radio.Set("FR", "1");
  radio.Set("ST", "1");
  auto st = y->ReadState();
  ASSERT_TRUE(st);
  EXPECT_EQ(radio.radio().Count("FR;"), 1);
  EXPECT_EQ(radio.radio().Count("ST;"), 1);
  EXPECT_EQ(st->Vfo, "B");
}

TEST(YaesuConnectTest, Failures) {
  {
    // A port name of blanks counts as not configured and is refused before anything is opened.
    auto y = NewYaesu("  ", 38400, "", Yaesu::Clock::Real());
    EXPECT_EQ(y->Connect().error().text, "yaesu: no serial port configured");
  }
  {
    auto y = NewYaesu("/nonexistent/tty", 4800, "", Yaesu::Clock::Real());
    auto st = y->Connect();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text.starts_with("yaesu: open /nonexistent/tty @ 4800 baud: ")) << st.error().text;
  }
  {  // A radio that is switched off: every query times out.
    YaesuLog log;
    FakeYaesu radio;
    radio.Set("ID", "0761");
    // A missing ID alone does not cause this error, as the probe test shows, so FR, ST and FT are
    // muted too.
    for (const char* c : {"ID", "FR", "ST", "FT"}) radio.Mute(c);
    auto y = NewYaesu(radio.Path(), 38400, "", Yaesu::Clock::Real());
    auto st = y->Connect();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text,
              fmt::format("yaesu: {} opened but the rig is not answering — check that it is switched on", radio.Path()));
    EXPECT_EQ(log.Count("is it powered on, and is its CAT rate 38400?"), 1);
    EXPECT_TRUE(y->YaesuState().Available);  // left open; the next attempt closes it first
  }
}

// The blocks share one connected driver, so each also checks that the failure before it left the
// link usable. Every block replaces the fake's reply to "FA;".
TEST(YaesuExchangeTest, StrayFramesAndBadReplies) {
  FakeYaesu radio;
  auto y = Connected(radio);
  {
    YaesuLog log;
    // The wanted frame comes second. The driver has to skip the FB frame by its prefix and go on
    // reading within the same exchange.
    radio.radio().Answer("FA;", "FB007000000;FA014074000;");
    auto st = y->ReadState();
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->FreqHz, 14'074'000);
    EXPECT_EQ(log.Count("yaesu: discarding \"FB007000000;\" while waiting for FA (asked \"FA;\")"), 1);
  }
  {
    // No terminator ever comes, so the exchange has to end on the amount of data and not wait for
    // a ";".
    radio.radio().Answer("FA;", std::string(513, 'X'));
    auto st = y->ReadState();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "yaesu: no ';' in 513 bytes answering \"FA;\"");
  }
  {
    // The prefix is right, so the reply passes the stray-frame check and fails in the frequency
    // parser. The error quotes it for the log.
    radio.radio().Answer("FA;", "FAxyz;");
    EXPECT_EQ(y->ReadState().error().text, "yaesu: unparsable FA reply \"FAxyz;\"");
  }
  {
    radio.radio().Silence("FA;");
    EXPECT_EQ(y->ReadState().error().text, "yaesu: timeout answering \"FA;\"");
  }
  {  // Rejected for good: the retry gets the rejection too.
    radio.radio().Answer("FA;", "?;");
    auto st = y->ReadState();
    ASSERT_FALSE(st);
    EXPECT_TRUE(isYaesuUnsupported(st.error()));
  }
}

TEST(YaesuExchangeTest, RejectedSetIsAbsorbedByThePoll) {
  YaesuLog log;
  FakeYaesu radio;
  auto y = Connected(radio);
  radio.radio().Answer("FA014100000;", "?;");
  ASSERT_TRUE(y->SetFrequency(14'100'000));  // not confirmed: the "?;" waits in the input
  // Makes sure the radio has seen the set command, so that its "?;" belongs to the set and reaches
  // the driver during the poll that follows.
  ASSERT_TRUE(radio.radio().WaitFor("FA014100000;", 1, std::chrono::seconds(2)));
  auto st = y->ReadState();
  ASSERT_TRUE(st) << st.error().text;
  // The radio refused the set, so the retried poll gives the old frequency and not the requested
  // 14'100'000.
  EXPECT_EQ(st->FreqHz, 14'074'000);
  EXPECT_EQ(log.Count("yaesu: FA; got a stray rejection — retrying once"), 1);
}

// A radio (or line noise) answering nonsense: short, binary, oversized and
// misframed replies to everything. The driver must neither crash nor hang;
// every call returns within its deadlines.
TEST(YaesuExchangeTest, GarbledRadioNeitherCrashesNorWedges) {
  // A fixed seed makes the sequence of choices repeatable. The product wraps at 32 bits, which
  // unsigned arithmetic allows.
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1'103'515'245u + 12'345u; };
  // The binary piece gives its length, because its first byte is zero and would otherwise end the
  // string at once.
  const std::string pieces[] = {";", "?;", "FA;", "MD0;", "TX;", "TX", "RM5", "SM0", "KY", "1", "999999999999999999",
                                std::string("\x00\xff\xc3", 3), "\r\n", " ", "FA-1;", "GT0", "RL0x"};
  FakeYaesu radio;  // after what its handler uses, so it stops first
  auto y = Connected(radio);
  // Installed after Connected, so that probing sees sane answers and the nonsense starts with the
  // calls below.
  radio.radio().SetHandler([&](const std::string& frame) -> std::optional<std::string> {
    std::string reply;
    const int n = static_cast<int>(next() % 4);
    for (int i = 0; i < n; ++i) reply += pieces[next() % std::size(pieces)];
    // About one reply in fifty gets 700 bytes without a ";", enough to reach the oversized-reply
    // path.
    if (next() % 50 == 0) reply += std::string(700, 'Z');
    // Mostly a frame of the right command with nonsense in it, so the
    // parsers get to see the nonsense.
    if (next() % 4 != 0) reply += frame.substr(0, 2) + pieces[next() % std::size(pieces)] + ";";
    return reply;
  });
  // The calls run on their own thread so that the test can time them. Their results are dropped,
  // since errors are expected here. The future is declared after the driver and the radio, and its
  // destructor waits for the thread, so both outlive the calls.
  auto calls = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10; ++i) {
      (void)y->ReadState();
      (void)y->SetYaesuPower(50);
      if (i % 3 == 0) (void)y->SendCW("e");
    }
    (void)y->YaesuState();
  });
  // Every exchange is bounded by its deadline, so the calls end however
  // slow the machine; the ceiling only names a wedge before the run's own
  // time-out ends the test.
  EXPECT_EQ(calls.wait_for(std::chrono::minutes(5)), std::future_status::ready) << "a call wedged on the garbage";
}

TEST(YaesuPollTest, FrequenciesVFOAndSplit) {
  struct Case {
    const char* name;
    const char* splitCmd;
    const char* vfo;    // VS digit
    const char* digit;  // split command digit
    const char* fb;
    std::int64_t freq, rx;
    bool split;
    const char* want_vfo;
  };
  // FA stays at the fake's 14'074'000. FreqHz is the transmit frequency: with split on and VFO B
  // current, the rig receives on FB, 14'076'000, and transmits on FA, 14'074'000. Without split
  // FreqHz is the current VFO and RxFreqHz is 0. When FB equals FA or reads as zero, split is
  // reported as off even though the radio says on.
  const Case cases[] = {
      {"ST on, VFO B", "ST", "1", "1", "014076000", 14'074'000, 14'076'000, true, "B"},
      {"ST off, VFO B", "ST", "1", "0", "014076000", 14'076'000, 0, false, "B"},
      {"ST on, VFO A", "ST", "0", "1", "014076000", 14'076'000, 14'074'000, true, "A"},
      {"FT 1 on VFO A", "FT", "0", "1", "014076000", 14'076'000, 14'074'000, true, "A"},
      {"FT 0 on VFO A", "FT", "0", "0", "014076000", 14'074'000, 0, false, "A"},
      {"FT 0 on VFO B", "FT", "1", "0", "014076000", 14'074'000, 14'076'000, true, "B"},
      {"FT 1 on VFO B", "FT", "1", "1", "014076000", 14'076'000, 0, false, "B"},
      {"split with FB equal to FA", "ST", "0", "1", "014074000", 14'074'000, 0, false, "A"},
      {"split with FB unreadable", "ST", "0", "1", "000000000", 14'074'000, 0, false, "A"},
  };
  for (const auto& c : cases) {
    FakeYaesu radio;
    // ST is answered by default and would be chosen, so it has to go before the FT rows can test
    // the other command.
    if (std::string(c.splitCmd) == "FT") radio.Forget("ST");
    radio.Set(c.splitCmd, c.digit);
    radio.Set("VS", c.vfo);
    radio.Set("FB", c.fb);
    auto y = Connected(radio);
    auto st = y->ReadState();
    ASSERT_TRUE(st) << c.name << ": " << st.error().text;
    EXPECT_EQ(st->FreqHz, c.freq) << c.name;
    EXPECT_EQ(st->RxFreqHz, c.rx) << c.name;
    EXPECT_EQ(st->Split, c.split) << c.name;
    EXPECT_EQ(st->Vfo, c.want_vfo) << c.name;
    EXPECT_TRUE(st->Connected);
    EXPECT_EQ(st->Backend, "yaesu");
    auto panel = y->YaesuState();
    EXPECT_EQ(panel.Split, c.split) << c.name;
    EXPECT_EQ(panel.SplitTXHz, c.split ? c.freq : 0) << c.name;
  }
}

TEST(YaesuPollTest, ModeAndRawMode) {
  struct Case {
    const char* digital;
    const char* md;
    const char* mode;
    const char* raw;
  };
  // The radio's data characters do not tell which digital mode is in use, so the name given at
  // construction is reported, with FT8 when it is empty or blank. The raw name keeps the sideband,
  // so "8" and "C" both read as FT8 but differ as DATA-L and DATA-U.
  const Case cases[] = {
      {"FT4", "C", "FT4", "DATA-U"}, {"", "8", "FT8", "DATA-L"}, {"   ", "C", "FT8", "DATA-U"},
      {"", "E", "FM", ""},           {"", "3", "CW", "CW-U"},    {"", "7", "CW", "CW-L"},
      {"", "9", "RTTY", "RTTY-U"},   {"", "1", "LSB", "LSB"},
  };
  for (const auto& c : cases) {
    FakeYaesu radio;
    radio.Set("MD0", c.md);
    auto y = Connected(radio, Yaesu::Clock::Real(), c.digital);
    auto st = y->ReadState();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Mode, c.mode) << c.md;
    EXPECT_EQ(y->YaesuState().RawMode, c.raw) << c.md;
    EXPECT_EQ(y->YaesuState().Mode, c.mode) << c.md;
  }
  {  // A character the table lacks: no mode, the raw name stays.
    YaesuLog log;
    FakeYaesu radio;
    // One good poll first, so that there is a raw name that can stay when the next reply is
    // unknown.
    radio.Set("MD0", "3");
    auto y = Connected(radio);
    ASSERT_TRUE(y->ReadState());
    radio.Set("MD0", "Z");
    auto st = y->ReadState();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Mode, "");
    EXPECT_EQ(y->YaesuState().RawMode, "CW-U");
    EXPECT_EQ(log.Count("yaesu: unknown mode reply \"MD0Z;\""), 1);
  }
  {  // Missing MD, FB, VS and ST: the frequency still comes through.
    FakeYaesu radio;
    // FA is the one reading the poll cannot do without. The others fall back: no mode, and VFO A.
    for (const char* c : {"MD0", "FB", "VS", "ST"}) radio.Forget(c);
    auto y = Connected(radio);
    auto st = y->ReadState();
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->FreqHz, 14'074'000);
    EXPECT_EQ(st->Mode, "");
    EXPECT_EQ(st->Vfo, "A");
  }
}

TEST(YaesuSetTest, ModeFrames) {
  struct Case {
    const char* fa;    // nullptr: before any poll
    const char* vfo;
    const char* mode;
    const char* frame;
  };
  // The digit after "MD" is the VFO, 0 for A and 1 for B, and the last character is the mode. SSB
  // at 7'100'000 on VFO B therefore gives "MD11;". Before any poll the frequency is unknown, and
  // SSB becomes '2'.
  const Case cases[] = {
      {"007100000", "0", "SSB", "MD01;"}, {"014200000", "0", "SSB", "MD02;"}, {nullptr, "0", "SSB", "MD02;"},
      {"007074000", "0", "FT8", "MD08;"}, {"014074000", "0", "FT8", "MD0C;"}, {"007100000", "0", "cw", "MD03;"},
      {"007100000", "1", "SSB", "MD11;"},
  };
  for (const auto& c : cases) {
    FakeYaesu radio;
    radio.Set("VS", c.vfo);
    if (c.fa) {
      radio.Set("FA", c.fa);
      // Both VFOs get the same frequency, so the expected sideband does not depend on which one is
      // current.
      radio.Set("FB", c.fa);
    }
    auto y = Connected(radio);
    if (c.fa) {
      // SetMode works from the VFO and frequency of the last poll, so the poll has to come first.
      ASSERT_TRUE(y->ReadState());
    }
    radio.ClearLog();
    ASSERT_TRUE(y->SetMode(c.mode));
    ASSERT_TRUE(radio.radio().WaitFor(c.frame, 1, std::chrono::seconds(2))) << c.mode << " -> " << c.frame;
  }
  FakeYaesu radio;
  auto y = Connected(radio);
  EXPECT_EQ(y->SetMode(" ").error().text, "yaesu: no CAT mode for \" \"");
}

TEST(YaesuSetTest, FrequencyFramesAndRange) {
  FakeYaesu radio;
  auto y = Connected(radio);
  ASSERT_TRUE(y->SetFrequency(14'074'000));
  ASSERT_TRUE(radio.radio().WaitFor("FA014074000;", 1, std::chrono::seconds(2)));
  // Zero, a negative value and the first ten-digit value; 999'999'999 is the largest that fits
  // nine digits.
  for (std::int64_t hz : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1'000'000'000}}) {
    auto st = y->SetFrequency(hz);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, fmt::format("yaesu: frequency {} out of the 9-digit CAT range", hz));
  }
  // TX1 serves as a marker. Frames arrive in order, so once it is there, a frame sent for a
  // refused frequency would be in the list as well.
  ASSERT_TRUE(y->SetPTT(true));
  ASSERT_TRUE(radio.radio().WaitFor("TX1;", 1, std::chrono::seconds(2)));
  EXPECT_EQ(radio.Sets(), (std::vector<std::string>{"AI0;", "FA014074000;", "TX1;"}));  // nothing for the refused ones

  // After a poll that finds VFO B current, the same call has to write FB instead of FA.
  radio.Set("VS", "1");
  ASSERT_TRUE(y->ReadState());
  ASSERT_TRUE(y->SetFrequency(7'074'000));
  ASSERT_TRUE(radio.radio().WaitFor("FB007074000;", 1, std::chrono::seconds(2)));

  y->Disconnect();
  // The three calls run while the list is built, after Disconnect, and each has to report the lost
  // connection itself.
  for (const auto& st : {y->SetFrequency(7'000'000), y->SetMode("CW"), y->SetPTT(false)}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "yaesu: not connected");
  }
  EXPECT_EQ(y->ReadState().error().text, "yaesu: not connected");
}

}  // namespace
}  // namespace karvex::cat
