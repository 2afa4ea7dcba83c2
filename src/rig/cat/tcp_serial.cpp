/*
 * Opens the network replacement for a serial port by passing address and time limit to the TCP
 * stream's dialer.
 */
#include "rig/cat/tcp_serial.h"

#include "station/link/tcp_stream.h"

namespace karvex::cat {

Result<std::unique_ptr<platform::ByteLink>> DialTCPSerial(const std::string& hostPort,
                                                          std::chrono::milliseconds timeout) {
  return devlink::TcpStream::DialLink(hostPort, timeout);
}

}  // namespace karvex::cat
