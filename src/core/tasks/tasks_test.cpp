/*
 * Checks the task pool from outside, by what its tasks leave behind once Drain, Stop or the
 * destructor has returned. The tasks capture locals of the test by reference, so the pool has to
 * be idle or gone before those locals go. Counters are atomic where several threads may touch
 * them, and one-thread pools are used where the order of results matters.
 */
#include "core/tasks/tasks.h"

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::tasks {
namespace {

using ::testing::ElementsAre;

TEST(TaskPool, DrainWaitsForEveryTaskAndTheTasksTheySubmit) {
  TaskPool pool(3);
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      ++done;
      pool.Submit([&] { ++done; });
    }));
  }
  // An outer task submits its follow-up while it still counts as running, so the pool cannot look
  // idle between the two: 50 outer and 50 inner tasks give 100.
  pool.Drain();
  EXPECT_EQ(done.load(), 100);
  pool.Drain();  // nothing pending: returns at once
}

TEST(TaskPool, OneThreadRunsTasksInTheOrderSubmitted) {
  TaskPool pool(1);
  std::mutex mu;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    pool.Submit([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    });
  }
  pool.Drain();
  EXPECT_THAT(order, ElementsAre(0, 1, 2, 3, 4));
}

TEST(TaskPool, TasksRunSideBySideUpToTheThreadLimit) {
  // Three tasks that each wait for the other two can only finish when all
  // three run at once.
  TaskPool pool(3);
  std::latch together(3);
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    pool.Submit([&] {
      together.arrive_and_wait();
      ++done;
    });
  }
  pool.Drain();
  EXPECT_EQ(done.load(), 3);
}

TEST(TaskPool, AThrowingTaskIsReportedAndTheRestStillRun) {
  TaskPool pool(1);
  std::vector<std::string> failures;
  // The vector needs no lock: the single pool thread fills it and the test reads it after Drain.
  pool.SetFailureHandler([&](const std::string& what) { failures.push_back(what); });
  std::atomic<int> done{0};
  pool.Submit([] { throw std::runtime_error("boom"); });
  // An int is not a std::exception, so it reaches the catch-all branch and its fixed text.
  pool.Submit([] { throw 42; });
  pool.Submit([&] { ++done; });
  pool.Drain();
  EXPECT_EQ(done.load(), 1);
  EXPECT_THAT(failures, ElementsAre("boom", "unknown exception"));
}

TEST(TaskPool, StopFinishesQueuedWorkThenRefusesMore) {
  std::atomic<int> done{0};
  TaskPool pool(2);
  for (int i = 0; i < 20; ++i) pool.Submit([&] { ++done; });
  pool.Stop();
  EXPECT_EQ(done.load(), 20);
  EXPECT_FALSE(pool.Submit([&] { ++done; }));
  pool.Stop();
  pool.Drain();
  EXPECT_EQ(done.load(), 20);
}

TEST(TaskPool, DestroyingThePoolFinishesItsWork) {
  std::atomic<int> done{0};
  {
    // The inner scope destroys the pool before the count is read, while the counter it uses lives
    // on.
    TaskPool pool(2);
    for (int i = 0; i < 10; ++i) pool.Submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 10);
}

}  // namespace
}  // namespace karvex::tasks
