#include "station/link/tcp_stream.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "station/link/test_peer.h"

namespace karvex::devlink {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPeer;

// Sleeping tells whether the thread `tid` of this process is asleep in the
// kernel (state S of /proc): for a thread that does nothing else, blocked in
// its read.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which is in parentheses.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(JoinHostPort, BracketsHostsWithAColon) {
  EXPECT_EQ(JoinHostPort("amp.local", 9008), "amp.local:9008");
  EXPECT_EQ(JoinHostPort("::1", 9007), "[::1]:9007");
  EXPECT_EQ(JoinHostPort("192.168.1.20", 23), "192.168.1.20:23");
  EXPECT_EQ(JoinHostPort("ultrabeam.local", 4001), "ultrabeam.local:4001");
  EXPECT_EQ(JoinHostPort("::1", 23), "[::1]:23");
  EXPECT_EQ(JoinHostPort("fe80::1%eth0", 23), "[fe80::1%eth0]:23");
}

TEST(TcpStream, ReadsWritesAndTimesOut) {
  LoopbackPeer peer;
  auto s = TcpStream::Dial("127.0.0.1", peer.Port(), 5s);
  ASSERT_TRUE(s) << s.error().text;
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE((*s)->Write("C1|status\n", 3s));
  EXPECT_EQ(peer.ReadLine(), "C1|status");
  std::uint8_t buf[16];
  auto none = (*s)->ReadSome(buf, 50ms);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ((*s)->ReadTimeout().text.find("read tcp 127.0.0.1:"), 0u);
  peer.Write("hi");
  auto got = (*s)->ReadSome(buf, 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *got), "hi");
  peer.CloseConn();
  auto eof = (*s)->ReadSome(buf, 5s);
  ASSERT_FALSE(eof);
  EXPECT_NE(eof.error().text.find(": EOF"), std::string::npos);
}

TEST(TcpStream, ShutdownWakesAReaderOnAnotherThread) {
  LoopbackPeer peer;
  auto s = TcpStream::Dial("127.0.0.1", peer.Port(), 5s);
  ASSERT_TRUE(s);
  ASSERT_TRUE(peer.Accept());
  std::shared_ptr<TcpStream> stream = std::move(*s);
  // The shutdown comes once the reader waits in its read.
  const pid_t reader = gettid();
  std::jthread closer([stream, reader](std::stop_token stop) {
    while (!stop.stop_requested() && !Sleeping(reader)) std::this_thread::yield();
    stream->Shutdown();
  });
  std::uint8_t buf[4];
  // A read that met its deadline would answer 0 bytes, not an error.
  auto r = stream->ReadSome(buf, 20s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "use of closed network connection");
  EXPECT_TRUE(peer.WaitClosed());
}

TEST(TcpStream, DialFailuresNameTheAddress) {
  LoopbackPeer peer;
  int port = peer.Port();
  peer.StopListening();
  auto r = TcpStream::Dial("127.0.0.1", port, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.find(fmt::format("dial tcp 127.0.0.1:{}: ", port)), 0u) << r.error().text;
}

// An IPv6 loopback listener that never accepts; fd is -1 where the machine
// has no IPv6 loopback.
struct V6Listener {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  V6Listener() {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin6_port);
      return;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~V6Listener() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(DialLink, ReachesAnIPv6HostInBrackets) {
  V6Listener l;
  if (l.fd < 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  auto link = TcpStream::DialLink(JoinHostPort("::1", l.port), 2s, LinkOptions{.keepAlive = 15s});
  ASSERT_TRUE(link) << link.error().text;
}

// A peer that stops reading fills the buffers; the write then fails at its
// time-out, as a time-out, instead of blocking its caller for good.
TEST(DialLink, AWriteToAPeerThatStopsReadingEndsAtItsTimeout) {
  LoopbackPeer peer;  // never accepts, so never reads
  auto link = TcpStream::DialLink(JoinHostPort("127.0.0.1", peer.Port()), 2s, LinkOptions{.writeTimeout = 200ms});
  ASSERT_TRUE(link) << link.error().text;
  std::vector<std::uint8_t> chunk(1 << 20, 0x55);
  Status st;
  for (int i = 0; i < 256 && st; ++i) st = (*link)->Write(chunk);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ETIMEDOUT);
  EXPECT_NE(st.error().text.find("i/o timeout"), std::string::npos) << st.error().text;
}

TEST(DialLink, ARefusedConnectionNamesTheAddress) {
  LoopbackPeer peer;
  const int port = peer.Port();
  peer.StopListening();
  auto link = TcpStream::DialLink(JoinHostPort("127.0.0.1", port), 2s);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text.rfind("dial tcp 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << link.error().text;
  auto bare = TcpStream::DialLink("127.0.0.1", 2s);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().text, "address 127.0.0.1: missing port in address");
}

// The byte-link form names its peer as it was dialed, and a read without a
// time-out still ends when another thread interrupts it.
TEST(DialLink, ReadsNameTheDialedAddressAndEndOnInterrupt) {
  LoopbackPeer peer;
  const std::string addr = JoinHostPort("127.0.0.1", peer.Port());
  auto dialed = TcpStream::DialLink(addr, 5s);
  ASSERT_TRUE(dialed) << dialed.error().text;
  ASSERT_TRUE(peer.Accept());
  std::shared_ptr<platform::ByteLink> link = std::move(*dialed);
  ASSERT_TRUE(link->Write("AI;"));
  EXPECT_EQ(peer.ReadBytes(3), (std::vector<std::uint8_t>{'A', 'I', ';'}));

  std::uint8_t buf[4];
  link->SetReadTimeout(0ms);  // no limit: only the interrupt ends it
  const pid_t reader = gettid();
  std::jthread interrupter([link, reader](std::stop_token stop) {
    while (!stop.stop_requested() && !Sleeping(reader)) std::this_thread::yield();
    link->Interrupt();
  });
  auto r = link->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "use of closed network connection");
  interrupter.join();

  LoopbackPeer other;
  auto second = TcpStream::DialLink(JoinHostPort("127.0.0.1", other.Port()), 5s);
  ASSERT_TRUE(second) << second.error().text;
  ASSERT_TRUE(other.Accept());
  other.CloseConn();
  (*second)->SetReadTimeout(5s);
  auto eof = (*second)->Read(buf);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().text, fmt::format("read tcp 127.0.0.1:{}: EOF", other.Port()));
}

// A device that speaks its serial protocol over the network has no modem
// lines: setting them at opening is harmless, but a pulse that is the whole
// point of the call (a power-on) must not be taken as done.
TEST(DialLink, ModemLinesAreHarmlessToSetButCannotBeSwitched) {
  LoopbackPeer peer;
  auto dialed = TcpStream::DialLink(JoinHostPort("127.0.0.1", peer.Port()), 5s);
  ASSERT_TRUE(dialed) << dialed.error().text;
  auto& link = **dialed;
  struct Case {
    const char* call;
    std::function<Status()> run;
    const char* failure;  // nullptr: succeeds
  } cases[] = {
      {"SetDTR", [&] { return link.SetDTR(true); }, nullptr},
      {"SetRTS", [&] { return link.SetRTS(false); }, nullptr},
      {"ResetInputBuffer", [&] { return link.ResetInputBuffer(); }, nullptr},
      {"SwitchDTR", [&] { return link.SwitchDTR(true); }, "no modem lines on a network bridge"},
      {"SwitchRTS", [&] { return link.SwitchRTS(false); }, "no modem lines on a network bridge"},
  };
  for (const auto& c : cases) {
    auto st = c.run();
    if (c.failure == nullptr) {
      EXPECT_TRUE(st) << c.call << ": " << st.error().text;
    } else {
      ASSERT_FALSE(st) << c.call;
      EXPECT_EQ(st.error().text, c.failure) << c.call;
    }
  }
}

// A client that logs its link's failures the way it always did asks for
// both ends in them; a stop already requested ends the dial before it starts.
TEST(DialLink, OptionsNameBothEndsAndHonourAStop) {
  LoopbackPeer peer;
  const std::string addr = JoinHostPort("127.0.0.1", peer.Port());
  auto dialed = TcpStream::DialLink(addr, 5s, {.namesEndpoints = true});
  ASSERT_TRUE(dialed) << dialed.error().text;
  ASSERT_TRUE(peer.Accept());
  peer.CloseConn();
  (*dialed)->SetReadTimeout(5s);
  std::uint8_t buf[4];
  auto eof = (*dialed)->Read(buf);
  ASSERT_FALSE(eof);
  const std::string& text = eof.error().text;
  EXPECT_TRUE(text.starts_with("read tcp 127.0.0.1:")) << text;
  EXPECT_TRUE(text.ends_with(fmt::format("->{}: EOF", addr))) << text;

  std::stop_source stopped;
  stopped.request_stop();
  auto cancelled = TcpStream::DialLink(addr, 5s, {.stop = stopped.get_token()});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text, fmt::format("dial tcp {}: operation was canceled", addr));
}

}  // namespace
}  // namespace karvex::devlink
