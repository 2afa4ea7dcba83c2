// What the links make of the bytes they receive, and the texts they send.
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interchange/udp/outbound.h"
#include "interchange/udp/text_links.h"
#include "interchange/udp/wsjt.h"
#include "interchange/udp/wsjt_testwire.h"

namespace karvex::udp {
namespace {

using ::testing::StartsWith;
using testwire::Writer;

// Gives a placeholder instead of failing on success, so a datagram that parses by mistake shows up
// as a readable mismatch in the comparison.
std::string parseError(const std::vector<std::uint8_t>& bytes) {
  auto r = ParseWSJT(bytes);
  return r ? "<no error>" : r.error().text;
}

// ---- WSJT-X. ----------------------------------------------------------------------

TEST(ParseWSJT, MalformedDatagramsAreErrorsThatSayWhatWasWrong) {
  // Twelve bytes, one more than the "11 bytes" case: long enough to pass the length check, with
  // nothing left for the id.
  Writer headerOnly;
  headerOnly.u32(kWSJTMagic).u32(2).u32(1);
  Writer badMagic;
  badMagic.u32(0x12345678).u32(2).u32(1).text("X");
  Writer shortText;  // the mode claims 10 bytes, 4 follow
  shortText.header(1).u64(14'074'000).u32(10).u32(0x41414141);
  // The status stops after the DX call, so the report is the first field with no bytes at all, and
  // the error names it.
  Writer noReport;
  noReport.header(1).u64(14'074'000).text("FT8").text("Q1ABC");
  Writer halfNumber;  // two of the dial frequency's eight bytes
  halfNumber.header(1).u8(0).u8(1);
  // The texts tell two kinds of cut apart: a text field with nothing left ends in "EOF" after its
  // name, while a number cut partway gives "unexpected EOF".
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"11 bytes", std::vector<std::uint8_t>(11, 0xAD), "packet too short"},
      {"header without id", headerOnly.bytes, "read id: EOF"},
      {"bad magic", badMagic.bytes, "bad magic 0x12345678"},
      {"short text", shortText.bytes, "short string: want 10 have 4"},
      {"no report", noReport.bytes, "read report: EOF"},
      {"half a number", halfNumber.bytes, "unexpected EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.bytes), c.error) << c.name;
}

// A valid message of a type the links do not use must come back as success with usable false,
// which keeps it apart from a damaged datagram.
TEST(ParseWSJT, OtherMessageTypesAreNotUsableAndNoError) {
  Writer heartbeat;
  heartbeat.header(0, "");
  // Three four-byte numbers plus the four-byte length of an empty id: 12 + 4 = 16. This also
  // checks that the test's own writer lays out the header as intended.
  ASSERT_EQ(heartbeat.bytes.size(), 16u);
  auto r = ParseWSJT(heartbeat.bytes);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->usable);
}

TEST(ParseWSJT, NullTextIsEmptyAndTakesOnlyItsLength) {
  // A length of 0xFFFFFFFF marks a null text. Taken as a real length it would fail as a short
  // string; here the reader uses up the four length bytes and leaves the 'A' for the next field.
  const std::vector<std::uint8_t> bytes{0xFF, 0xFF, 0xFF, 0xFF, 'A'};
  wireReader r(bytes);
  auto s = readQString(r);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(*s, "");
  EXPECT_EQ(r.Remaining(), 1u);
}

TEST(ParseWSJT, StatusDecodeAndLoggedADIF) {
  auto status = ParseWSJT(testwire::Status(14'074'000, "FT8", "Q1ABC", "FN42"));
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_TRUE(status->usable);
  EXPECT_FALSE(status->msg.IsDecode);
  EXPECT_EQ(status->msg.DialHz, 14'074'000);
  EXPECT_EQ(status->msg.Mode, "FT8");
  EXPECT_EQ(status->msg.DXCall, "Q1ABC");
  EXPECT_EQ(status->msg.DXGrid, "FN42");
  EXPECT_EQ(status->msg.ProgramID, "WSJT-X");

  // The caller's sign is not a field of its own in a decode: it is picked out of the message text,
  // here the word after "CQ DX".
  auto decode = ParseWSJT(testwire::Decode(-12, 1500, "~", "CQ DX Q1ABC FN42"));
  ASSERT_TRUE(decode) << decode.error().text;
  EXPECT_TRUE(decode->usable);
  EXPECT_TRUE(decode->msg.IsDecode);
  EXPECT_EQ(decode->msg.DecodeCall, "Q1ABC");
  EXPECT_TRUE(decode->msg.DecodeCQ);
  EXPECT_EQ(decode->msg.DecodeSNR, -12);
  EXPECT_EQ(decode->msg.DecodeDF, 1500);
  EXPECT_EQ(decode->msg.Mode, "~");

  // Free text without a call is well formed but names no sender, so it is unusable and not an
  // error.
  auto noSender = ParseWSJT(testwire::Decode(-3, 900, "~", "TNX 73 GL"));
  ASSERT_TRUE(noSender);
  EXPECT_FALSE(noSender->usable);

  // The ADIF text must arrive unchanged, with its header and line break, since the parser hands it
  // on whole.
  const std::string adif = "<ADIF_VER:5>3.1.0<EOH>\n<call:5>Q1ABC <eor>";
  auto logged = ParseWSJT(testwire::LoggedADIF(adif));
  ASSERT_TRUE(logged);
  EXPECT_TRUE(logged->usable);
  EXPECT_EQ(logged->msg.LoggedADIF, adif);
}

// In an exchange between two stations the sender is the second call: "Q9XYZ Q1ABC -15" gives
// Q1ABC. After CQ, a word that is no call, such as DX, is passed over. "CQ POTA" still counts as a
// CQ though no call is found, and lower case and extra spaces are normalised.
TEST(ParseWSJT, SenderOfDecodedMessages) {
  struct Case {
    std::string message, call;
    bool cq;
  } cases[] = {
      {"CQ Q1ABC FN42", "Q1ABC", true},  {"CQ DX Q1ABC FN42", "Q1ABC", true}, {"CQ Q1ABC", "Q1ABC", true},
      {"CQ", "", true},                  {"CQ POTA", "", true},             {"Q9XYZ Q1ABC -15", "Q1ABC", false},
      {"Q9XYZ Q1ABC RR73", "Q1ABC", false}, {"TNX 73 GL", "", false},     {"  cq  q1abc/p  ", "Q1ABC/P", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    auto [call, cq] = wsjtSender(c.message);
    EXPECT_EQ(call, c.call) << c.message;
    EXPECT_EQ(cq, c.cq) << c.message;
  }
}

// A call needs both letters and a digit, and may hold a slash but no hyphen. Three characters are
// enough (Q1A) and the 13-character word is refused. RR73 has the right shape but is refused as a
// sign-off, while the locator FN42 passes, so callers must tell locators apart by position. Lower
// case is refused: words have to be upper-cased first.
TEST(ParseWSJT, WordsThatLookLikeCalls) {
  struct Case {
    std::string word;
    bool call;
  } cases[] = {
      {"Q1ABC/P", true}, {"RR73", false},  {"AB", false},           {"Q1-ABC", false},
      {"ABCDEF", false}, {"FN42", true},   {"73", false},           {"RRR", false},
      {"Q1A", true},     {"123", false},   {"Q1ABCDEFGHIJK", false}, {"q1abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeCall(c.word), c.call) << c.word;
}

TEST(ParseWSJT, HostileBytesNeverCrashTheParser) {
  // Every cut of a real status, and random bytes behind a valid header.
  const auto status = testwire::Status(14'074'000, "FT8", "Q1ABC", "FN42");
  // The range takes in both ends: n = 0 gives an empty datagram and n = size the whole status.
  for (std::size_t n = 0; n <= status.size(); ++n) {
    (void)ParseWSJT(std::vector<std::uint8_t>(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  // The fixed seed makes the same byte sequences on every run, so a crash found here can be
  // repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    Writer w;
    // Types 1, 2 and 12 are the status, decode and logged ADIF messages of the WSJT-X protocol.
    // Staying with them sends the random bytes into the field readers instead of ending at a type
    // that is ignored. About a third of the rounds use 12.
    w.u32(kWSJTMagic).u32(2).u32(rng() % 3 == 0 ? 12 : 1 + rng() % 2);
    const std::size_t len = rng() % 64;
    for (std::size_t k = 0; k < len; ++k) w.u8(static_cast<std::uint8_t>(rng()));
    (void)ParseWSJT(w.bytes);
  }
}

// ---- N1MM. ------------------------------------------------------------------------

std::string contact(const std::string& children, const std::string& root = "contactinfo") {
  // The app element comes first in each document, so the tests also show that a child with no
  // place in the record is passed over.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + "><app>N1MM</app>" + children + "</" + root + ">";
}

TEST(ParseN1MM, ContactBecomesOneADIFRecord) {
  auto r = ParseN1MM(contact(
      "<call>q1abc</call><mode>USB</mode><rxfreq>1420000</rxfreq><timestamp>2024-03-01 12:34:56</timestamp>"
      "<snt>59</snt><band>14</band>"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->loggable);
  EXPECT_EQ(r->text,
            "<call:5>Q1ABC<qso_date:8>20240301<time_on:6>123456<band:3>20m<mode:3>SSB<freq:9>14.200000"
            "<rst_sent:2>59<eor>\n");

  // A contactreplace is turned into a record just like a contactinfo. The spaces around mycall are
  // removed before its length is counted, hence operator:5.
  auto replace = ParseN1MM(contact(
      "<call>Q1ABC</call><mode>FT8</mode><rxfreq>1407400</rxfreq><timestamp>2024-03-01 12:34:56</timestamp>"
      "<mycall> f4tst </mycall><contestname>CQ-WW</contestname><sntnr>12</sntnr><rcvnr>34</rcvnr>",
      "contactreplace"));
  ASSERT_TRUE(replace) << replace.error().text;
  EXPECT_EQ(replace->text,
            "<call:5>Q1ABC<qso_date:8>20240301<time_on:6>123456<band:3>20m<mode:3>FT8<freq:9>14.074000"
            "<operator:5>F4TST<contest_id:5>CQ-WW<stx:2>12<srx:2>34<eor>\n");
}

TEST(ParseN1MM, BandTagTimestampAndRequiredFields) {
  // The base has no frequency and no band, so each case below decides what the band can be found
  // from.
  const std::string base = "<call>Q1ABC</call><mode>CW</mode><timestamp>2024-03-01 12:34:56</timestamp>";
  // An empty rxfreq falls back to the band tag. The record then carries the band but no freq
  // field, as no exact frequency is known.
  auto tag14 = ParseN1MM(contact(base + "<rxfreq></rxfreq><band>14</band>"));
  ASSERT_TRUE(tag14);
  EXPECT_TRUE(tag14->loggable);
  EXPECT_THAT(tag14->text, ::testing::HasSubstr("<band:3>20m"));
  EXPECT_THAT(tag14->text, ::testing::Not(::testing::HasSubstr("<freq:")));

  // Each entry breaks one requirement: a band tag that matches no band, a T between date and time,
  // a blank call, no mode, a day that does not exist, and a frequency too large for the integer
  // with no band tag to fall back on. They are well-formed XML, so the result is a refusal and not
  // an error.
  const std::string notLoggable[] = {
      base + "<band>5</band>",
      "<call>Q1ABC</call><mode>CW</mode><timestamp>2024-03-01T12:34:56</timestamp><band>14</band>",
      "<call> </call><mode>CW</mode><timestamp>2024-03-01 12:34:56</timestamp><band>14</band>",
      "<call>Q1ABC</call><timestamp>2024-03-01 12:34:56</timestamp><band>14</band>",
      "<call>Q1ABC</call><mode>CW</mode><timestamp>2024-02-30 12:34:56</timestamp><band>14</band>",
      base + "<rxfreq>99999999999999999999</rxfreq>",
  };
  for (const std::string& children : notLoggable) {
    auto r = ParseN1MM(contact(children));
    ASSERT_TRUE(r) << children << ": " << r.error().text;
    EXPECT_FALSE(r->loggable) << children;
  }
}

TEST(ParseN1MM, OtherMessagesAreIgnoredAndBrokenContactsAreErrors) {
  // Root names are compared with case, so "ContactInfo" is not a contact. A contactdelete is
  // passed over too: it leads to no record.
  for (const char* root : {"RadioInfo", "contactdelete", "ContactInfo"}) {
    auto r = ParseN1MM(contact("<call>Q1ABC</call>", root));
    ASSERT_TRUE(r) << root << ": " << r.error().text;
    EXPECT_FALSE(r->loggable) << root;
  }
  // The closing tag does not match the open call element. As the root is already known to be a
  // contact, this is an error and not an ignored message.
  auto unclosed = ParseN1MM("<contactinfo><call>Q1ABC</contactinfo>");
  ASSERT_FALSE(unclosed);
  EXPECT_THAT(unclosed.error().text, StartsWith("n1mm: decode contactinfo: "));
  // Input that ends before any element starts, including a declaration followed only by a comment,
  // is an error of its own.
  for (const char* empty : {"", "   ", "<?xml version=\"1.0\"?><!-- nothing -->"}) {
    auto r = ParseN1MM(empty);
    ASSERT_FALSE(r) << empty;
    EXPECT_EQ(r.error().text, "n1mm: no element: EOF");
  }
  // Bytes of another code page, and garbage, end in an error or a refusal.
  for (const std::string& junk : {std::string("<contactinfo>\xff\xfe<call>\x80</call>"), std::string("<<<>>>\0\0", 8),
                                 std::string("<contactinfo><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"),
                                 "<contactinfo>" + [] {
                                   // Twenty thousand open elements that are never closed: a parser
                                   // that calls itself for each level without a limit could run
                                   // out of stack here.
                                   std::string deep;
                                   for (int i = 0; i < 20000; ++i) deep += "<a>";
                                   return deep;
                                 }()}) {
    auto r = ParseN1MM(junk);
    EXPECT_TRUE(!r || !r->loggable);
  }
}

// The tag is the band's name in megahertz, with outer spaces dropped: " 50 " gives 6m. Text,
// signs, exponents and numbers too large to hold give an empty band.
TEST(Bands, TagsAndFrequencies) {
  struct Case {
    std::string tag, band;
  } tags[] = {{"1.8", "160m"}, {"2", ""},   {"14", "20m"}, {" 50 ", "6m"}, {"5", ""},  {"10", ""},
              {"18", ""},      {"24", ""},  {"", ""},      {"abc", ""},    {"-14", ""}, {"1e1", ""},
              {"430", "70cm"}, {"1296", "23cm"}, {"99999999999999999999", ""}};
  for (const Case& c : tags) EXPECT_EQ(bandFromMHzTag(c.tag), c.band) << c.tag;

  // Band edges belong to the band: 2,000,000 Hz is still 160m and one hertz more is in none. Zero
  // and negative frequencies have no band.
  struct HzCase {
    std::int64_t hz;
    std::string band;
  } freqs[] = {{1'800'000, "160m"},     {2'000'000, "160m"}, {2'000'001, ""},     {14'350'000, "20m"},
               {222'000'000, "1.25m"}, {1'300'000'000, "23cm"}, {0, ""},         {-7'000'000, ""}};
  for (const HzCase& c : freqs) EXPECT_EQ(bandFromHz(c.hz), c.band) << c.hz;
}

// ---- ADIF datagrams and call requests. ---------------------------------------------

TEST(ADIFDatagram, NeedsACallAndAnEndOfRecord) {
  // Field names match in any case, and a header before the record is allowed. The call and the end
  // of record must both be there.
  EXPECT_TRUE(adifPayload("<CALL:5>Q1ABC<EOR>"));
  EXPECT_TRUE(adifPayload("<adif_ver:5>3.1.0<eoh><call:5>Q1ABC<band:3>20m<eor>"));
  EXPECT_FALSE(adifPayload("<call:5>Q1ABC"));
  EXPECT_FALSE(adifPayload("<band:3>20m<eor>"));
  EXPECT_FALSE(adifPayload(""));
}

// Frequencies are in megahertz and become hertz: 14.074 gives 14,074,000, and 1.0006 must come out
// as exactly 1,000,600. Zero or an oversized number means no tuning, while the call is still
// taken. With several calls in the text the last one wins, so "Q9XYZ  q1abc" gives Q1ABC. FT8
// mixes letters and a digit as a call does, but as the mode's value it is not taken for one.
TEST(CallRequest, CallFrequencyAndMode) {
  struct Case {
    std::string text, call;
    std::int64_t hz;
    std::string mode;
  } cases[] = {
      {"Q1ABC", "Q1ABC", 0, ""},
      {"<FREQ>14.074<MODE>FT8 q1abc", "Q1ABC", 14'074'000, "FT8"},
      {"<freq> 7.0745 <mode> usb Q1ABC", "Q1ABC", 7'074'500, "USB"},
      {"<CALL>Q1ABC</CALL>", "Q1ABC", 0, ""},
      {"<FREQ>7.1", "", 0, ""},
      {"<FREQ>0 Q1ABC", "Q1ABC", 0, ""},
      {"<FREQ>1.0006 Q1ABC", "Q1ABC", 1'000'600, ""},
      {"<FREQ>99999999999999999999 Q1ABC", "Q1ABC", 0, ""},
      {"hello <b>there Q9XYZ  q1abc \n", "Q1ABC", 0, ""},
      {"<FREQ>14.074<MODE>FT8</MODE>", "", 0, ""},
      {"", "", 0, ""},
  };
  for (const Case& c : cases) {
    CallRequest r = parseCallRequest(c.text);
    EXPECT_EQ(r.Call, c.call) << c.text;
    // Without a call the other fields are left unchecked: the 0 in the "<FREQ>7.1" row says
    // nothing about the frequency parsed there.
    if (!c.call.empty()) {
      EXPECT_EQ(r.TuneFreqHz, c.hz) << c.text;
      EXPECT_EQ(r.TuneMode, c.mode) << c.text;
    }
  }
}

// ---- What the outbound links send. -----------------------------------------------

TEST(Outbound, RotatorFrequencyAndRadioInfo) {
  EXPECT_EQ(BuildPstFreq(7'074'000), "<PST><FREQUENCY>707400</FREQUENCY></PST>");
  // 14,074,005 / 10 is 1,407,400.5; the half is cut off, not rounded up.
  EXPECT_EQ(BuildPstFreq(14'074'005), "<PST><FREQUENCY>1407400</FREQUENCY></PST>");
  EXPECT_EQ(BuildN1MMRadioInfo("F4TST", 14'195'000, 14'200'000, "USB", "F4TST"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><RadioInfo><StationName>F4TST</StationName>"
            "<RadioNr>1</RadioNr><Freq>1419500</Freq><TXFreq>1420000</TXFreq><Mode>USB</Mode>"
            "<OpCall>F4TST</OpCall><IsRunning>True</IsRunning><FocusEntry>0</FocusEntry><Antenna>0</Antenna>"
            "<Rotors></Rotors><FocusRadioNr>1</FocusRadioNr><IsStereo>False</IsStereo>"
            "<ActiveRadioNr>1</ActiveRadioNr></RadioInfo>");
  // Covers the fallbacks together: no station name, a transmit frequency of 0 that repeats the
  // receive one, an empty operator that keeps its element, and a mode that needs escaping.
  const std::string anonymous = BuildN1MMRadioInfo("", 7'074'000, 0, "R&D", "");
  EXPECT_THAT(anonymous, ::testing::HasSubstr("<StationName>KARVEX</StationName>"));
  EXPECT_THAT(anonymous, ::testing::HasSubstr("<OpCall></OpCall>"));
  EXPECT_THAT(anonymous, ::testing::HasSubstr("<Freq>707400</Freq><TXFreq>707400</TXFreq><Mode>R&amp;D</Mode>"));
  EXPECT_EQ(xmlEsc("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
}

}  // namespace
}  // namespace karvex::udp
