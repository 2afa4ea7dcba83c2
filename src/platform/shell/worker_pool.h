// A few threads that run page operations away from the thread that carries
// the window or the sockets, so that one slow operation never holds up the
// page or the other calls. Operations that wait on a shared server can each
// hold a thread for as long as the server's time-outs, so the pool starts
// another thread whenever a task would otherwise wait behind busy ones, up
// to a ceiling: a call that needs no server still answers at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace karvex::shell {

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  // `threads` are started at once; more are started while every thread is
  // busy, up to `max_threads` (at least `threads`), and kept for later load.
  explicit WorkerPool(std::size_t threads, std::size_t max_threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Submit queues a task; false (the task dropped) once Stop has begun.
  bool Submit(Task task);

  // Stop refuses new tasks, lets the queued and running ones finish and joins
  // the threads. While it waits it calls pump (when given) every few
  // milliseconds, so tasks that wait for the caller's thread can still finish.
  void Stop(const std::function<void()>& pump = {});

 private:
  void Work(std::stop_token stop);
  // Starts one more thread; the caller holds mu_.
  void spawnLocked();

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  std::size_t max_threads_ = 0;
  bool closing_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace karvex::shell
