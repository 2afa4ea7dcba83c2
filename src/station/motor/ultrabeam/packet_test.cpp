#include <gtest/gtest.h>

#include "station/motor/ultrabeam/fake_ultrabeam.h"
#include "station/motor/ultrabeam/ultrabeam.h"

namespace karvex::ultrabeam {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Frames worked out by hand from the protocol: the escaping of F5, F6 and FA
// in the data and in the checksum.
TEST(Packet, FramesRequestsAsTheControllerExpects) {
  struct Case {
    const char* what;
    std::uint8_t seq, code;
    Bytes data;
    Bytes want;
  } cases[] = {
      {"status query, sequence 0", 0, 1, {}, {0xF5, 0x00, 0x01, 0x58, 0xFA}},
      {"7157 kHz (low byte F5), direction 1", 6, 3, {0xF5, 0x1B, 0x01}, {0xF5, 0x06, 0x03, 0xF6, 0x75, 0x1B, 0x01, 0xB8, 0xFA}},
      {"data bytes F6 and FA", 0, 12, {0xF6, 0xFA}, {0xF5, 0x00, 0x0C, 0xF6, 0x76, 0xF6, 0x7A, 0x55, 0xFA}},
      // 55 -> (55^02)+1 = 58 -> (58^0A)+1 = 53 -> (53^A6)+1 = F6: the checksum itself is escaped.
      {"checksum F6", 2, 10, {0xA6}, {0xF5, 0x02, 0x0A, 0xA6, 0xF6, 0x76, 0xFA}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FramePacket(c.seq, c.code, c.data), c.want) << c.what;
    // The peer's own framing agrees, and the client reads its frames back.
    EXPECT_EQ(testing::FakeUltrabeam::Frame(c.seq, c.code, c.data), c.want) << c.what;
    auto back = parsePacket(c.want);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text;
    EXPECT_EQ(back->seq, c.seq);
    EXPECT_EQ(back->code, c.code);
    EXPECT_EQ(back->data, c.data) << c.what;
  }
}

TEST(Packet, RejectsBrokenFrames) {
  struct Case {
    Bytes frame;
    const char* want;
  } cases[] = {
      {{0xF5, 0xFA}, "packet too short"},
      {{0xF5, 0x00, 0x00, 0xFA}, "packet too short"},
      {{0xF4, 0x00, 0x00, 0x56, 0xFA}, "missing STX"},
      {{0xF5, 0x00, 0x00, 0x56, 0xFB}, "missing ETX"},
      {{0xF5, 0xF6, 0x75, 0xF6, 0x00, 0xFA}, "unquoted packet too short"},
      // 55 -> (55^05)+1 = 51 -> (51^00)+1 = 52
      {{0xF5, 0x05, 0x00, 0x12, 0xFA}, "checksum mismatch: got 12, expected 52"},
  };
  for (const auto& c : cases) {
    auto got = parsePacket(c.frame);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().text, c.want);
  }
}

TEST(Packet, DecodesTheStatusReply) {
  // firmware 3.2, operation 4, 28 450 kHz (0x6F22), band 7, direction byte
  // 0x21 (high nibble not the direction), off bit set, byte 8 ignored,
  // motors 2, 6 to 54 MHz, one byte more than needed.
  Bytes d{0x03, 0x02, 0x04, 0x22, 0x6F, 0x07, 0x21, 0x02, 0x99, 0x02, 6, 54, 0xEE};
  auto s = DecodeStatus(d);
  ASSERT_TRUE(s);
  EXPECT_EQ(ToJSON(*s).dump(),
            R"({"firmware_minor":3,"firmware_major":2,"current_operation":4,"frequency":28450,"band":7,)"
            R"("direction":1,"off_state":true,"motors_moving":2,"freq_min":6,"freq_max":54,)"
            R"("element_lengths":[],"progress_total":0,"progress_current":0,"connected":true})");
  d.resize(11);
  EXPECT_EQ(DecodeStatus(d).error().text, "status reply too short: 11 bytes");
}

TEST(Packet, StatusCarriesItsJSONNamesInOrder) {
  Status s;
  s.Frequency = 14200;
  s.ElementLengths = {1, 2};
  s.Connected = true;
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"firmware_minor":0,"firmware_major":0,"current_operation":0,"frequency":14200,"band":0,)"
            R"("direction":0,"off_state":false,"motors_moving":0,"freq_min":0,"freq_max":0,)"
            R"("element_lengths":[1,2],"progress_total":0,"progress_current":0,"connected":true})");
}

TEST(Packet, SequenceNumbersRoundAfter127) {
  Client c("127.0.0.1", 1);
  std::vector<int> seqs;
  for (int i = 0; i < 130; ++i) seqs.push_back(c.buildPacket(1, {})[1]);
  EXPECT_EQ(seqs[0], 0);
  EXPECT_EQ(seqs[127], 127);
  EXPECT_EQ(seqs[128], 0);
  EXPECT_EQ(seqs[129], 1);
}

}  // namespace
}  // namespace karvex::ultrabeam
