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

#include "rig/cat/catlog.h"
#include "rig/cat/manager.h"
#include "testsupport/log_lines.h"

namespace karvex::cat::testing {

// LogCapture routes the CAT log into memory for one scope.
class LogCapture : public karvex::testing::LogLines {
 public:
  LogCapture() {
    SetLogHook([this](std::string_view line) { Add(line); });
  }
  ~LogCapture() { SetLogHook(nullptr); }

  int Count(const std::string& line) const {
    auto all = Lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }
};

class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override {
    const auto t = std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns_.load()));
    ++reads_;
    return t;
  }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  // Reads counts the looks at the time: two more after an Advance show the
  // clock's user has seen the new time at least once.
  int Reads() const { return reads_.load(); }

 private:
  std::atomic<int> reads_{0};
  // 2026-03-01 12:00:00 UTC
  std::atomic<std::int64_t> ns_{1'772'366'400'000'000'000};
};

// WaitUntil polls `done` for at most `limit`.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace karvex::cat::testing
