// The time of the accessory clients. Every delay and deadline of a client
// (its poll period, the read deadline of a reply, a pause after a command,
// how long a commanded direction is held) goes through a Clock, so that a
// test clock can step over seconds of it at once.
#pragma once

#include <chrono>
#include <memory>

#include "base/stop_signal.h"

namespace karvex::devlink {

using karvex::StopSignal;

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // SleepUntil waits until `until` or until `stop` closes; true when the
  // time came, false on the stop signal.
  virtual bool SleepUntil(TimePoint until, const StopSignal& stop) = 0;
  // Slice tells how long one blocking read may wait in real time while its
  // caller waits for `deadline`; the caller looks at Now() after each.
  virtual std::chrono::milliseconds Slice(TimePoint deadline) = 0;
  // BeginWait and EndWait bracket a wait for `deadline` made of slices, so a
  // test clock can tell what its tasks wait for.
  virtual void BeginWait(TimePoint) {}
  virtual void EndWait(TimePoint) {}
};

// SystemClock is the real time.
std::shared_ptr<Clock> SystemClock();

}  // namespace karvex::devlink
