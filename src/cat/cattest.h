// Helpers of the rig-control tests: the CAT log caught in memory, a clock the
// test moves by hand, and a short wait for what another thread does.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cat/catlog.h"
#include "cat/manager.h"

namespace karvex::cat::testing {

// LogCapture routes the CAT log into memory for one scope.
class LogCapture {
 public:
  LogCapture() {
    SetLogHook([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { SetLogHook(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  int Count(const std::string& line) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  // CountContaining counts the lines that contain `part`.
  int CountContaining(const std::string& part) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override {
    return std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns_.load()));
  }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  // 2026-03-01 12:00:00 UTC
  std::atomic<std::int64_t> ns_{1'772'366'400'000'000'000};
};

// WaitUntil polls `done` for at most `limit`.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace karvex::cat::testing
