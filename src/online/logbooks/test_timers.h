// The test clock of the upload manager's tests.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "online/logbooks/timers.h"

namespace karvex::extsvc {

// A clock stepped by hand: posted tasks and due timers run on the test's
// thread, in the order they were queued, when the test asks.
class ManualTimers : public Timers {
 public:
  void Post(std::function<void()> f) override { After(std::chrono::nanoseconds(0), std::move(f)); }
  void After(std::chrono::nanoseconds d, std::function<void()> f) override {
    std::lock_guard lock(mu_);
    queue_.emplace(std::make_pair(now_ + d, seq_++), std::move(f));
  }
  void Shutdown() override {
    std::lock_guard lock(mu_);
    queue_.clear();
  }
  // Advance moves the clock by `d`, running everything due on the way.
  void Advance(std::chrono::nanoseconds d) {
    const auto until = now_ + d;
    while (true) {
      std::function<void()> f;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty() || queue_.begin()->first.first > until) break;
        now_ = std::max(now_, queue_.begin()->first.first);
        f = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
      }
      RunOne(f);
    }
    now_ = until;
  }
  // RunOne runs a task; one that leaves by throwing is dropped, as a task of
  // a process that died mid-way.
  static void RunOne(const std::function<void()>& f) {
    try {
      f();
    } catch (...) {
    }
  }
  std::size_t Waiting() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  std::mutex mu_;
  std::chrono::nanoseconds now_{0};
  std::uint64_t seq_ = 0;
  std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void()>> queue_;
};

}  // namespace karvex::extsvc
