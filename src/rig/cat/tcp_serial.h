// A TCP connection to a serial-over-network bridge, used as if it were the
// radio's serial port: the bridge passes the radio's bytes through unchanged.
// The modem lines and buffer resets have nothing to act on and succeed.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/serial/serial.h"

namespace karvex::cat {

// DialTCPSerial connects to "host:port" ("[v6addr]:port" for IPv6 numbers)
// within `timeout`, name resolution included. The cause of a failure is
// returned bare; the driver adds its own prefix.
Result<std::unique_ptr<platform::ByteLink>> DialTCPSerial(const std::string& hostPort,
                                                          std::chrono::milliseconds timeout);

}  // namespace karvex::cat
