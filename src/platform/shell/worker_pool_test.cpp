#include "platform/shell/worker_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include <gtest/gtest.h>

namespace karvex::shell {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsTasksSideBySide) {
  // Each task waits for the other: with a single thread this would never end.
  WorkerPool pool(2);
  std::latch both(2);
  std::promise<void> a, b;
  pool.Submit([&] {
    both.arrive_and_wait();
    a.set_value();
  });
  pool.Submit([&] {
    both.arrive_and_wait();
    b.set_value();
  });
  ASSERT_EQ(a.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, StopFinishesQueuedTasksThenRefusesNewOnes) {
  WorkerPool pool(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> done{0};
  pool.Submit([released] { released.wait(); });
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ++done; });

  int pumps = 0;
  pool.Stop([&] {
    // The pump runs while the first task still blocks the only thread.
    if (++pumps == 3) release.set_value();
  });
  EXPECT_EQ(done.load(), 5);
  EXPECT_GE(pumps, 3);
  EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace karvex::shell
