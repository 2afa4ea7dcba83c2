// An Antenna Genius and a Tuner Genius on their fixed ports of a loopback
// address, for the tests of the station's devices and of the program: each
// answers the lines of its protocol from a small script and records what
// came in.
#pragma once

#include <string>

#include "station/link/line_server.h"

namespace karvex::station::testing {

// A Tuner Genius on its fixed port: every line gets the "R" reply of its
// own number; "status" a body naming the active channel.
struct FakeTuner {
  devlink::testing::LineServer server;
  explicit FakeTuner(const std::string& address);
  // Count: the lines received whose command (after the sequence number) is `cmd`.
  int Count(const std::string& cmd) const;
};

// An Antenna Genius on its fixed port, with two antennas and port B on 2.
struct FakeSwitch {
  devlink::testing::LineServer server;
  explicit FakeSwitch(const std::string& address);
  // WaitSelection waits for a received command, without its sequence number.
  bool WaitSelection(const std::string& cmd) const;
};

}  // namespace karvex::station::testing
