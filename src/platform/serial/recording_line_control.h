// A line control for tests and benchmarks of keying code: it switches no
// real line but records every change asked of it, stamped with the steady
// clock or the keyer's own, so the timing of a keyer can be read back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial/line_control.h"

namespace karvex::platform::testing {

struct LineChange {
  std::string line;  // "DTR" or "RTS"
  bool on;
  std::chrono::steady_clock::time_point at;
};

// LineRecord outlives the control it is handed to (the keyer owns and
// closes that), so the test can read it after the keyer has gone.
class LineRecord {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  LineRecord() = default;
  // Stamps the changes with `now`: the time of a test clock the keyer runs on.
  explicit LineRecord(std::function<TimePoint()> now) : now_(std::move(now)) {}

  std::vector<LineChange> Changes() const {
    std::lock_guard lock(mu_);
    return changes_;
  }
  // Level of a line after the last change (false when never set).
  bool Level(const std::string& line) const {
    std::lock_guard lock(mu_);
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
      if (it->line == line) return it->on;
    }
    return false;
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    changes_.clear();
  }
  // WaitFor waits until `done` holds over the changes, or the limit passes.
  bool WaitFor(const std::function<bool(const std::vector<LineChange>&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(changes_); });
  }
  // WaitClosed waits until the control has been closed, or the limit passes.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return closed_; });
  }

  void Add(const std::string& line, bool on) {
    const TimePoint at = now_();
    {
      std::lock_guard lock(mu_);
      changes_.push_back({line, on, at});
    }
    cv_.notify_all();
  }
  void MarkClosed() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::function<TimePoint()> now_ = [] { return std::chrono::steady_clock::now(); };
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<LineChange> changes_;
  bool closed_ = false;
};

class RecordingLineControl final : public LineControl {
 public:
  explicit RecordingLineControl(std::shared_ptr<LineRecord> record) : record_(std::move(record)) {}
  Status SetDTR(bool on) override {
    record_->Add("DTR", on);
    return {};
  }
  Status SetRTS(bool on) override {
    record_->Add("RTS", on);
    return {};
  }
  void Close() override { record_->MarkClosed(); }

 private:
  std::shared_ptr<LineRecord> record_;
};

}  // namespace karvex::platform::testing
