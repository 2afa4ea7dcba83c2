// The TCP links of the station's devices (amplifiers, antenna switches,
// tuners, motor controllers, rotators, a radio behind a serial bridge): one
// connection read and written by plain calls with deadlines, which another
// thread may shut down to wake a reader at once. The descriptor itself is
// closed only by the destructor, so whoever holds the stream last closes it
// and no thread reads a descriptor that was closed under it. A client that
// takes a serial port or a network port alike uses the stream through
// DialLink, as a platform::ByteLink.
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
#include "platform/serial/serial.h"

namespace karvex::devlink {

// JoinHostPort gives "host:port", with a host that holds a colon (an IPv6
// address) in square brackets.
std::string JoinHostPort(std::string_view host, int port);

// What a stream used as a byte link is dialed with.
struct LinkOptions {
  // Keep-alive probes after this much idle time (and between probes); 0 or
  // less leaves the system's setting.
  std::chrono::seconds keepAlive{0};
  // A write that cannot hand its bytes to the system within this time fails
  // (a peer that stopped reading); 0 or less waits without limit.
  std::chrono::milliseconds writeTimeout{0};
  // The errors of reads and writes name both ends ("<local>-><remote>"), as
  // those of a stream from Dial do, instead of the address as given.
  bool namesEndpoints = false;
  // A stop request ends the dial early, as it does Dial's.
  std::stop_token stop{};
};

class TcpStream {
 public:
  // Dial connects to host:port within `timeout`, name resolution included;
  // a stop request ends the attempt early. Failures read
  // "dial tcp <addr>: <cause>" (the time running out with code ETIMEDOUT).
  static Result<std::unique_ptr<TcpStream>> Dial(std::string_view host, int port, std::chrono::milliseconds timeout,
                                                 std::stop_token stop = {});
  // DialLink connects to "host:port" ("[v6addr]:port" for IPv6 numbers) as
  // Dial does and gives the stream as a byte link, for the devices that
  // speak their serial protocol over the network. Its failures name the
  // address as given ("read tcp <host:port>: EOF") unless the options ask
  // for both ends; its modem lines and buffer resets have nothing to act on
  // and succeed, but a line switch that is the whole point of the call
  // (SwitchDTR, SwitchRTS) fails "no modem lines on a network bridge";
  // Interrupt and Close shut the stream down.
  static Result<std::unique_ptr<platform::ByteLink>> DialLink(const std::string& hostPort,
                                                              std::chrono::milliseconds timeout,
                                                              const LinkOptions& options = {});
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // ReadSome waits at most `timeout` and gives what arrived, at most buf's
  // size: 0 bytes when the time ran out. The far end closing fails with
  // "read tcp <local>-><remote>: EOF"; a shut-down stream with
  // "use of closed network connection".
  Result<std::size_t> ReadSome(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout);
  // Write hands over every byte within `timeout` (0 or less: without limit)
  // or fails ("write tcp …: i/o timeout", code ETIMEDOUT).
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
  static Result<std::unique_ptr<TcpStream>> Connect(const std::string& host, const std::string& service,
                                                    const std::string& addr, std::chrono::milliseconds timeout,
                                                    std::stop_token stop);
  explicit TcpStream(std::unique_ptr<Impl> impl);
  void KeepAlive(std::chrono::seconds idle);

  std::unique_ptr<Impl> impl_;
  int fd_ = -1;
  std::string local_, remote_;
  // The peer as the errors of reads and writes name it.
  std::string where_;
  std::atomic<bool> shut_{false};
};

}  // namespace karvex::devlink
