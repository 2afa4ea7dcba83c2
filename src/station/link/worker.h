// The background loop of a device client: started at most once, asked to
// stop once (a stopped client is not started again), joined when the client
// goes. The loop sees the stop request through Token().
#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace karvex::devlink {

class Worker {
 public:
  Worker() = default;
  ~Worker() {
    Stop();
    if (thread_.joinable()) thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  std::stop_token Token() const { return stop_.get_token(); }

  // Start runs `loop` on its own thread, unless it runs already or was stopped.
  void Start(std::function<void()> loop) {
    if (running_.load() || stop_.stop_requested()) return;
    running_.store(true);
    thread_ = std::jthread(std::move(loop));
  }

  // Stop asks the loop to end without waiting for it; true only for the
  // call that stopped a running loop, so the caller closes its link once.
  bool Stop() {
    if (!running_.exchange(false)) return false;
    stop_.request_stop();
    return true;
  }

 private:
  std::stop_source stop_;
  std::atomic<bool> running_{false};
  std::jthread thread_;
};

}  // namespace karvex::devlink
