// A TCP connection used as a byte link, for the devices that speak their
// serial protocol over the network: a radio behind a serial bridge, or an
// accessory controller with a network port. The modem lines and buffer
// resets have nothing to act on and succeed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/serial/serial.h"

namespace karvex::platform {

struct TCPOptions {
  // Keep-alive probes after this much idle time (and between probes); 0 or
  // less leaves the system's setting.
  std::chrono::seconds keepAlive{0};
  // A write that cannot hand its bytes to the system within this time fails
  // (a peer that stopped reading); 0 or less waits without limit.
  std::chrono::milliseconds writeTimeout{0};
};

// JoinHostPort gives "host:port", with a host that holds a colon (an IPv6
// address) in square brackets.
std::string JoinHostPort(std::string_view host, int port);

// DialTCP connects to "host:port" ("[v6addr]:port" for IPv6 numbers) within
// `timeout`, name resolution included. The cause of a failure is returned
// bare ("dial tcp <addr>: i/o timeout", "dial tcp <addr>: Connection
// refused"); the caller adds its own prefix.
Result<std::unique_ptr<ByteLink>> DialTCP(const std::string& hostPort, std::chrono::milliseconds timeout,
                                          const TCPOptions& options = {});

}  // namespace karvex::platform
