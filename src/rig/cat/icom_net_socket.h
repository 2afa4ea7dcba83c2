// One UDP stream socket of the Icom network transport: bound to the local
// address of the route to the radio, connected to the radio's port.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <netinet/in.h>

#include "base/error.h"

namespace karvex::cat::icn {

// ResolveIPv4: host and port as an IPv4 UDP address ("[host]:port" in the
// error when the host holds a colon).
Result<sockaddr_in> ResolveIPv4(const std::string& host, std::uint16_t port);

class UdpStream {
 public:
  UdpStream() = default;
  ~UdpStream() { Close(); }
  UdpStream(UdpStream&& o) noexcept : fd_(std::exchange(o.fd_, -1)), id_(o.id_) {}
  UdpStream& operator=(UdpStream&& o) noexcept;
  UdpStream(const UdpStream&) = delete;
  UdpStream& operator=(const UdpStream&) = delete;

  // Open binds the route's local address with `localPort` (0: any free one)
  // and connects to `remote`.
  static Result<UdpStream> Open(const sockaddr_in& remote, std::uint16_t localPort);

  // Recv waits at most `wait` for one datagram; 0 for nothing, an error, or
  // a datagram shorter than a packet header.
  std::size_t Recv(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait) const;
  Status Send(std::span<const std::uint8_t> packet) const;
  void SetReceiveBuffer(int bytes) const;
  // The stream identifier of the socket's local address.
  std::uint32_t ID() const { return id_; }
  void Close();

 private:
  int fd_ = -1;
  std::uint32_t id_ = 0;
};

}  // namespace karvex::cat::icn
