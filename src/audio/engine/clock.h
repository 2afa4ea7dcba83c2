// Stop signals and the clock the audio loops sleep and wait on. The loops
// take their clock from the engine, so tests can run them on a clock of
// their own instead of waiting out real seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace karvex::audio {

// Signal is a one-shot event: raised once by its owner, never lowered.
// Loops test it without waiting; any thread may raise it.
class Signal {
 public:
  void Raise();
  bool Raised() const { return raised_.load(std::memory_order_acquire); }
  // WaitReal waits in real time until raised (true) or `d` has passed.
  bool WaitReal(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> raised_{false};
};

using SignalPtr = std::shared_ptr<Signal>;
inline SignalPtr NewSignal() { return std::make_shared<Signal>(); }

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
  // WaitFor waits until `s` is raised (true) or `d` has passed (false).
  virtual bool WaitFor(const Signal& s, std::chrono::nanoseconds d) = 0;
};

// RealClock: the steady clock and real sleeps.
std::shared_ptr<Clock> RealClock();

}  // namespace karvex::audio
