// A few threads that run page operations away from the thread that carries
// the window or the sockets, so that one slow operation never holds up the
// page or the other calls.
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

  explicit WorkerPool(std::size_t threads);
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

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  bool closing_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace karvex::shell
