// TaskPool runs the background work that operations start and do not wait
// for (the follow-up of a logged contact, index rebuilds), on a few threads
// the pool owns. The close sequence drains it, so work that was started still
// ends before the databases close.
//
// Thread rules: any thread may call Submit and Drain, tasks included (a task
// may submit more work; it must not Drain or Stop its own pool). Stop and
// the destructor must not run on one of the pool's threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace karvex::tasks {

class TaskPool {
 public:
  // A task that throws is reported here with the exception's text; the pool
  // goes on with the next task. Without a handler nothing is reported.
  using FailureHandler = std::function<void(const std::string& what)>;

  // Threads are started as work arrives, at most maxThreads (at least 1).
  explicit TaskPool(std::size_t maxThreads = 4);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void SetFailureHandler(FailureHandler handler);

  // Submit queues a task; tasks start in the order submitted. False, and the
  // task dropped, once Stop has begun.
  bool Submit(std::function<void()> task);

  // Drain waits until no task is queued or running, those submitted while it
  // waits included.
  void Drain();

  // Stop refuses new tasks, lets the queued ones finish and joins the
  // threads. Later calls do nothing.
  void Stop();

 private:
  void work(std::stop_token stop);
  void report(const std::string& what);

  const std::size_t maxThreads_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;  // threads waiting for work
  bool stopping_ = false;
  FailureHandler onFailure_;
  // Last, so the threads are joined before the state they use goes.
  std::vector<std::jthread> threads_;
};

}  // namespace karvex::tasks
