// The one poll task of an accessory client: started once, stopped once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "station/link/clock.h"

namespace karvex::devlink {

class PollTask {
 public:
  PollTask() = default;
  // Stops the task and waits for it.
  ~PollTask();
  PollTask(const PollTask&) = delete;
  PollTask& operator=(const PollTask&) = delete;

  // Start runs `poll` once every `period` of the clock, the first time one
  // period after Start; ticks missed while a poll ran long are skipped, not
  // caught up. Only the first call starts anything, and none after Stop.
  void Start(std::shared_ptr<Clock> clock, std::chrono::nanoseconds period, std::function<void()> poll);
  // Stop closes the stop signal; the task ends at its next wait. True only
  // for the call that stopped a running task. Does not wait.
  bool Stop();
  // Join waits for the task to end (after Stop).
  void Join();
  // The signal Stop closes, for waits and reads inside a poll.
  const StopSignal& Signal() const { return stop_; }

 private:
  std::mutex mu_;
  bool running_ = false;
  bool stopped_ = false;
  StopSignal stop_;
  std::thread thread_;
};

}  // namespace karvex::devlink
