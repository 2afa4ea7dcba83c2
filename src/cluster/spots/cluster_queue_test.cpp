#include "cluster/spots/cluster_queue.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/log_lines.h"

namespace karvex::livespots {
namespace {

cluster::Line line(int n) {
  cluster::Line l;
  l.Text = std::to_string(n);
  return l;
}

std::string textOf(const ClusterEvent& e) {
  if (auto* l = std::get_if<cluster::Line>(&e)) return l->Text;
  return "spot " + std::get<cluster::Spot>(e).DXCall;
}

TEST(ClusterQueue, KeepsArrivalOrderOfSpotsAndLines) {
  ClusterQueue q;
  cluster::Spot s;
  s.DXCall = "K1ABC";
  q.push(line(1));
  q.push(s);
  q.push(line(2));
  std::stop_source stop;
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(textOf(*q.pop(stop.get_token())));
  EXPECT_THAT(got, ::testing::ElementsAre("1", "spot K1ABC", "2"));
}

TEST(ClusterQueue, DrainedQueueStartsAgainAtTheFront) {
  ClusterQueue q;
  std::stop_source stop;
  for (int i = 0; i < 10; ++i) q.push(line(i));
  for (int i = 0; i < 10; ++i) q.pop(stop.get_token());
  EXPECT_EQ(q.slots(), 0u);
  q.push(line(99));
  EXPECT_EQ(q.slots(), 1u);
  EXPECT_EQ(textOf(*q.pop(stop.get_token())), "99");
}

// A queue that never drains (a busy node, a worker one step behind) must
// not keep every event ever taken in its buffer.
TEST(ClusterQueue, NeverDrainingQueueIsCompacted) {
  ClusterQueue q;
  std::stop_source stop;
  int next = 0, expect = 0;
  q.push(line(next++));
  std::size_t maxSlots = 0;
  for (int round = 0; round < 20'000; ++round) {
    q.push(line(next++));
    q.push(line(next++));
    if (round % 2 == 0) q.push(line(next++));
    auto e = q.pop(stop.get_token());
    ASSERT_EQ(textOf(*e), std::to_string(expect++));
    e = q.pop(stop.get_token());
    ASSERT_EQ(textOf(*e), std::to_string(expect++));
    if (round % 2 == 1) {
      ASSERT_EQ(textOf(*q.pop(stop.get_token())), std::to_string(expect++));
    }
    maxSlots = std::max(maxSlots, q.slots());
    ASSERT_GE(q.size(), 1u);  // never drained
  }
  // One event waits at every step; without compaction the slots would
  // reach some 50,000.
  EXPECT_LE(maxSlots, 2 * ClusterQueue::kCompactAfter + 8);
  EXPECT_EQ(q.dropped(), 0);
}

TEST(ClusterQueue, PopWakesForTheStopToken) {
  ClusterQueue q;
  std::stop_source stop;
  std::optional<ClusterEvent> got = line(0);
  std::thread worker([&] { got = q.pop(stop.get_token()); });
  stop.request_stop();
  worker.join();
  EXPECT_FALSE(got.has_value());
}

TEST(ClusterQueue, StopDropsTheBacklog) {
  ClusterQueue q;
  std::stop_source stop;
  for (int i = 0; i < 1000; ++i) q.push(line(i));
  stop.request_stop();
  EXPECT_FALSE(q.pop(stop.get_token()).has_value());
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.slots(), 0u);
  // A session still reading while the program closes queues nothing more.
  q.push(line(1000));
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(q.pop(stop.get_token()).has_value());
}

TEST(ClusterQueue, AFloodPastTheLimitIsDroppedWithOneLinePerBurst) {
  karvex::testing::LogLines log;
  ClusterQueue q([&](const std::string& l) { log.Add(l); }, 10);
  std::stop_source stop;
  for (int i = 0; i < 25; ++i) q.push(line(i));
  EXPECT_EQ(q.size(), 10u);
  EXPECT_EQ(q.dropped(), 15);
  EXPECT_THAT(log.Lines(), ::testing::ElementsAre(
                               "cluster: event queue full (10 waiting) — dropping events until it drains"));
  // The ten kept are the first ten, in order.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(textOf(*q.pop(stop.get_token())), std::to_string(i));
  // Room again: the next burst is logged once more.
  for (int i = 0; i < 12; ++i) q.push(line(i));
  EXPECT_EQ(q.dropped(), 17);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(q.peak(), 10u);
}

}  // namespace
}  // namespace karvex::livespots
