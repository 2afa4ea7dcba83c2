#include "station/link/clock.h"

#include <algorithm>

namespace karvex::devlink {

namespace {

class RealClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  bool SleepUntil(TimePoint until, const StopSignal& stop) override { return !stop.WaitFor(until - Now()); }

  // Short slices, so a stop signal is seen within a tenth of a second even
  // while a reply is awaited for seconds.
  std::chrono::milliseconds Slice(TimePoint deadline) override {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now());
    return std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(100));
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace karvex::devlink
