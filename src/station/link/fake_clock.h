// A clock the tests of the accessory clients step by hand.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "station/link/clock.h"

namespace karvex::devlink::testing {

using namespace std::chrono_literals;

// FakeClock stands still until Advance or StepTo. It keeps the deadlines its
// tasks wait for, so a test can wait until a task is parked on a given
// deadline before stepping the time to it.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override { return TimePoint(std::chrono::nanoseconds(ns_.load())); }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

  bool SleepUntil(TimePoint until, const StopSignal& stop) override {
    {
      std::lock_guard lock(mu_);
      sleptOn_.insert(::gettid());
    }
    Mark sleeping(*this, sleepers_, until);
    BeginWait(until);
    bool came = true;
    while (Now() < until) {
      {
        std::lock_guard lock(mu_);
        ++looks_[until];
      }
      if (stop.WaitFor(1ms)) {
        came = false;
        break;
      }
    }
    EndWait(until);
    return came;
  }

  std::chrono::milliseconds Slice(TimePoint) override { return 2ms; }

  void BeginWait(TimePoint at) override {
    std::lock_guard lock(mu_);
    deadlines_.insert(at);
  }
  void EndWait(TimePoint at) override {
    std::lock_guard lock(mu_);
    if (auto it = deadlines_.find(at); it != deadlines_.end()) deadlines_.erase(it);
  }

  bool HasWaiter(TimePoint at) const {
    std::lock_guard lock(mu_);
    return deadlines_.contains(at);
  }
  // HasSleeper tells whether a task sleeps until `at` (a poll task between
  // two polls), as opposed to reading against that deadline.
  bool HasSleeper(TimePoint at) const {
    std::lock_guard lock(mu_);
    return sleepers_.contains(at);
  }

  // SleptOn: the threads (kernel ids) that ever slept on this clock, such as
  // a client's poll task.
  std::set<pid_t> SleptOn() const {
    std::lock_guard lock(mu_);
    return sleptOn_;
  }

  // SleepLooks counts the times a task sleeping until `at` found the time
  // short of it: two more after an Advance show it saw the new time and
  // slept on.
  int SleepLooks(TimePoint at) const {
    std::lock_guard lock(mu_);
    auto it = looks_.find(at);
    return it == looks_.end() ? 0 : it->second;
  }

  // StepTo waits (in real time, at most `limit`) until some task waits for
  // `at`, then sets the time to it. False when no task came to wait.
  bool StepTo(TimePoint at, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!HasWaiter(at)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    if (Now() < at) ns_.store(at.time_since_epoch().count());
    return true;
  }
  // StepBy is StepTo(Now() + d).
  bool StepBy(std::chrono::nanoseconds d, std::chrono::milliseconds limit = 20s) { return StepTo(Now() + d, limit); }

 private:
  struct Mark {
    FakeClock& c;
    std::multiset<TimePoint>& set;
    std::multiset<TimePoint>::iterator it;
    Mark(FakeClock& clock, std::multiset<TimePoint>& s, TimePoint at) : c(clock), set(s) {
      std::lock_guard lock(c.mu_);
      it = set.insert(at);
    }
    ~Mark() {
      std::lock_guard lock(c.mu_);
      set.erase(it);
    }
  };

  std::atomic<std::int64_t> ns_{1'000'000'000'000};
  mutable std::mutex mu_;
  std::multiset<TimePoint> deadlines_;
  std::multiset<TimePoint> sleepers_;
  std::map<TimePoint, int> looks_;
  std::set<pid_t> sleptOn_;
};

// NotingClock is the real time, noting each reading a client takes of it and
// each deadline it sleeps to. A test on the real clock then checks the delays
// the client asked for (a deadline that is a reading plus the delay) rather
// than timing them, which a busy machine stretches.
class NotingClock final : public Clock {
 public:
  TimePoint Now() override {
    const TimePoint t = real_->Now();
    std::lock_guard lock(mu_);
    readings_.insert(t);
    return t;
  }
  bool SleepUntil(TimePoint until, const StopSignal& stop) override {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(until);
    }
    return real_->SleepUntil(until, stop);
  }
  std::chrono::milliseconds Slice(TimePoint deadline) override { return real_->Slice(deadline); }
  void BeginWait(TimePoint at) override {
    {
      std::lock_guard lock(mu_);
      waits_.push_back(at);
    }
    real_->BeginWait(at);
  }
  void EndWait(TimePoint at) override { real_->EndWait(at); }

  // SleepsOf counts the sleeps that lasted `d` from a reading of the time.
  int SleepsOf(std::chrono::nanoseconds d) const { return countFrom(sleeps_, d); }
  // WaitsOf counts the waits (a read against its deadline) for `d` from a
  // reading of the time.
  int WaitsOf(std::chrono::nanoseconds d) const { return countFrom(waits_, d); }

 private:
  int countFrom(const std::vector<TimePoint>& deadlines, std::chrono::nanoseconds d) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (TimePoint at : deadlines) n += readings_.contains(at - d) ? 1 : 0;
    return n;
  }

  std::shared_ptr<Clock> real_ = SystemClock();
  mutable std::mutex mu_;
  std::set<TimePoint> readings_;
  std::vector<TimePoint> sleeps_;
  std::vector<TimePoint> waits_;
};

// PollSteps drives a client's poll task on a FakeClock: Tick runs one poll
// and returns once the task sleeps until the poll after it.
class PollSteps {
 public:
  // Made right after the client's Start, while the clock stands still.
  PollSteps(FakeClock& clock, std::chrono::nanoseconds period)
      : clock_(clock), period_(period), next_(clock.Now() + period) {}

  bool Tick() {
    if (!clock_.StepTo(next_)) return false;
    next_ += period_;
    return Parked();
  }
  // Late: a poll that ran long moved the next one to the first period
  // boundary after the present time (a read that waited out its deadline).
  bool Late() {
    while (next_ <= clock_.Now()) next_ += period_;
    return Parked();
  }
  // Jump moves the time on by `d` at once: the task wakes, polls once and
  // sleeps until the next period boundary after the new time.
  bool Jump(std::chrono::nanoseconds d) {
    clock_.Advance(d);
    return Late();
  }
  Clock::TimePoint Next() const { return next_; }
  // Until runs polls, at most `limit`, until `done` holds; whether it does.
  bool Until(const std::function<bool()>& done, int limit = 50) {
    for (int i = 0; i < limit && !done(); ++i) {
      if (!Tick()) return false;
    }
    return done();
  }

 private:
  bool Parked(std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!clock_.HasSleeper(next_)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  FakeClock& clock_;
  std::chrono::nanoseconds period_;
  Clock::TimePoint next_;
};

}  // namespace karvex::devlink::testing
