// A bounded hand-over queue between a reader thread and its consumers. When
// it is full the oldest entry makes room: a reader must never wait on a slow
// consumer, and for radio frames the newest one is worth the most.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace karvex::cat {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : cap_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Push adds v, dropping the oldest entry when the queue is full.
  void Push(T v) {
    {
      std::lock_guard lock(mu_);
      while (q_.size() >= cap_ && !q_.empty()) q_.pop_front();
      q_.push_back(std::move(v));
    }
    cv_.notify_all();
  }

  // Drain discards everything waiting.
  void Drain() {
    std::lock_guard lock(mu_);
    q_.clear();
  }

  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    return popLocked();
  }

  // PopUntil waits for an entry until the deadline; it gives up early, with
  // nothing, once *abort turns true and Wake is called, or once the queue is
  // closed and empty.
  std::optional<T> PopUntil(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* abort) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return !q_.empty() || closed_ || (abort != nullptr && abort->load()); });
    if (abort != nullptr && abort->load()) return std::nullopt;
    return popLocked();
  }

  // Wake makes every waiter look at its abort flag again.
  void Wake() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }

  // Close tells the consumers that nothing more will come (the producer's
  // connection is gone); what is still queued can be taken.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Closed: closed and nothing left to take.
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_ && q_.empty();
  }

  std::size_t Size() {
    std::lock_guard lock(mu_);
    return q_.size();
  }

 private:
  std::optional<T> popLocked() {
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

  const std::size_t cap_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace karvex::cat
