// For the tests of the links: the package's log lines captured, a free
// loopback port, a sender and a receiver of datagrams on the loopback
// address, and waiting for a condition.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/log_lines.h"
#include "interchange/udp/config.h"

namespace karvex::udp::testing {

class LogCapture : public karvex::testing::LogLines {
 public:
  LogCapture() {
    SetLogf([this](const std::string& line) { Add(line); });
  }
  ~LogCapture() { SetLogf(nullptr); }

  // Count: lines that begin with `prefix`.
  std::size_t Count(std::string_view prefix) {
    std::size_t n = 0;
    for (const std::string& l : Lines()) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }
  bool Has(std::string_view line) {
    auto all = Lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
};

// Eventually polls `ready` for up to 20 s.
inline bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline sockaddr_in Address(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// Socket is a UDP socket closed with its owner; bound to `ip`:`port` (0: any
// free port), with address reuse when asked.
class Socket {
 public:
  explicit Socket(const std::string& ip = "127.0.0.1", int port = 0, bool reuse = false) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (reuse) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at = Address(ip, port);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Bound() const { return bound_; }
  int fd() const { return fd_; }
  int Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  bool SendTo(const std::string& ip, int port, std::string_view payload) const {
    sockaddr_in to = Address(ip, port);
    return ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(payload.size());
  }
  bool SendTo(const std::string& ip, int port, const std::vector<std::uint8_t>& payload) const {
    return SendTo(ip, port, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  }
  // Receive: the next datagram within `wait`, or nothing.
  std::optional<std::string> Receive(std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// FreePort: a loopback UDP port nobody holds at the moment.
inline int FreePort() {
  Socket s;
  return s.Port();
}

}  // namespace karvex::udp::testing
