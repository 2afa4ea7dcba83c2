// The one background task of an accessory client: started at most once,
// asked to stop once (a stopped task is not started again), joined when the
// client goes. It runs either the client's own loop (Run) or a poll once a
// period of the client's clock (Start). The stop is seen two ways, for the
// two kinds of wait a client makes: as a StopSignal (sleeps on a Clock,
// reads against a deadline) and as a std::stop_token (condition-variable
// waits, dials).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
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

  // Run runs `loop` on the task's thread; the loop watches the stop itself.
  // Only the first call of Run or Start starts anything, and none after Stop.
  void Run(std::function<void()> loop);
  // Start runs `poll` once every `period` of the clock, the first time one
  // period after Start; ticks missed while a poll ran long are skipped, not
  // caught up.
  void Start(std::shared_ptr<Clock> clock, std::chrono::nanoseconds period, std::function<void()> poll);
  // Stop closes the stop signal and requests the stop of the token; the
  // task ends at its next wait. True only for the call that stopped a
  // running task, so the caller closes its link once. Does not wait.
  bool Stop();
  // Join waits for the task to end (after Stop).
  void Join();
  // The signal Stop closes, for waits and reads inside a poll.
  const StopSignal& Signal() const { return stop_; }
  // The token Stop requests to stop; it may be taken before the task runs.
  std::stop_token Token() const { return stopSource_.get_token(); }

 private:
  std::mutex mu_;
  bool running_ = false;
  bool stopped_ = false;
  StopSignal stop_;
  std::stop_source stopSource_;
  std::thread thread_;
};

}  // namespace karvex::devlink
