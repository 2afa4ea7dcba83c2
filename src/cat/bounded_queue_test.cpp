/*
 * Checks which entry a full queue gives up and what ends a wait: an entry, the deadline, the abort
 * flag or closing. Helper threads act after 20 ms, while the test thread is normally already
 * waiting.
 */
#include "cat/bounded_queue.h"

#include <thread>

#include <gtest/gtest.h>

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(BoundedQueueTest, FullQueueDropsItsOldestEntry) {
  BoundedQueue<int> q(64);
  for (int i = 0; i < 70; ++i) q.Push(i);
  EXPECT_EQ(q.Size(), 64u);
  // 70 pushes into 64 places drop 0 to 5, so 6 is now the oldest.
  EXPECT_EQ(q.TryPop(), 6);
  q.Drain();
  EXPECT_EQ(q.TryPop(), std::nullopt);
}

TEST(BoundedQueueTest, WaitEndsWithAnEntryTheDeadlineOrTheAbortFlag) {
  BoundedQueue<int> q(4);
  std::atomic<bool> abort{false};
  auto start = SteadyClock::now();
  EXPECT_EQ(q.PopUntil(start + 30ms, &abort), std::nullopt);
  EXPECT_GE(SteadyClock::now() - start, 30ms);

  // Declared after the queue, the jthread is joined before the queue it uses is destroyed.
  std::jthread producer([&] {
    std::this_thread::sleep_for(20ms);
    q.Push(7);
  });
  EXPECT_EQ(q.PopUntil(SteadyClock::now() + 5s, &abort), 7);

  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    // The flag is set before Wake, so the woken waiter finds it set.
    abort = true;
    q.Wake();
  });
  start = SteadyClock::now();
  EXPECT_EQ(q.PopUntil(start + 5s, &abort), std::nullopt);
  // Far below the 5 s deadline, this bound shows that the wake ended the wait.
  EXPECT_LT(SteadyClock::now() - start, 2s);
}

TEST(BoundedQueueTest, ClosedQueueHandsOutWhatIsLeftThenEndsWaitsAtOnce) {
  BoundedQueue<int> q(4);
  q.Push(1);
  q.Close();
  EXPECT_FALSE(q.Closed());  // an entry is still there to take
  EXPECT_EQ(q.PopUntil(SteadyClock::now() + 5s, nullptr), 1);
  EXPECT_TRUE(q.Closed());

  BoundedQueue<int> waited(4);
  std::jthread closer([&] {
    std::this_thread::sleep_for(20ms);
    waited.Close();
  });
  auto start = SteadyClock::now();
  EXPECT_EQ(waited.PopUntil(start + 5s, nullptr), std::nullopt);
  EXPECT_LT(SteadyClock::now() - start, 2s);
}

}  // namespace
}  // namespace karvex::cat
