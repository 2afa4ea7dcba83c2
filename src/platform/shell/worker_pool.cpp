#include "platform/shell/worker_pool.h"

#include <algorithm>
#include <chrono>

namespace karvex::shell {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_threads) : max_threads_(std::max(threads, max_threads)) {
  std::lock_guard lock(mu_);
  threads_.reserve(max_threads_);
  for (std::size_t i = 0; i < threads; ++i) spawnLocked();
}

void WorkerPool::spawnLocked() {
  threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(Task task) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    queue_.push_back(std::move(task));
    // Threads not running a task are waiting for one; when the queue holds
    // more than they can take, this task would wait behind busy threads.
    std::size_t free_threads = threads_.size() - running_;
    if (queue_.size() > free_threads && threads_.size() < max_threads_) spawnLocked();
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::Stop(const std::function<void()>& pump) {
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    if (pump) {
      while (running_ > 0 || !queue_.empty()) {
        lock.unlock();
        pump();
        lock.lock();
        idle_.wait_for(lock, std::chrono::milliseconds(5));
      }
    }
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    t.request_stop();
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::Work(std::stop_token stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      // Queued tasks still run after a stop request: each holds a caller
      // waiting for its answer.
      wake_.wait(lock, stop, [this] { return !queue_.empty() || closing_; });
      if (queue_.empty()) {
        if (closing_ || stop.stop_requested()) return;
        continue;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    task();
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace karvex::shell
