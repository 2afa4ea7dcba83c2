// The queue between the cluster sessions and the spot worker: sessions read
// on threads of their own and must never wait for the page, so everything
// they hand out is appended here and taken, in arrival order, by the one
// worker that enriches spots and emits them.
//
// Threads: push from any thread (it holds the lock only to append); pop from
// the one worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "cluster/nodes/spot.h"

namespace karvex::livespots {

// ClusterEvent is one queued spot or console line.
using ClusterEvent = std::variant<cluster::Spot, cluster::Line>;

class ClusterQueue {
 public:
  // Far above what even a long listing from several nodes queues: the
  // worker drains thousands of events a second. Only a node flooding a
  // stalled worker reaches it.
  static constexpr std::size_t kDefaultLimit = 100'000;
  // Taken slots at the front are reclaimed once there are more than this
  // many of them and they make up at least half of the buffer.
  static constexpr std::size_t kCompactAfter = 1024;

  using Log = std::function<void(const std::string& line)>;
  explicit ClusterQueue(Log log = {}, std::size_t limit = kDefaultLimit);

  // push appends one event and wakes the worker. While `limit` events wait,
  // the event is dropped instead; the first drop of a burst is logged.
  void push(ClusterEvent event);
  // pop waits for the oldest event and takes it; nullopt once `stop` is
  // requested, even with events waiting. The queue is then closed: the
  // events waiting are dropped and later pushes are ignored.
  std::optional<ClusterEvent> pop(std::stop_token stop);

  // For the state and the tests: events waiting, slots in use (the taken
  // front included), the longest wait seen and the events dropped so far.
  std::size_t size() const;
  std::size_t slots() const;
  std::size_t peak() const;
  std::int64_t dropped() const;

 private:
  const Log log_;
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable_any ready_;
  // Events waiting are buf_[head_, buf_.size()); taken slots are empty.
  std::vector<std::optional<ClusterEvent>> buf_;
  std::size_t head_ = 0;
  std::size_t peak_ = 0;
  std::int64_t dropped_ = 0;
  bool dropping_ = false;  // inside a burst of drops
  bool closed_ = false;    // pop has seen the stop
};

}  // namespace karvex::livespots
