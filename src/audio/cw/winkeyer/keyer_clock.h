// The serial keyer's time. Every element, gap, lead-in and tail is one wait
// on a KeyerClock, so that a test clock can key a text in no time and its
// timing be read back exactly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace karvex::winkeyer {

class KeyerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~KeyerClock() = default;
  virtual TimePoint Now() = 0;
  // WaitUntil waits on `cv`, `lock` held, until `until` or until `done`
  // holds, and answers done(). Whoever makes `done` true notifies `cv`.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint until,
                         const std::function<bool()>& done) = 0;
};

// SteadyKeyerClock is the real time: one-shot waits on the steady clock.
std::shared_ptr<KeyerClock> SteadyKeyerClock();

}  // namespace karvex::winkeyer
