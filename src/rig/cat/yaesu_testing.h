// Fixtures shared by the Yaesu driver's tests: the CAT log captured, a clock
// the test drives, and a driver connected to a fake radio.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig/cat/catlog.h"
#include "rig/cat/yaesu.h"
#include "testsupport/fake_yaesu.h"

namespace karvex::cat::testing {

// YaesuLog collects the CAT log lines written while it lives.
class YaesuLog {
 public:
  YaesuLog() {
    SetLogHook([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~YaesuLog() { SetLogHook(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Count gives how many lines contain `text`.
  int Count(std::string_view text) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// StepClock moves on only when the driver sleeps or the test advances it,
// and remembers every sleep.
class StepClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Yaesu::Clock Clock() {
    return Yaesu::Clock{[this] { return Now(); }, [this](std::chrono::milliseconds d) { Sleep(d); }};
  }
  TimePoint Now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Sleep(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    now_ += d;
  }
  void Advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> Sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  TimePoint now_{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Connected makes a driver on the fake radio and connects it.
inline std::unique_ptr<Yaesu> Connected(karvex::testing::FakeYaesu& radio,
                                        Yaesu::Clock clock = Yaesu::Clock::Real(),
                                        std::string_view digital = "") {
  auto y = NewYaesu(radio.Path(), 38400, digital, std::move(clock));
  auto st = y->Connect();
  EXPECT_TRUE(st) << st.error().text;
  return y;
}

}  // namespace karvex::cat::testing
