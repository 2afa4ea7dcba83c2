#include "station/link/test_peer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvex::devlink::testing {

// The port is left at 0, so the system picks a free one and getsockname reads it back. As the
// socket listens from here on, a client can connect before Accept is called.
LoopbackPeer::LoopbackPeer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listenFd_, 8);
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
  CloseConn();
  StopListening();
}

// Setting -1 makes a second call, such as the destructor's, do nothing. A connection already
// accepted stays open.
void LoopbackPeer::StopListening() {
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

// Unread bytes go with the connection, so they cannot pass for bytes of the next one.
void LoopbackPeer::CloseConn() {
  if (conn_ >= 0) ::close(conn_);
  conn_ = -1;
  pending_.clear();
}

bool LoopbackPeer::Accept(std::chrono::milliseconds limit) {
  if (listenFd_ < 0) return false;
  pollfd p{listenFd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  int fd = ::accept(listenFd_, nullptr, nullptr);
  if (fd < 0) return false;
  // The old connection is dropped only once a new one is in hand; an Accept that fails leaves it
  // as it was.
  CloseConn();
  conn_ = fd;
  ++accepted_;
  return true;
}

// Does one wait and one recv of up to 4096 bytes. False covers a time-out, a closed connection and
// an error alike.
bool LoopbackPeer::fill(std::chrono::milliseconds limit) {
  if (conn_ < 0) return false;
  pollfd p{conn_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[4096];
  ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Looks in pending_ before the clock, so a line already there is given even with a limit of 0.
// From "a\nb" it returns "a" and keeps "b"; a '\r' stays in the line. On failure a partial line is
// kept.
std::optional<std::string> LoopbackPeer::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
}

// All or nothing: when fewer than n bytes come in time, those that came stay in pending_.
std::optional<std::vector<std::uint8_t>> LoopbackPeer::ReadBytes(std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pending_.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) return std::nullopt;
  }
  std::vector<std::uint8_t> out(pending_.begin(), pending_.begin() + static_cast<long>(n));
  pending_.erase(0, n);
  return out;
}

// A byte that breaks the quiet lands in pending_ and can still be read. A closed connection counts
// as quiet, and then the call returns before the span is over.
bool LoopbackPeer::Quiet(std::chrono::milliseconds span) {
  if (!pending_.empty()) return false;
  return !fill(span) && pending_.empty();
}

// True when there is no connection, or once recv reports the end or an error. Data that arrives
// before that is kept for later reads.
bool LoopbackPeer::WaitClosed(std::chrono::milliseconds limit) {
  if (conn_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{conn_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
    if (n <= 0) return true;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

// True only if a single send took all the bytes.
bool LoopbackPeer::Write(const std::string& bytes) {
  if (conn_ < 0) return false;
  return ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool LoopbackPeer::Write(const std::vector<std::uint8_t>& bytes) {
  return Write(std::string(bytes.begin(), bytes.end()));
}

// Raw mode stops the terminal from echoing bytes and translating line ends. The peer keeps slave_
// open itself, because on Linux reading the master fails while no slave is open. The master is
// non-blocking, which Write relies on to see EAGAIN.
PtyPeer::PtyPeer() {
  char name[256];
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  path_ = name;
}

PtyPeer::~PtyPeer() {
  Pull();
  if (slave_ >= 0) ::close(slave_);
}

// Closing the master hangs up the terminal for whoever has the slave side open.
void PtyPeer::Pull() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool PtyPeer::fill(std::chrono::milliseconds limit) {
  if (master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::vector<std::uint8_t>> PtyPeer::ReadBytes(std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pending_.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The result is ignored: unlike in LoopbackPeer, a failed fill does not end the read, only the
    // deadline does.
    fill(std::min(left, std::chrono::milliseconds(50)));
  }
  std::vector<std::uint8_t> out(pending_.begin(), pending_.begin() + static_cast<long>(n));
  pending_.erase(0, n);
  return out;
}

// The end character is part of the result, unlike in ReadLine: "AI;FA;" read until ';' gives "AI;"
// and leaves "FA;".
std::optional<std::string> PtyPeer::ReadUntil(char end, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto at = pending_.find(end);
    if (at != std::string::npos) {
      std::string got = pending_.substr(0, at + 1);
      pending_.erase(0, at + 1);
      return got;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    fill(std::min(left, std::chrono::milliseconds(50)));
  }
}

bool PtyPeer::Quiet(std::chrono::milliseconds span) {
  if (!pending_.empty()) return false;
  return !fill(span) && pending_.empty();
}

bool PtyPeer::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN) {
      // The terminal's buffer is full: wait up to 100 ms for room, then try the rest again. The
      // number of tries has no limit.
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace karvex::devlink::testing
