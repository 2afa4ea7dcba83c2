// Where the upload manager's work runs and how it waits. Waiting uploads
// (a delay before the first attempt, the pause before a retry) are timers,
// never a sleeping thread, so a thousand waiting uploads cost a thousand small
// records, not a thousand threads. The test clock replaces the pool with a
// queue it runs by hand, stepping over minutes of delay at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace karvex::extsvc {

class Timers {
 public:
  virtual ~Timers() = default;
  // Post runs `f` as soon as a worker is free.
  virtual void Post(std::function<void()> f) = 0;
  // After runs `f` once `d` has passed.
  virtual void After(std::chrono::nanoseconds d, std::function<void()> f) = 0;
  // Shutdown drops every waiting timer and waits for the running tasks; no
  // task starts afterwards.
  virtual void Shutdown() = 0;
};

// PoolTimers: the timers wait on one Asio thread that runs nothing else, so
// a due timer is never held up by work; the tasks run on workers started as
// they are needed, up to `max_workers` at once, each leaving after `linger`
// without work. A task holds its worker for as long as it blocks (an upload
// for its whole request), so a task posted while every worker is busy gets a
// new one rather than waiting behind them; past the ceiling it queues.
std::shared_ptr<Timers> PoolTimers(std::size_t max_workers,
                                   std::chrono::milliseconds linger = std::chrono::seconds(10));

}  // namespace karvex::extsvc
