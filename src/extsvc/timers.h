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

// PoolTimers: an Asio pool of `threads` workers with steady-clock timers.
std::shared_ptr<Timers> PoolTimers(std::size_t threads);

}  // namespace karvex::extsvc
