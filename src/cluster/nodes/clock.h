// The sessions' time. Every delay and deadline of a session (the connect
// time-out, read and write deadlines, the blind login, the pauses between
// initialisation commands, the reconnect back-off) goes through a Clock, so
// that the test clock can step over minutes of it at once.
#pragma once

#include <chrono>
#include <memory>

#include "base/stop_signal.h"

namespace karvex::cluster {

using karvex::StopSignal;

enum class FdWait { Ready, TimedOut, Failed };

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // SleepUntil waits until `until` or until `stop` closes; true when the
  // time came, false on the stop signal.
  virtual bool SleepUntil(TimePoint until, const StopSignal& stop) = 0;
  // WaitFd waits until the socket is ready for `events` (poll flags) or the
  // deadline passes. A shut-down socket counts as ready, so that closing a
  // connection ends the wait.
  virtual FdWait WaitFd(int fd, short events, TimePoint deadline) = 0;
};

// SystemClock is the real time.
std::shared_ptr<Clock> SystemClock();

}  // namespace karvex::cluster
