// A stop signal for the tasks of a long-lived client or session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace karvex {

// StopSignal is closed once and stays closed; waiters wake at once.
class StopSignal {
 public:
  void Close();
  bool Closed() const;
  // WaitFor waits up to `d` of real time; true when the signal is closed.
  bool WaitFor(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace karvex
