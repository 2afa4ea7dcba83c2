// The FlexRadio meter stream: its start on each link, keep-alives, the
// VITA-49 datagrams and the scaling of their values.
#include <gtest/gtest.h>

#include "rig/cat/flex/flex_testing.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeFlex;
using testing::LinkedRadio;
using testing::LogCapture;
using testing::WaitUntil;

using Bytes = std::vector<std::uint8_t>;

// Appends the most significant byte first, the order parseVita reads.
void Word(Bytes& b, std::uint32_t w) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(w >> s));
}

// A datagram: header type and flags, the stream id for types 1 and 3, the
// class id when asked, the timestamps, then the pairs.
Bytes Vita(unsigned type, bool classID, unsigned classCode, bool tsi, bool tsf,
           const std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairs) {
  Bytes b;
  // Each timestamp field is two bits wide; setting its lowest bit is enough, as the parser only
  // asks whether the field is nonzero.
  Word(b, type << 28 | (classID ? 1u << 27 : 0) | (tsi ? 1u << 22 : 0) | (tsf ? 1u << 20 : 0));
  if (type == 1 || type == 3) Word(b, 0x12345678);
  if (classID) {
    Word(b, 0x00001C2D);
    // The parser takes the class code from the low 16 bits of this second word and skips the first
    // word.
    Word(b, 0x534C0000 | classCode);
  }
  if (tsi) Word(b, 1);
  if (tsf) {
    Word(b, 2);
    Word(b, 3);
  }
  for (auto [id, raw] : pairs) Word(b, static_cast<std::uint32_t>(id) << 16 | raw);
  return b;
}

// Built from the byte range, so zero bytes inside a datagram are kept.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(FlexMeters, DatagramLayouts) {
  struct Case {
    std::string name;
    Bytes datagram;
    std::map<int, double> values;
  };
  // 4 header, 4 stream id, 8 class id and 12 timestamp bytes make 28; two pairs bring it to 36.
  Bytes type3 = Vita(3, true, 0x8002, true, true, {{5, 10}, {6, 20}});
  Bytes thirty = Vita(3, true, 0x8002, true, true, {});
  // Two bytes past the 28-byte header are half a pair, which must not be stored.
  thirty.insert(thirty.end(), {0, 5});
  Bytes thirtyTwo = Vita(3, true, 0x8002, true, true, {{5, 7}});
  // The first byte sets the class id flag with type 0, so 12 bytes are needed and only 6 are
  // there.
  Bytes shortClass = {0x08, 0, 0, 0, 0, 0};
  const std::vector<Case> cases = {
      {"type 3 with timestamps", type3, {{5, 10}, {6, 20}}},
      {"type 0 without timestamps", Vita(0, true, 0x8002, false, false, {{9, 0xFF80}}), {{9, -128}}},
      {"no class id", Vita(3, false, 0, false, false, {{5, 1}}), {}},
      {"another class", Vita(3, true, 0x8003, false, false, {{5, 1}}), {}},
      {"30 bytes", thirty, {}},
      {"32 bytes", thirtyTwo, {{5, 7}}},
      {"too short for its class id", shortClass, {}},
      {"three bytes", {1, 2, 3}, {}},
  };
  // These sizes check the builder itself, so that the cases named by length really have that
  // length.
  EXPECT_EQ(type3.size(), 36u);
  EXPECT_EQ(thirty.size(), 30u);
  for (const Case& c : cases) {
    auto flex = NewFlex("127.0.0.110", 1, false);
    FlexProbe p{*flex};
    // A count above 3 keeps the parser from logging the datagram. Each case has a fresh,
    // unconnected object, so no values carry over.
    p.ParseVita(c.datagram, 10);
    EXPECT_EQ(p.MeterVal(), c.values) << c.name;
  }
}

TEST(FlexMeters, ValuesAreScaledByTheirUnit) {
  struct Case {
    std::int16_t raw;
    std::string unit;
    double want;
  };
  for (const Case& c : std::vector<Case>{{-128, "dBm", -1.0},
                                         {-128, "dbm", -1.0},
                                         {-128, "DBM", -1.0},
                                         {-128, "Volts", -0.5},
                                         {-128, "percent", -128},
                                         {32767, "dB", 255.9921875},
                                         {256, "SWR", 2},
                                         {512, "amps", 2},
                                         {64, "degC", 1},
                                         {640, "TEMPF", 10},
                                         {5, "", 5}}) {
    // Exact comparison holds because the divisors are powers of two: 32767 / 128 is exactly
    // 255.9921875.
    EXPECT_EQ(scaleMeter(c.raw, c.unit), c.want) << c.raw << " " << c.unit;
  }
  auto flex = NewFlex("127.0.0.110", 1, false);
  FlexProbe p{*flex};
  p.SetMeterUnit(1, "dBm");
  p.ParseVita(Vita(3, true, 0x8002, false, false, {{1, 0xFF80}, {2, 0xFF80}}), 10);
  EXPECT_EQ(p.MeterVal(), (std::map<int, double>{{1, -1.0}, {2, -128}}));  // 2 is not described
}

// Follows one stream through its start, keep-alives, incoming values, a foreign sender and the end
// of the link, then checks that a second link starts afresh.
TEST(FlexMeters, StreamStartsWithEachLinkAndKeepsThePathOpen) {
  LogCapture log;
  FakeFlex radio({.ip = "127.0.0.111"});
  auto flex = NewFlex("127.0.0.111", radio.Port(), false);
  // Set before Connect so that the first sleep already uses the short interval.
  flex->SetKeepaliveEvery(100ms);
  FlexProbe p{*flex};
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(radio.WaitText("sub meter all"));
  auto texts = radio.Texts();
  // Ten opening commands come first, so the meter stream's two sit at indexes 10 and 11.
  ASSERT_GE(texts.size(), 12u);
  ASSERT_TRUE(texts[10].starts_with("client udpport "));
  EXPECT_EQ(texts[11], "sub meter all");
  // The prefix "client udpport " is 15 characters long; the port follows it.
  const int port = std::stoi(texts[10].substr(15));
  EXPECT_EQ(log.Count(fmt::format("cat: Flex: meters UDP local=:{} punch→127.0.0.111:4991", port)), 1);
  ASSERT_TRUE(radio.WaitDatagrams(4));  // the punch and three keep-alives
  for (const auto& d : radio.Datagrams()) EXPECT_EQ(d, std::string(1, '\0'));

  // Values from the radio arrive; the first three datagrams are logged.
  for (std::uint16_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(radio.SendDatagram(Text(Vita(3, true, 0x8002, false, false, {{7, i}}))));
  }
  // The reader logs a datagram before storing its values, so once the fourth value shows, the log
  // lines counted below are written.
  ASSERT_TRUE(WaitUntil([&] { return p.MeterVal()[7] == 4; }));
  EXPECT_EQ(log.CountContaining("cat: Flex: UDP datagram #"), 3);
  // With no timestamps the pairs start at 4 + 4 + 8 = 16, and one pair makes 20 bytes.
  EXPECT_EQ(log.Count("cat: Flex: VITA #3 len=20 type=3 class=0x8002 off=16"), 1);
  EXPECT_EQ(log.CountContaining("cat: Flex: VITA #4"), 0);

  // Another sender is refused, and said so once.
  ASSERT_TRUE(radio.SendDatagramFrom("127.0.0.112", Text(Vita(3, true, 0x8002, false, false, {{7, 99}}))));
  ASSERT_TRUE(radio.SendDatagramFrom("127.0.0.112", Text(Vita(3, true, 0x8002, false, false, {{7, 98}}))));
  // Sent last, under an unused id, as a marker: the reader takes datagrams in turn, so when meter
  // 8 appears the two foreign ones have been dealt with.
  ASSERT_TRUE(radio.SendDatagram(Text(Vita(3, true, 0x8002, false, false, {{8, 1}}))));
  ASSERT_TRUE(WaitUntil([&] { return p.MeterVal().contains(8); }));
  EXPECT_EQ(p.MeterVal()[7], 4);
  EXPECT_EQ(log.CountContaining("refused: not the radio"), 1);

  // Disconnect ends both tasks; the next link has a stream of its own.
  flex->Disconnect();
  EXPECT_FALSE(p.MetersOpen());
  const auto seen = radio.Datagrams().size();
  // Longer than three keep-alive intervals, so a task that outlived Disconnect would show up as
  // further datagrams.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(radio.Datagrams().size(), seen);
  // Forgets the first link's commands, so the wait below cannot match its port announcement.
  radio.Clear();
  ASSERT_TRUE(flex->Connect());
  auto again = radio.WaitCommand([](const std::string& t) { return t.starts_with("client udpport "); });
  ASSERT_TRUE(again);
  EXPECT_NE(std::stoi(again->text.substr(15)), port);
  // startMeters resets the counter before it announces the port, so seeing the command is enough
  // to check it.
  EXPECT_EQ(p.VitaSeen(), 0);
  flex->Disconnect();
}

}  // namespace
}  // namespace karvex::cat
