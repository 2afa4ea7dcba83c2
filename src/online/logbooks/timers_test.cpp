#include "online/logbooks/timers.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace karvex::extsvc {
namespace {

using namespace std::chrono_literals;

std::size_t ProcessThreads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// ThreadsComeDownTo waits, a minute at most, for the process to have n
// threads: a thread whose join has returned can stay listed a moment
// longer, the more so on a busy machine.
bool ThreadsComeDownTo(std::size_t n) {
  for (int i = 0; i < 60000 && ProcessThreads() != n; ++i) std::this_thread::sleep_for(1ms);
  return ProcessThreads() == n;
}

// Blocking tasks: each holds its worker until released, noting how many ran
// at once.
struct Blockers {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0, done = 0;
  bool released = false;

  std::function<void()> Task() {
    return [this] {
      std::unique_lock lock(mu);
      peak = std::max(peak, ++running);
      cv.notify_all();
      cv.wait(lock, [this] { return released; });
      --running;
      ++done;
      cv.notify_all();
    };
  }
  // Settle waits until `n` run at once.
  bool Settle(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return running >= n; });
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  bool AllDone(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return done == n; });
  }
};

TEST(PoolTimers, BlockingTasksGetWorkersUpToTheCeiling) {
  struct Case {
    std::size_t ceiling;
    int tasks;
    int together;
  };
  for (const Case& c : {Case{1, 3, 1}, Case{3, 5, 3}, Case{32, 6, 6}}) {
    SCOPED_TRACE(testing::Message() << "ceiling " << c.ceiling << ", " << c.tasks << " tasks");
    Blockers b;
    auto pool = PoolTimers(c.ceiling);
    for (int i = 0; i < c.tasks; ++i) pool->Post(b.Task());
    ASSERT_TRUE(b.Settle(c.together));
    b.Release();
    EXPECT_TRUE(b.AllDone(c.tasks)) << "the tasks past the ceiling waited their turn";
    // No more than the ceiling ever ran at once, the whole run long.
    EXPECT_EQ(b.peak, c.together);
  }
}

TEST(PoolTimers, IdleWorkersLeaveAndNewOnesComeForLaterWork) {
  const std::size_t before = ProcessThreads();
  auto pool = PoolTimers(8, 50ms);
  Blockers b;
  for (int i = 0; i < 4; ++i) pool->Post(b.Task());
  ASSERT_TRUE(b.Settle(4));
  EXPECT_EQ(ProcessThreads(), before + 5) << "four workers and the timers' thread";
  b.Release();
  ASSERT_TRUE(b.AllDone(4));
  for (int i = 0; i < 2000 && ProcessThreads() > before + 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ProcessThreads(), before + 1) << "only the timers' thread stays";

  std::atomic<int> ran{0};
  pool->Post([&] { ++ran; });
  pool->After(20ms, [&] { ++ran; });
  for (int i = 0; i < 2000 && ran < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ran, 2);
}

// A due timer is not held up by workers busy with slow tasks.
TEST(PoolTimers, TimerRunsOnTimeBesideBusyWorkers) {
  auto pool = PoolTimers(8);
  Blockers b;
  for (int i = 0; i < 4; ++i) pool->Post(b.Task());
  ASSERT_TRUE(b.Settle(4));
  std::atomic<bool> ran{false};
  pool->After(50ms, [&] { ran = true; });
  // The slow tasks are released only after the wait for the timer.
  for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ran) << "it ran while the four slow tasks still held their workers";
  {
    std::lock_guard lock(b.mu);
    EXPECT_EQ(b.running, 4);
  }
  b.Release();
}

TEST(PoolTimers, ShutdownWaitsForRunningTasksAndDropsTheRest) {
  const std::size_t base = ProcessThreads();
  auto pool = PoolTimers(1);
  Blockers b;
  std::atomic<int> later{0};
  pool->Post(b.Task());
  ASSERT_TRUE(b.Settle(1));
  const std::size_t busy = ProcessThreads();  // the timer thread and the one worker
  pool->Post([&] { ++later; });                // queued behind the ceiling
  pool->After(10ms, [&] { ++later; });         // due while the first runs
  std::this_thread::sleep_for(30ms);
  // The running task is let go only once Shutdown is under way: it stops
  // the timer thread before it waits for the workers (this thread of the
  // test's own is counted beside them).
  std::jthread release([&] {
    for (int i = 0; i < 20000 && ProcessThreads() > busy; ++i) std::this_thread::sleep_for(1ms);
    b.Release();
  });
  pool->Shutdown();
  EXPECT_EQ(b.done, 1) << "the running task finished before Shutdown returned";
  release.join();
  EXPECT_TRUE(ThreadsComeDownTo(base)) << ProcessThreads() << " threads: every thread of the pool has ended";
  // A worker would be started inside Post itself; none is, so nothing can run.
  pool->Post([&] { ++later; });
  pool->After(0ms, [&] { ++later; });
  EXPECT_EQ(ProcessThreads(), base);
  EXPECT_EQ(later, 0);
}

}  // namespace
}  // namespace karvex::extsvc
