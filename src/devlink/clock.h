// The time of the accessory clients. Every delay and deadline of a client
// (its poll period, the read deadline of a reply, a pause after a command,
// how long a commanded direction is held) goes through a Clock, so that a
// test clock can step over seconds of it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace karvex::devlink {

// StopSignal is closed once and stays closed; waiters wake at once.
class StopSignal {
 public:
  void Close();
  bool Closed() const;
  // WaitFor waits up to `d` of real time; true when the signal is closed.
  bool WaitFor(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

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
