#include "core/tasks/tasks.h"

#include <exception>

namespace karvex::tasks {

TaskPool::TaskPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

TaskPool::~TaskPool() { Stop(); }

void TaskPool::SetFailureHandler(FailureHandler handler) {
  std::lock_guard lock(mu_);
  onFailure_ = std::move(handler);
}

bool TaskPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  // A thread is started only when none waits for work, so a quiet program
  // holds no threads and a busy one at most maxThreads_.
  if (waiting_ < queue_.size() && threads_.size() < maxThreads_) {
    threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
  wake_.notify_one();
  return true;
}

void TaskPool::Drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskPool::Stop() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  Drain();
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.request_stop();
  wake_.notify_all();
  threads.clear();  // joins
}

void TaskPool::work(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++waiting_;
    bool ready = wake_.wait(lock, stop, [this] { return !queue_.empty(); });
    --waiting_;
    if (!ready) return;  // stop requested and nothing left to run
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown exception");
    }
    task = nullptr;  // the task's captures go before the pool counts it done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

void TaskPool::report(const std::string& what) {
  FailureHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = onFailure_;
  }
  if (handler) handler(what);
}

}  // namespace karvex::tasks
