// PstRotator played in tests: a UDP socket on 127.0.0.1 that takes the
// client's datagrams and answers a heading query on the port above it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace karvex::pst::testing {

using namespace std::chrono_literals;

inline int UdpSocket(const char* ip, int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline void SendFrom(int fd, int port, const std::string& text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// FakePst plays the program on 127.0.0.1 port P, with P + 1 free for the
// client's reply socket; the pair is picked among free ports.
class FakePst {
 public:
  FakePst() {
    for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
      int fd = UdpSocket("127.0.0.1", 0);
      int p = PortOf(fd);
      int probe = p < 65535 ? UdpSocket("127.0.0.1", p + 1) : -1;
      if (probe >= 0) {
        ::close(probe);
        fd_ = fd;
        port_ = p;
      } else {
        ::close(fd);
      }
    }
    if (fd_ < 0) std::abort();
  }
  ~FakePst() { ::close(fd_); }
  int Port() const { return port_; }

  std::optional<std::string> Receive(std::chrono::milliseconds limit = 20s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char buf[2048];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }
  // Reply answers on port + 1 from the program's own address.
  void Reply(const std::string& text) { SendFrom(fd_, port_ + 1, text); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace karvex::pst::testing
