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

TEST(WorkerPool, CallsBehindBlockedOnesStillRunUpToTheCeiling) {
  // Twelve calls stuck on a frozen server must not hold up a thirteenth that
  // needs no server; past the ceiling, tasks queue as before.
  constexpr std::size_t kBase = 8, kMax = 16;
  WorkerPool pool(kBase, kMax);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> stuck{0};
  for (int i = 0; i < 12; ++i) {
    pool.Submit([&, released] {
      ++stuck;
      released.wait();
    });
  }
  std::promise<void> quick;
  pool.Submit([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(2s), std::future_status::ready);

  for (int i = 0; i < 10; ++i) {
    pool.Submit([&, released] {
      ++stuck;
      released.wait();
    });
  }
  std::promise<void> queued;
  pool.Submit([&] { queued.set_value(); });
  auto queued_done = queued.get_future();
  EXPECT_EQ(queued_done.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(stuck.load(), static_cast<int>(kMax));
  release.set_value();
  EXPECT_EQ(queued_done.wait_for(10s), std::future_status::ready);
  pool.Stop();
}

}  // namespace
}  // namespace karvex::shell
