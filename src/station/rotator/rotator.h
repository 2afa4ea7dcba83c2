// What the GS-232 and PstRotator clients share: how an azimuth is brought
// into 0..359, how a missing host or a port out of range is defaulted, and
// what a heading read gives.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace karvex::rotator {

constexpr int WrapAzimuth(int az) {
  int w = az % 360;
  return w < 0 ? w + 360 : w;
}

struct Address {
  std::string host;
  int port = 0;
};

// LocalDefaulted: an empty host is 127.0.0.1, a port outside 1..65535 is `fallback`.
inline Address LocalDefaulted(std::string host, int port, int fallback) {
  return Address{host.empty() ? "127.0.0.1" : std::move(host), port >= 1 && port <= 65535 ? port : fallback};
}

// HeadingReply: the azimuth, or why there is none, and the reply text,
// which comes also with a failure when the controller answered something.
struct HeadingReply {
  Result<int> azimuth;
  std::string reply;
};

}  // namespace karvex::rotator
