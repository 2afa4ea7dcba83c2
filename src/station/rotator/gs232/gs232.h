// Client of a rotator controller set to the GS-232A command set, on a serial
// port or a TCP control port (4001 by default):
//
//   M<aaa>\r  turn to azimuth aaa (three digits)     no reply
//   S\r       stop                                    no reply
//   C\r       report the heading                      "AZ=aaa" or "+0aaa", ended by CR or LF
//
// The client holds only its address. Every operation opens the link, makes
// one exchange and closes it; nothing is logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "station/rotator/rotator.h"

namespace karvex::gs232 {

inline constexpr int kDefaultPort = 4001;
inline constexpr int kDefaultBaud = 9600;
// A reply longer than this without its line end is no GS-232 reply.
inline constexpr std::size_t kMaxReplyBytes = 512;

// The waits of one exchange; tests shorten them.
struct Timeouts {
  std::chrono::milliseconds dial{3000};
  std::chrono::milliseconds io{2000};          // every read and write on a TCP link, from connecting
  std::chrono::milliseconds reply{2000};       // waiting for a reply, from writing the command
};

using rotator::HeadingReply;

class Client {
 public:
  // New: a TCP client; an empty host is 127.0.0.1, a port outside 1..65535 is 4001.
  static Client New(std::string host, int port, Timeouts t = {});
  // NewSerial: a client on a serial port; a baud rate of 0 or less is 9600.
  // Without a port name it is a TCP client with neither host nor port.
  static Client NewSerial(std::string portName, int baud, Timeouts t = {});

  // GoTo turns to the azimuth wrapped into 0..359 ("M270" for -90).
  karvex::Status GoTo(int azimuth) const;
  karvex::Status Stop() const;
  HeadingReply Heading() const;

  // roundTrip writes the command and its carriage return and, when a reply
  // is wanted, gives the reply line trimmed.
  Result<std::string> roundTrip(std::string_view command, bool wantReply) const;

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  Client() = default;
  Client(std::string host, int port, Timeouts t) : host_(std::move(host)), port_(port), t_(t) {}

  std::string host_;
  int port_ = 0;
  std::string serial_;
  int baud_ = 0;
  Timeouts t_;
};

// parseHeading finds the first "+0ddd" or "AZ=ddd" and gives ddd modulo 360.
Result<int> parseHeading(std::string_view reply);

}  // namespace karvex::gs232
