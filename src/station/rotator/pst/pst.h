// Client of the PstRotator program, which drives the rotator itself. The
// program takes one small XML text per UDP datagram on its port (12000 by
// default) and answers a heading query on the port above it:
//
//   <PST><AZIMUTH>a</AZIMUTH></PST>                          turn
//   <PST><AZIMUTH>a</AZIMUTH><ELEVATION>e</ELEVATION></PST>  turn, with elevation
//   <PST><STOP>1</STOP></PST>   <PST><PARK>1</PARK></PST>    stop, park
//   <PST>AZ?</PST>                                           query: "AZ:<degrees>" back
//
// Every operation makes its own sockets and closes them; nothing is logged.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "station/rotator/rotator.h"

namespace karvex::pst {

inline constexpr int kDefaultPort = 12000;
inline constexpr std::size_t kMaxReplyBytes = 512;

struct Timeouts {
  std::chrono::milliseconds send{2000};
  std::chrono::milliseconds reply{1500};
};

using rotator::HeadingReply;

class Client {
 public:
  // New: an empty host is 127.0.0.1, a port outside 1..65535 is 12000.
  static Client New(std::string host, int port, Timeouts t = {});

  // GoTo turns to the azimuth wrapped into 0..359, with the elevation when
  // one is wanted and lies in 0..180.
  karvex::Status GoTo(int azimuth, bool withElevation, int elevation) const;
  karvex::Status Stop() const;
  karvex::Status Park() const;
  // Heading asks for the azimuth and waits for the answer on port + 1. The
  // answer is taken only from the program's host; datagrams from anywhere
  // else are dropped while the wait goes on.
  HeadingReply Heading() const;

  // send sends the text as one datagram, unchanged.
  karvex::Status send(std::string_view text) const;

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  Client() = default;
  Client(std::string host, int port, Timeouts t) : host_(std::move(host)), port_(port), t_(t) {}

  std::string host_;
  int port_ = kDefaultPort;
  Timeouts t_;
};

// parseAzimuth reads the first run of digits, wrapped into 0..359; false
// when there is none (or it is too long for a number).
bool parseAzimuth(std::string_view text, int& azimuth);

}  // namespace karvex::pst
