/*
 * Implements Clock on the system's wall time, as one shared instance that sleeps on the stop
 * signal and waits for sockets with poll.
 */
#include "cluster/nodes/clock.h"

#include <cerrno>

#include <poll.h>

namespace karvex::cluster {

namespace {

class RealClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }

  bool SleepUntil(TimePoint until, const StopSignal& stop) override {
    return !stop.WaitFor(until - Now());
  }

  FdWait WaitFd(int fd, short events, TimePoint deadline) override {
    for (;;) {
      // Rounded up, so 0.4 ms left polls for 1 ms instead of timing out early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now()).count();
      if (left <= 0) return FdWait::TimedOut;
      pollfd p{fd, events, 0};
      // Capped to fit poll's int; the loop then measures the time left again.
      int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (n > 0) return FdWait::Ready;
      if (n < 0 && errno != EINTR) return FdWait::Failed;
    }
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace karvex::cluster
