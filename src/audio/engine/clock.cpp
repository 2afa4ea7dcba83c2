/*
 * Builds the stop event on a flag and a condition variable, and a real-time clock whose timed wait
 * ends early once that event is raised.
 */
#include "audio/engine/clock.h"

#include <thread>

namespace karvex::audio {

void Signal::Raise() {
  {
    // Without the lock, a waiter could see the flag down, miss the notify and sleep its full time.
    std::lock_guard lock(mu_);
    raised_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool Signal::WaitReal(std::chrono::nanoseconds d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return Raised(); });
}

namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  bool WaitFor(const Signal& s, std::chrono::nanoseconds d) override { return s.WaitReal(d); }
};

}  // namespace

std::shared_ptr<Clock> RealClock() {
  static auto clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace karvex::audio
