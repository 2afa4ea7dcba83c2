#include "rig/cat/bounded_queue.h"

#include <functional>
#include <future>
#include <optional>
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
  EXPECT_EQ(q.TryPop(), 6);
  q.Drain();
  EXPECT_EQ(q.TryPop(), std::nullopt);
}

// Far enough off that a wait which ends has ended for another reason.
constexpr auto kNever = std::chrono::hours(1);
// A wait that ended with nothing.
const std::optional<std::optional<int>> kEndedEmpty{std::in_place, std::nullopt};

// Runs a wait of `q` on a thread of its own: nullopt when it still waits
// after a generous ceiling (an entry then lets it go), else what it gave.
std::optional<std::optional<int>> Within(BoundedQueue<int>& q, std::function<std::optional<int>()> pop) {
  auto popped = std::async(std::launch::async, std::move(pop));
  if (popped.wait_for(60s) == std::future_status::ready) return popped.get();
  q.Push(-1);
  popped.wait();
  return std::nullopt;
}

TEST(BoundedQueueTest, WaitEndsWithAnEntryTheDeadlineOrTheAbortFlag) {
  BoundedQueue<int> q(4);
  std::atomic<bool> abort{false};
  const auto deadline = SteadyClock::now() + 30ms;
  EXPECT_EQ(q.PopUntil(deadline, &abort), std::nullopt);
  EXPECT_GE(SteadyClock::now(), deadline) << "the wait ended before its deadline";

  std::jthread producer([&] {
    std::this_thread::sleep_for(20ms);
    q.Push(7);
  });
  EXPECT_EQ(Within(q, [&] { return q.PopUntil(SteadyClock::now() + kNever, &abort); }), std::optional<int>(7));

  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    abort = true;
    q.Wake();
  });
  EXPECT_EQ(Within(q, [&] { return q.PopUntil(SteadyClock::now() + kNever, &abort); }), kEndedEmpty)
      << "the abort flag ends the wait";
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
  EXPECT_EQ(Within(waited, [&] { return waited.PopUntil(SteadyClock::now() + kNever, nullptr); }), kEndedEmpty)
      << "closing ends the wait";
}

}  // namespace
}  // namespace karvex::cat
