// FlexRadio discovery: the datagrams radios broadcast to UDP 4992, and the
// list of radios heard. These tests bind the fixed port and run under a
// lock of their own.
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rig/cat/flex/flex.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;

std::optional<FlexRadio> Parse(const std::string& text) {
  return parseFlexDiscovery(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(FlexDiscovery, DatagramFields) {
  const std::string header("\x38\x52\x00\x2a\x00\x00\x08\x00", 8);
  auto r = Parse(header + "discovery_protocol_version=3.0.0.2 model=M1 serial=1234-5678 nickname=My Rig "
                          "callsign=W1AW ip=192.168.1.20 port=5000 status=Available inuse_ip=10.0.0.9");
  ASSERT_TRUE(r);
  EXPECT_EQ(nlohmann::json(*r), (nlohmann::json{{"ip", "192.168.1.20"}, {"port", 5000}, {"model", "M1"},
                                                {"nickname", "My"}, {"serial", "1234-5678"}, {"callsign", "W1AW"}}));
  // A key ending in ip= is not the ip key; port=0 or none gives 4992.
  r = Parse("inuse_ip=10.0.0.9 ip=192.168.1.21 port=0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->IP, "192.168.1.21");
  EXPECT_EQ(r->Port, 4992);
  r = Parse("model=M2\tnickname=Shack\r\nip=10.1.1.1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Model, "M2");
  EXPECT_EQ(r->Nickname, "Shack");
  EXPECT_EQ(r->Port, 4992);
  EXPECT_EQ(nlohmann::json(*r)["serial"], "");  // every member, also when empty
  EXPECT_FALSE(Parse("inuse_ip=10.0.0.9 model=M1"));
  EXPECT_FALSE(Parse("ip= model=M1"));
}

// The header of a radio's discovery packet: packet type 3 with class id,
// both time stamps, the maker's class; 28 bytes, the last as given.
std::string PacketHeader(char last) {
  std::string h("\x38\x52\x00\x2a\x00\x00\x08\x00\x00\x00\x1c\x2d\x53\x4c\xff\xff", 16);
  h += std::string("\x5e\x11\x22\x33\x00\x00\x00\x00\x00\x00\x00", 11);
  h += last;
  return h;
}

TEST(FlexDiscovery, AKeyRightAfterThePacketHeaderIsRead) {
  struct Case {
    std::string name;
    std::string datagram;
    std::optional<std::string> ip;  // nothing: not listed
    std::string model;
  };
  const std::vector<Case> cases = {
      {"model first, header ends in a zero byte", PacketHeader('\0') + "model=FLEX-6600 ip=10.0.0.5", "10.0.0.5",
       "FLEX-6600"},
      {"model first, header ends in a letter", PacketHeader('m') + "model=FLEX-6400 ip=10.0.0.6", "10.0.0.6",
       "FLEX-6400"},
      {"ip first", PacketHeader('p') + "ip=10.0.0.7 model=FLEX-8600", "10.0.0.7", "FLEX-8600"},
      {"a key inside the header is no key", PacketHeader('x') + "_ip=10.0.0.8 model=M", std::nullopt, ""},
      {"another maker's packet is read whole", std::string("\x38\x52\x00\x2a", 4) + "model=M3 ip=10.0.0.9",
       "10.0.0.9", ""},
      {"a word ending in a key is still no key", PacketHeader('\0') + "inuse_ip=10.0.0.1 ip=10.0.0.10", "10.0.0.10",
       ""},
      {"the header alone", PacketHeader('\0'), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.datagram);
    ASSERT_EQ(r.has_value(), c.ip.has_value()) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->IP, *c.ip) << c.name;
    EXPECT_EQ(r->Model, c.model) << c.name;
  }
}

// Sender plays radios on loopback addresses of their own.
void Send(const std::string& from, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(4992);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST(FlexDiscovery, EachRadioOnceTheFirstDetailsWin) {
  auto found = DiscoverFlex(300ms, [] {
    Send("127.0.0.140", "model=FLEX-6600 nickname=First ip=127.0.0.140");
    Send("127.0.0.140", "model=FLEX-6600 nickname=Second ip=127.0.0.140");
    Send("127.0.0.141", "model=FLEX-8600 ip=127.0.0.141 port=5000");
    Send("127.0.0.142", "model=FAKE ip=192.168.1.99");  // speaks for another address
    Send("127.0.0.143", "no address here");
  });
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_EQ(found->size(), 2u);
  std::map<std::string, FlexRadio> byIP;
  for (const auto& r : *found) byIP[r.IP] = r;
  EXPECT_EQ(byIP["127.0.0.140"].Nickname, "First");
  EXPECT_EQ(byIP["127.0.0.141"].Port, 5000);
  EXPECT_EQ(byIP["127.0.0.141"].Model, "FLEX-8600");
}

TEST(FlexDiscovery, ListensForTheGivenTimeAndHearingNothingIsAnEmptyList) {
  struct Case {
    std::chrono::milliseconds listen, want;
  };
  for (const Case& c : std::vector<Case>{{0ms, 2000ms}, {2500ms, 2500ms}}) {
    SCOPED_TRACE(c.listen.count());
    const auto start = std::chrono::steady_clock::now();
    auto listening = std::async(std::launch::async, [&] { return DiscoverFlex(c.listen); });
    // A loaded machine may return late; only a listen that never ends
    // outlasts this.
    ASSERT_EQ(listening.wait_for(c.want + 60s), std::future_status::ready) << "the listen went on past its time";
    const auto took = std::chrono::steady_clock::now() - start;
    auto found = listening.get();
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(nlohmann::json(*found).dump(), "[]");
    EXPECT_GE(took, c.want);
  }
}

}  // namespace
}  // namespace karvex::cat
