/*
 * Checks the byte layouts and the lost-packet bookkeeping of the Icom network code without opening
 * a socket. Packets are built by the functions under test and read back at fixed offsets, so a
 * field that moves or changes byte order fails here. Replies are also cut short to show that the
 * parsers refuse them. The last test follows a lost packet from the gap that reveals it to the
 * request that asks for it again.
 */
#include "rig/cat/icom_net_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace karvex::cat::icn {
namespace {

// Reads four bytes, most significant first: 00 00 C3 52 gives 50002. Nothing checks the range, so
// at + 3 must lie inside b.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(IcomNetWire, CredentialEncodingWalksTheTableByPosition) {
  // 'u'+0, 's'+1, 'e'+2, 'r'+3 are indices 117, 116, 103, 117.
  auto user = EncodeCredential("user");
  // 'u' + 0 and 'r' + 3 both land on index 117, which is why 0x5C appears twice.
  EXPECT_EQ((std::array<std::uint8_t, 4>{user[0], user[1], user[2], user[3]}),
            (std::array<std::uint8_t, 4>{0x5C, 0x22, 0x55, 0x5C}));
  for (std::size_t i = 4; i < 16; ++i) EXPECT_EQ(user[i], 0) << i;

  // 'z' at position 10 is index 132, reduced to 37.
  auto z = EncodeCredential("aaaaaaaaaaz");
  EXPECT_EQ(z[10], kCredentialTable[37]);
  // The comparison above would still pass if entry 37 were zero, so the entry itself is checked
  // too.
  EXPECT_NE(z[10], 0);

  // Only the first 16 characters count.
  EXPECT_EQ(EncodeCredential("abcdefghijklmnopqrst"), EncodeCredential("abcdefghijklmnop"));
}

TEST(IcomNetWire, LocalIDFromTheSocketAddress) {
  struct Case {
    const char* ip;
    // The first two octets fill the high half and the port the low half: 10.1 is 0x0A01 and 50002
    // is 0xC352.
    std::uint32_t want;
  } cases[] = {{"127.0.0.1", 0x7F00C352}, {"10.1.2.3", 0x0A01C352}};
  for (const auto& c : cases) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(50002);
    inet_pton(AF_INET, c.ip, &a.sin_addr);
    EXPECT_EQ(LocalID(reinterpret_cast<sockaddr*>(&a), sizeof a), c.want) << c.ip;
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(50002);
  inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
  // A plain IPv6 address has no IPv4 octets, so 192.168 (0xC0A8) takes their place; a mapped
  // address, checked next, uses the IPv4 address inside it.
  EXPECT_EQ(LocalID(reinterpret_cast<sockaddr*>(&v6), sizeof v6), 0xC0A8C352u);
  inet_pton(AF_INET6, "::ffff:10.1.2.3", &v6.sin6_addr);
  EXPECT_EQ(LocalID(reinterpret_cast<sockaddr*>(&v6), sizeof v6), 0x0A01C352u);
}

TEST(IcomNetWire, LoginAndConnectionInformationLayout) {
  Bytes login = Login(0x01020304, 0x0A0B0C0D, "user", "abcdefghijklmnopqrst", "Karvex");
  ASSERT_EQ(login.size(), 128u);
  EXPECT_EQ(login[6], 1);
  EXPECT_EQ(login[18], 0x00);
  // High byte first, 0x0070 is 112: the 128 bytes less the 16-byte header.
  EXPECT_EQ(login[19], 0x70);
  EXPECT_EQ(login[26] | (login[27] << 8), 3191);
  EXPECT_EQ(login[64], 0x5C);
  auto pass = EncodeCredential("abcdefghijklmnop");
  // The 20-character password is cut to 16, so it fills bytes 80 to 95 and stops right before the
  // name.
  EXPECT_TRUE(std::equal(pass.begin(), pass.end(), login.begin() + 80));
  EXPECT_EQ(std::string(login.begin() + 96, login.begin() + 102), "Karvex");
  EXPECT_EQ(login[102], 0);

  std::array<std::uint8_t, 6> mac = {1, 2, 3, 4, 5, 6};
  for (bool audio : {false, true}) {
    Bytes ci = ConnInfo(1, 2, 0xCAFEBABE, "user", mac, audio, 50002, 50003);
    ASSERT_EQ(ci.size(), 144u);
    EXPECT_EQ(ci[6], 3);
    EXPECT_EQ(ci[39], 0x10);
    EXPECT_EQ(ci[40], 0x80);
    EXPECT_EQ(ci[42], 1);
    EXPECT_EQ(std::string(ci.begin() + 64, ci.begin() + 71), "IC-7610");
    EXPECT_EQ(ci[112], audio ? 1 : 0);
    EXPECT_EQ(be32(ci, 116), 16000u);
    EXPECT_EQ(be32(ci, 120), 8000u);
    EXPECT_EQ(be32(ci, 124), 50002u);
    EXPECT_EQ(be32(ci, 128), 50003u);
    EXPECT_EQ(be32(ci, 132), 100u);
  }

  Bytes renewal = Token(1, 2, kTokenRenew, 4, 4, 0xCAFEBABE);
  EXPECT_EQ(renewal.size(), 64u);
  EXPECT_EQ(renewal[21], 0x05);
  EXPECT_EQ(renewal[36], 0x07);
  EXPECT_EQ(renewal[37], 0x98);
  EXPECT_EQ(Token(1, 2, kTokenConfirm, 2, 2, 7)[36], 0);
}

TEST(IcomNetWire, RepliesAreRecognisedOnlyWhenComplete) {
  Bytes reply = Control(kData, 0, 9, 1);
  reply.resize(96);
  reply[0] = 96;
  reply[28] = 0x44;
  reply[48] = 0x01;
  auto r = ParseLoginReply(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, 0x44u);
  EXPECT_EQ(r->error, 1u);
  EXPECT_FALSE(ParseLoginReply(std::span(reply).first(51)));  // truncated
  EXPECT_FALSE(ParseHeader(std::span(reply).first(15)));

  Bytes civ = CIVData(1, 2, 5, 5, std::array<std::uint8_t, 1>{0xFD});
  EXPECT_EQ(CIVPayload(civ)->size(), 1u);
  EXPECT_FALSE(CIVPayload(std::span(civ).first(21)));
}

TEST(IcomNetWire, RxSequenceFindsAndGivesUpLostPackets) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> seqs;
    // What is still missing after all of seqs: 10 then 13 leaves 11 and 12, but 10 then 70 would
    // leave 59 numbers and so leaves none.
    std::vector<std::uint16_t> missing;
  } cases[] = {
      {"gap of two", {10, 13}, {11, 12}},
      {"gap filled late", {10, 13, 11}, {12}},
      {"jump over 50 gives up", {10, 70}, {}},
      {"late packet removes itself", {10, 70, 75, 72}, {71, 73, 74}},
      {"jump back only removes", {10, 70, 65}, {}},
      {"wraps at 16 bits", {65534, 1}, {65535, 0}},
      {"repeat changes nothing", {10, 10, 11}, {}},
  };
  for (const auto& c : cases) {
    RxSequence rx;
    for (auto s : c.seqs) rx.Track(s);
    std::vector<std::uint16_t> got;
    for (const auto& [s, n] : rx.Missing()) got.push_back(s);
    // Both lists are sorted because only the set counts; after a wrap, {65535, 0} becomes {0,
    // 65535}.
    std::sort(got.begin(), got.end());
    auto want = c.missing;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }

  RxSequence wide;
  wide.Track(10);
  wide.Track(60);  // a gap of 49 is still asked for
  EXPECT_EQ(wide.Missing().size(), 49u);

  RxSequence rx;
  rx.Track(10);
  rx.Track(13);
  EXPECT_EQ(rx.Due(), (std::vector<std::uint16_t>{11, 12}));
  rx.Track(11);
  // Each Due call counts as one request: 12 was asked for once above and three times here.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.Due(), (std::vector<std::uint16_t>{12}));
  EXPECT_TRUE(rx.Due().empty());  // asked four times: given up
  EXPECT_TRUE(rx.Missing().empty());

  Bytes many = RetransmitRequest(1, 2, std::vector<std::uint16_t>{11, 12});
  ASSERT_EQ(many.size(), 24u);
  // Each number goes out twice, low byte first, so two of them take 16 + 2 * 4 = 24 bytes.
  EXPECT_EQ((std::vector<std::uint8_t>(many.begin() + 16, many.end())),
            (std::vector<std::uint8_t>{11, 0, 11, 0, 12, 0, 12, 0}));
  Bytes one = RetransmitRequest(1, 2, std::vector<std::uint16_t>{12});
  EXPECT_EQ(one.size(), 16u);
  // A single number needs no list and travels in the header itself.
  EXPECT_EQ(one[6], 12);
}

}  // namespace
}  // namespace karvex::cat::icn
