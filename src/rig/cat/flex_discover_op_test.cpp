// DiscoverFlexRadios as the page calls it: the radios' announcements sent
// by the test to 127.0.0.1:4992 while the operation listens, among garbage,
// oversized datagrams and a flood of forged senders. These tests bind the
// fixed port and run under the lock of every test on that port.
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rig/cat/cattest.h"
#include "rig/cat/service.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sockets bound to UDP port 4992 (hex 1380) on this machine.
int BoundTo4992() {
  std::ifstream f("/proc/net/udp");
  std::string line;
  int n = 0;
  while (std::getline(f, line)) n += line.find(":1380 ") != std::string::npos && line.find(":1380 ") < 20 ? 1 : 0;
  return n;
}

// A datagram from a loopback address of the test's choosing.
void Send(const std::string& from, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << from;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(4992);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

struct Page {
  Service service{Service::Context{}};
  bridge::OperationTable table;
  Page() { service.RegisterOperations(table); }
};

TEST(FlexDiscoverOperation, HearingNothingIsAnEmptyListAlsoBesideAnotherListener) {
  // Another program listening for the same announcements, with address reuse.
  int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  int one = 1;
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(4992);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  Page page;
  const int before = BoundTo4992();
  // The discovery listens beside the other program: its own socket is seen
  // bound while the call runs, and is gone once it returns.
  std::atomic<bool> done{false}, listened{false};
  std::jthread watcher([&] { listened = testing::WaitUntil([&] { return BoundTo4992() > before || done; }, 20s) && !done; });
  auto found = page.table.Call("DiscoverFlexRadios", json::array());
  done = true;
  watcher.join();
  const int after = BoundTo4992();
  ::close(other);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, json::array());
  EXPECT_TRUE(listened);
  EXPECT_EQ(after, before);
}

TEST(FlexDiscoverOperation, EachRadioOnceAmongGarbageAndAFlood) {
  Page page;
  const int before = BoundTo4992();
  std::atomic<bool> done{false};
  std::jthread radios([&] {
    if (!testing::WaitUntil([&] { return BoundTo4992() > before || done; }, 10s) || done) return;
    Send("127.0.0.160", "model=FLEX-6600 nickname=First serial=A1 callsign=W1AW ip=127.0.0.160 port=4993");
    Send("127.0.0.160", "model=FLEX-6600 nickname=Second ip=127.0.0.160 port=5000");
    Send("127.0.0.161", "model=<b>FLEX-8600</b> nickname=Sh\xff\xfe" "ck ip=127.0.0.161");
    Send("127.0.0.162", std::string(4096, '\0'));
    Send("127.0.0.163", std::string(2100, 'x') + " ip=127.0.0.163");  // past the 2048 bytes read
    Send("127.0.0.164", "\x01\x02\x80 ip=10.9.9.9 model=FORGED");
    // A flood: every sender speaks for itself, far more than a LAN holds,
    // and goes on until the discovery has answered: its listen ends on time
    // however long radios keep talking.
    while (!done) {
      for (int i = 0; i < 100; ++i) Send(fmt::format("127.0.1.{}", i), fmt::format("model=X ip=127.0.1.{}", i));
    }
  });
  auto call = std::async(std::launch::async, [&] { return page.table.Answer("DiscoverFlexRadios", json::array()); });
  const bool returned = call.wait_for(30s) == std::future_status::ready;
  done = true;
  radios.join();
  ASSERT_TRUE(returned) << "radios that kept talking held the discovery open";
  auto answer = call.get();
  ASSERT_TRUE(answer) << answer.error();
  const std::string text = std::move(*answer).Text();
  const json found = json::parse(text);  // valid UTF-8 whatever the radios sent

  ASSERT_TRUE(found.is_array());
  EXPECT_LE(found.size(), kMaxDiscovered);
  std::map<std::string, json> byIP;
  for (const auto& r : found) byIP[r["ip"]] = r;
  EXPECT_EQ(byIP.size(), found.size()) << "one record per address";
  EXPECT_EQ(byIP["127.0.0.160"], (json{{"ip", "127.0.0.160"}, {"port", 4993}, {"model", "FLEX-6600"},
                                       {"nickname", "First"}, {"serial", "A1"}, {"callsign", "W1AW"}}));
  EXPECT_EQ(byIP["127.0.0.161"]["port"], 4992);
  EXPECT_EQ(byIP["127.0.0.161"]["model"], "<b>FLEX-8600</b>");
  EXPECT_EQ(byIP["127.0.0.161"]["nickname"], "Sh\xEF\xBF\xBD\xEF\xBF\xBD" "ck");
  for (const char* absent : {"127.0.0.162", "127.0.0.163", "127.0.0.164", "10.9.9.9"}) {
    EXPECT_FALSE(byIP.contains(absent)) << absent;
  }
  EXPECT_EQ(found.size(), kMaxDiscovered) << "the flood fills the list to its bound";
}

}  // namespace
}  // namespace karvex::cat
