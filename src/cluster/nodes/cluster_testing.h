// What the cluster tests share: a clock the test steps by hand, a capture of
// the package's log, and a recorder of the callbacks' output.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "cluster/nodes/clock.h"
#include "cluster/nodes/log.h"
#include "cluster/nodes/session.h"
#include "testsupport/log_lines.h"

namespace karvex::cluster::testing {

using namespace std::chrono_literals;

// FakeClock stands still until Advance. It keeps the deadlines its waiters
// wait for, so a test can wait until a task is parked on a given deadline
// before stepping the time past it.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override { return TimePoint(std::chrono::nanoseconds(ns_.load())); }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

  bool SleepUntil(TimePoint until, const StopSignal& stop) override {
    Waiting w(*this, until);
    while (Now() < until) {
      if (stop.WaitFor(1ms)) return false;
    }
    return true;
  }

  FdWait WaitFd(int fd, short events, TimePoint deadline) override {
    Waiting w(*this, deadline);
    for (;;) {
      if (Now() >= deadline) return FdWait::TimedOut;
      pollfd p{fd, events, 0};
      int n = ::poll(&p, 1, 1);
      if (n > 0) return FdWait::Ready;
      if (n < 0 && errno != EINTR) return FdWait::Failed;
    }
  }

  // HasWaiter tells whether some task waits for `at` (Now() + offset).
  bool HasWaiter(TimePoint at) const {
    std::lock_guard lock(mu_);
    return deadlines_.contains(at);
  }
  bool HasWaiterIn(std::chrono::nanoseconds offset) { return HasWaiter(Now() + offset); }
  // WaitersIn counts the tasks that wait for Now() + offset.
  int WaitersIn(std::chrono::nanoseconds offset) {
    auto at = Now() + offset;
    std::lock_guard lock(mu_);
    return static_cast<int>(deadlines_.count(at));
  }

 private:
  struct Waiting {
    FakeClock& c;
    std::multiset<TimePoint>::iterator it;
    Waiting(FakeClock& clock, TimePoint at) : c(clock) {
      std::lock_guard lock(c.mu_);
      it = c.deadlines_.insert(at);
    }
    ~Waiting() {
      std::lock_guard lock(c.mu_);
      c.deadlines_.erase(it);
    }
  };

  // 2026-03-01 12:00:00 UTC
  std::atomic<std::int64_t> ns_{1'772'366'400'000'000'000};
  mutable std::mutex mu_;
  std::multiset<TimePoint> deadlines_;
};

// WaitUntil polls `done` for at most `limit` of real time.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// LogCapture routes the package's log into memory for one scope.
class LogCapture : public karvex::testing::LogLines {
 public:
  LogCapture() {
    SetLogHook([this](std::string_view line) { Add(line); });
  }
  ~LogCapture() { SetLogHook(nullptr); }
};

// Recorder collects what the callbacks hand out.
class Recorder {
 public:
  Callbacks Hooks() {
    return Callbacks{
        [this](Spot s) {
          std::lock_guard lock(mu_);
          spots_.push_back(std::move(s));
        },
        [this](Line l) {
          std::lock_guard lock(mu_);
          lines_.push_back(std::move(l));
        },
        [this] { ++statusCalls_; },
    };
  }
  std::vector<Spot> Spots() const {
    std::lock_guard lock(mu_);
    return spots_;
  }
  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool HasLine(const std::string& text, bool sent = false) const {
    auto all = Lines();
    return std::any_of(all.begin(), all.end(), [&](const Line& l) { return l.Text == text && l.Sent == sent; });
  }
  bool AnyLineContains(const std::string& part) const {
    auto all = Lines();
    return std::any_of(all.begin(), all.end(), [&](const Line& l) { return l.Text.find(part) != l.Text.npos; });
  }
  int StatusCalls() const { return statusCalls_.load(); }

 private:
  mutable std::mutex mu_;
  std::vector<Spot> spots_;
  std::vector<Line> lines_;
  std::atomic<int> statusCalls_{0};
};

}  // namespace karvex::cluster::testing
