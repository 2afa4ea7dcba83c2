// TCP links of the station accessories (amplifiers, antenna switches, serial
// bridges): one connection read and written by plain calls with deadlines,
// which another thread may shut down to wake a reader at once. The descriptor
// itself is closed only by the destructor, so whoever holds the stream last
// closes it and no thread reads a descriptor that was closed under it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/serial/tcp.h"

namespace karvex::devlink {

// The accessory clients name their peers as the platform's TCP links do.
using platform::JoinHostPort;

class TcpStream {
 public:
  // Dial connects to host:port within `timeout`, name resolution included;
  // a stop request ends the attempt early. Failures read
  // "dial tcp <addr>: <cause>".
  static Result<std::unique_ptr<TcpStream>> Dial(std::string_view host, int port, std::chrono::milliseconds timeout,
                                                 std::stop_token stop = {});
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // ReadSome waits at most `timeout` and gives what arrived, at most buf's
  // size: 0 bytes when the time ran out. The far end closing fails with
  // "read tcp <local>-><remote>: EOF"; a shut-down stream with
  // "use of closed network connection".
  Result<std::size_t> ReadSome(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout);
  // Write hands over every byte within `timeout` or fails ("write tcp …: i/o timeout").
  Status Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);
  Status Write(std::string_view text, std::chrono::milliseconds timeout) {
    return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), timeout);
  }
  // Shutdown ends both directions; safe from any thread while another reads.
  void Shutdown();
  bool IsShutdown() const { return shut_.load(); }

  // The error a read deadline gives: "read tcp <local>-><remote>: i/o timeout".
  Error ReadTimeout() const;

  const std::string& LocalAddress() const { return local_; }
  const std::string& RemoteAddress() const { return remote_; }

 private:
  struct Impl;
  explicit TcpStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  int fd_ = -1;
  std::string local_, remote_;
  std::atomic<bool> shut_{false};
};

}  // namespace karvex::devlink
