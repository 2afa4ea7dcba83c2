#include "cluster/spots/cluster_queue.h"

#include <fmt/format.h>

namespace karvex::livespots {

ClusterQueue::ClusterQueue(Log log, std::size_t limit) : log_(std::move(log)), limit_(limit) {}

void ClusterQueue::push(ClusterEvent event) {
  bool burstStarts = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;  // nobody takes events any more
    const std::size_t waiting = buf_.size() - head_;
    if (waiting >= limit_) {
      ++dropped_;
      burstStarts = !dropping_;
      dropping_ = true;
    } else {
      // A burst ends once the worker has made room for half the limit again,
      // so a node that keeps flooding gives one line per burst, not per event.
      if (dropping_ && waiting < limit_ / 2) dropping_ = false;
      buf_.emplace_back(std::move(event));
      peak_ = std::max(peak_, waiting + 1);
    }
  }
  if (burstStarts) {
    if (log_) log_(fmt::format("cluster: event queue full ({} waiting) — dropping events until it drains", limit_));
    return;
  }
  ready_.notify_one();
}

std::optional<ClusterEvent> ClusterQueue::pop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The stop is tested before anything is handed out: a backlog of spots,
  // each running every alert rule, would otherwise hold the close for as
  // long as it takes to work through it. What still waits is dropped.
  if (!ready_.wait(lock, stop, [this] { return head_ < buf_.size(); }) || stop.stop_requested()) {
    closed_ = true;
    std::vector<std::optional<ClusterEvent>>().swap(buf_);
    head_ = 0;
    return std::nullopt;
  }
  std::optional<ClusterEvent> out = std::move(buf_[head_]);
  buf_[head_].reset();  // the buffer no longer holds the taken record
  ++head_;
  if (head_ == buf_.size()) {
    // Drained: start again at the front, keeping the storage.
    buf_.clear();
    head_ = 0;
  } else if (head_ > kCompactAfter && 2 * head_ >= buf_.size()) {
    // Never drained: reclaim the taken front so the buffer cannot creep.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return out;
}

std::size_t ClusterQueue::size() const {
  std::lock_guard lock(mu_);
  return buf_.size() - head_;
}

std::size_t ClusterQueue::slots() const {
  std::lock_guard lock(mu_);
  return buf_.size();
}

std::size_t ClusterQueue::peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

std::int64_t ClusterQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace karvex::livespots
