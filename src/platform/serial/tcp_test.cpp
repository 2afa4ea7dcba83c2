/*
 * Checks address formatting, and dialling against real sockets on the loopback. Listener opens a
 * port chosen by the system and each dial test aims at that port, so no outside host is needed.
 * The cases cover an IPv6 address, a write that stalls and a port whose listener has gone.
 */
#include "platform/serial/tcp.h"

#include <cerrno>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace karvex::platform {
namespace {

using namespace std::chrono_literals;

TEST(JoinHostPort, BracketsHostsThatHoldAColon) {
  EXPECT_EQ(JoinHostPort("192.168.1.20", 23), "192.168.1.20:23");
  EXPECT_EQ(JoinHostPort("ultrabeam.local", 4001), "ultrabeam.local:4001");
  EXPECT_EQ(JoinHostPort("::1", 23), "[::1]:23");
  EXPECT_EQ(JoinHostPort("fe80::1%eth0", 23), "[fe80::1%eth0]:23");
}

// A listener that accepts and never reads, on the loopback of one family.
struct Listener {
  int fd = -1;
  int port = 0;
  // On failure fd ends as -1 and port stays 0. Nothing here calls accept: the system completes
  // connections into the listen backlog.
  explicit Listener(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    // The port in ss is still zero here, so bind picks a free one and getsockname below reads it
    // back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 4) != 0) {
      if (fd >= 0) ::close(fd);
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(DialTCP, ReachesAnIPv6HostInBrackets) {
  Listener l(AF_INET6);
  if (l.fd < 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  auto link = DialTCP(JoinHostPort("::1", l.port), 2s, TCPOptions{.keepAlive = 15s});
  ASSERT_TRUE(link) << link.error().text;
}

// A peer that stops reading fills the buffers; the write then fails at its
// time-out, as a time-out, instead of blocking its caller for good.
TEST(DialTCP, AWriteToAPeerThatStopsReadingEndsAtItsTimeout) {
  Listener l(AF_INET);
  ASSERT_GE(l.fd, 0);
  auto link = DialTCP(JoinHostPort("127.0.0.1", l.port), 2s, TCPOptions{.writeTimeout = 200ms});
  ASSERT_TRUE(link) << link.error().text;
  std::vector<std::uint8_t> chunk(1 << 20, 0x55);
  Status st;
  // At most 256 writes of 1 MiB, 256 MiB in all, are tried; the loop ends at the first that fails.
  for (int i = 0; i < 256 && st; ++i) st = (*link)->Write(chunk);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ETIMEDOUT);
  EXPECT_NE(st.error().text.find("i/o timeout"), std::string::npos) << st.error().text;
}

TEST(DialTCP, ARefusedConnectionNamesTheAddress) {
  Listener l(AF_INET);
  int port = l.port;
  ::close(l.fd);
  // Keeps the destructor from closing the same number again, which could by then belong to another
  // descriptor.
  l.fd = -1;
  auto link = DialTCP(JoinHostPort("127.0.0.1", port), 2s);
  ASSERT_FALSE(link);
  // With position 0, rfind matches only at the start, so the reason after the address is left
  // open.
  EXPECT_EQ(link.error().text.rfind("dial tcp 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << link.error().text;
}

}  // namespace
}  // namespace karvex::platform
