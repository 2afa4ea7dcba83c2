/*
 * Runs one loop on its own thread, once per object: after Stop, Run does nothing. Stop only
 * signals; Join waits for the thread.
 */
#include "station/link/poll_task.h"

namespace karvex::devlink {

PollTask::~PollTask() {
  Stop();
  Join();
}

void PollTask::Run(std::function<void()> loop) {
  std::lock_guard lock(mu_);
  if (running_ || stopped_) return;
  running_ = true;
  thread_ = std::thread(std::move(loop));
}

void PollTask::Start(std::shared_ptr<Clock> clock, std::chrono::nanoseconds period, std::function<void()> poll) {
  Run([this, clock = std::move(clock), period, poll = std::move(poll)] {
    auto next = clock->Now() + period;
    while (clock->SleepUntil(next, stop_)) {
      poll();
      auto now = clock->Now();
      // Periods missed by a long poll are skipped: with a 1 s period, a poll due at 10 s that ends
      // at 12.3 s is followed by one at 13 s.
      do next += period;
      while (next <= now);
    }
  });
}

bool PollTask::Stop() {
  {
    std::lock_guard lock(mu_);
    if (!running_) return false;
    running_ = false;
    stopped_ = true;
  }
  stop_.Close();
  stopSource_.request_stop();
  return true;
}

void PollTask::Join() {
  std::lock_guard lock(mu_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace karvex::devlink
