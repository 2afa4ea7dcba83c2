/*
 * Keeps a flag under a mutex beside a condition variable, so that closing ends timed waits early
 * in other threads.
 */
#include "base/stop_signal.h"

namespace karvex {

void StopSignal::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool StopSignal::WaitFor(std::chrono::nanoseconds d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return closed_; });
}

}  // namespace karvex
