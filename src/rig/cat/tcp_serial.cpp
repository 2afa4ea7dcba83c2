#include "rig/cat/tcp_serial.h"

#include "platform/serial/tcp.h"

namespace karvex::cat {

Result<std::unique_ptr<platform::ByteLink>> DialTCPSerial(const std::string& hostPort,
                                                          std::chrono::milliseconds timeout) {
  return platform::DialTCP(hostPort, timeout);
}

}  // namespace karvex::cat
