// A keyer clock for tests: virtual time that runs only when the keyer waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "audio/cw/winkeyer/keyer_clock.h"

namespace karvex::winkeyer::testing {

// VirtualKeyerClock runs free by default: a wait whose condition does not
// hold ends at once, the time jumping to its deadline, so a text is keyed
// in no real time and every line change is stamped at its ideal instant.
// Held, the keyer stays in its wait until the test moves the time on, so
// the test can act at a known point of the keying.
class VirtualKeyerClock final : public KeyerClock {
 public:
  explicit VirtualKeyerClock(bool running = true) : running_(running) {}

  TimePoint Now() override {
    std::lock_guard g(mu_);
    return now_;
  }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint until,
                 const std::function<bool()>& done) override {
    for (;;) {
      if (done()) return true;
      {
        std::lock_guard g(mu_);
        if (now_ >= until) return false;
        if (running_) {
          now_ = until;
          return false;
        }
        waiter_ = Waiter{until, lock.mutex(), &cv};
      }
      changed_.notify_all();
      // Woken by the keyer's own signals and by Hand's moves of the time.
      cv.wait(lock);
      std::lock_guard g(mu_);
      waiter_.reset();
    }
  }

  // AwaitWait waits (at most `limit` of real time) until the keyer is held
  // in a wait, and gives that wait's deadline.
  std::optional<TimePoint> AwaitWait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock g(mu_);
    if (!changed_.wait_for(g, limit, [&] { return waiter_.has_value(); })) return std::nullopt;
    return waiter_->until;
  }

  // AdvanceTo moves a held clock to `at` (never back).
  void AdvanceTo(TimePoint at) {
    move([&] {
      if (at > now_) now_ = at;
    });
  }
  void Advance(std::chrono::nanoseconds d) {
    move([&] { now_ += d; });
  }
  // Run lets the clock run free from now on.
  void Run() {
    move([&] { running_ = true; });
  }

 private:
  struct Waiter {
    TimePoint until;
    std::mutex* mu;
    std::condition_variable* cv;
  };

  // Changes the time (or the mode) and wakes the wait held meanwhile, which
  // waits on again if its deadline is still ahead.
  void move(const std::function<void()>& change) {
    std::optional<Waiter> held;
    {
      std::lock_guard g(mu_);
      change();
      held = std::exchange(waiter_, std::nullopt);
    }
    if (!held) return;
    // Taking the keyer's lock first makes sure the waiter either has not yet
    // looked at the time or already sleeps on its condition.
    { std::lock_guard keyer(*held->mu); }
    held->cv->notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  bool running_;
  std::optional<Waiter> waiter_;
};

}  // namespace karvex::winkeyer::testing
