/*
 * Wraps one IPv4 UDP socket per stream, from name lookup to close. Open asks the kernel through
 * routeSource which local address leads to the radio, binds a fresh socket to it, connects it and
 * derives the stream identifier from what was really bound. The descriptor has a single owner:
 * moving hands it over and leaves -1 behind, on which Send fails, Recv gives 0 and Close does
 * nothing.
 */
#include "rig/cat/icom_net_socket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "rig/cat/icom_net_wire.h"

namespace karvex::cat::icn {

namespace {

std::string addrText(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(a.sin_port));
}

std::string sysError(int err) { return std::strerror(err); }

// routeSource: the local address the kernel would send from to reach
// `remote`, learnt from a throw-away connected socket.
Result<in_addr> routeSource(const sockaddr_in& remote) {
  // Connecting a UDP socket sends no packet; it makes the kernel choose the route, and getsockname
  // then shows the source address that goes with it.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failf("socket: {}", sysError(errno));
  sockaddr_in local{};
  socklen_t len = sizeof local;
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  if (rc == 0) rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return Failf("dial udp {}: {}", addrText(remote), sysError(err));
  return local.sin_addr;
}

}  // namespace

Result<sockaddr_in> ResolveIPv4(const std::string& host, std::uint16_t port) {
  const std::string shown =
      host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || found == nullptr) {
    return Failf("resolve udp4 {}: {}", shown, rc != 0 ? ::gai_strerror(rc) : "no address");
  }
  sockaddr_in out{};
  // The AF_INET hint makes the first result a sockaddr_in. It is copied out because freeaddrinfo
  // releases the list.
  std::memcpy(&out, found->ai_addr, sizeof out);
  ::freeaddrinfo(found);
  return out;
}

// The socket held so far is closed first; without the self-check, assigning a stream to itself
// would close its own descriptor.
UdpStream& UdpStream::operator=(UdpStream&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
    id_ = o.id_;
  }
  return *this;
}

Result<UdpStream> UdpStream::Open(const sockaddr_in& remote, std::uint16_t localPort) {
  auto source = routeSource(remote);
  if (!source) return std::unexpected(source.error());
  // On the error returns below, the destructor of `s` closes the socket.
  UdpStream s;
  s.fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s.fd_ < 0) return Failf("socket: {}", sysError(errno));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = *source;
  local.sin_port = htons(localPort);
  // Must come before connect, which would otherwise bind the socket to a port of the kernel's
  // choice.
  if (::bind(s.fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return Failf("listen udp {}: bind: {}", addrText(local), sysError(errno));
  }
  if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    return Failf("dial udp {}: {}", addrText(remote), sysError(errno));
  }
  // With localPort 0 the port is known to the kernel alone until getsockname reports it.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(s.fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  s.id_ = LocalID(reinterpret_cast<const sockaddr*>(&bound), len);
  return s;
}

std::size_t UdpStream::Recv(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait) const {
  if (fd_ < 0) return 0;
  pollfd p{fd_, POLLIN, 0};
  // poll does the waiting and recv does not block, so a datagram that vanishes in between cannot
  // hang the task. A negative `wait` would make poll block without limit.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
  ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  // The cast keeps the comparison signed: as an unsigned number, an error's -1 would pass for a
  // huge length.
  if (n < static_cast<ssize_t>(kHeaderLen)) return 0;
  return static_cast<std::size_t>(n);
}

Status UdpStream::Send(std::span<const std::uint8_t> packet) const {
  if (fd_ < 0) return Fail("use of closed network connection");
  // The socket is connected, so no address is given.
  if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) return Failf("write udp: {}", sysError(errno));
  return {};
}

void UdpStream::SetReceiveBuffer(int bytes) const {
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void UdpStream::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace karvex::cat::icn
