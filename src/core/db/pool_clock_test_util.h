// For the package's tests: a pool clock that stands still until stepped, so
// a test can take a pool past its idle time-out at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>

#include "core/db/db.h"

namespace karvex::db::testing {

class StepClock final : public PoolClock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  bool SleepUntil(TimePoint until, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    auto at = sleepers_.insert(until);
    cv_.notify_all();
    const bool came = cv_.wait(lock, stop, [&] { return now_ >= until; });
    sleepers_.erase(at);
    cv_.notify_all();
    return came;
  }

  void Advance(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mu_);
      now_ += d;
    }
    cv_.notify_all();
  }

  // AwaitSleeperAfterNow waits (at most `limit` of real time) until a task
  // sleeps until a time later than the present one: the reaper has done
  // everything that was due and waits for what comes next.
  bool AwaitSleeperAfterNow(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return !sleepers_.empty() && *sleepers_.rbegin() > now_; });
  }

  bool HasSleeper() {
    std::lock_guard lock(mu_);
    return !sleepers_.empty();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  std::multiset<TimePoint> sleepers_;
};

}  // namespace karvex::db::testing
