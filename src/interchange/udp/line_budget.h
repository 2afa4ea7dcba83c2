// LineBudget bounds the log lines a link writes about each datagram it
// receives. Each datagram is logged ("rx N bytes from …", a parse error), and
// datagrams that all differ cannot be folded as repeats: a flood of them
// would fill the disk through the log. So each second takes its first lines
// and counts the rest, and the count is written once that second is over.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

namespace karvex::udp {

class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineBudget(std::size_t perSecond) : perSecond_(perSecond) {}

  // Take: whether one more line may be written at `now`. `leftOut` gets the
  // number of lines of an earlier second that were not written (0 when none
  // or already told), for the caller to log before its own line.
  bool Take(Clock::time_point now, std::size_t& leftOut) {
    std::lock_guard lock(mu_);
    leftOut = rollOver(now);
    if (used_ < perSecond_) {
      ++used_;
      return true;
    }
    ++skipped_;
    return false;
  }

  // Settle: the left-out count of a second that is over, for a quiet moment
  // to log; 0 while the current second lasts.
  std::size_t Settle(Clock::time_point now) {
    std::lock_guard lock(mu_);
    return rollOver(now);
  }

 private:
  std::size_t rollOver(Clock::time_point now) {
    if (now - windowStart_ < std::chrono::seconds(1)) return 0;
    windowStart_ = now;
    used_ = 0;
    const std::size_t skipped = skipped_;
    skipped_ = 0;
    return skipped;
  }

  const std::size_t perSecond_;
  std::mutex mu_;
  Clock::time_point windowStart_{};
  std::size_t used_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace karvex::udp
