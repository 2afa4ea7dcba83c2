/*
 * Checks the order of the tables, the slot runs and stop lists of Subsystems, and the task loops
 * of Background. Steps and bodies write lines to a Journal, which are then compared with the
 * expected order. Periodic tasks get a CountedWait in place of the timed sleep, so their loops
 * turn without real delays and end after a set number of waits. Those tests wait for its latch
 * before they call Stop, so the stop token cannot cut the rounds short.
 */
#include "core/lifecycle/lifecycle.h"

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::lifecycle {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What ran, in order, from any thread.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

TEST(Slots, TableFollowsTheEnumAndTheBlocks) {
  // Name() and the slot arrays index the tables by enum value.
  for (std::size_t i = 0; i < kSlots.size(); ++i) {
    // A missing last row would fail here too, since its zeroed slot would be 0 instead of 32.
    EXPECT_EQ(static_cast<std::size_t>(kSlots[i].slot), i) << kSlots[i].name;
    if (i > 0) {
      EXPECT_LE(kSlots[i - 1].block, kSlots[i].block) << kSlots[i].name;
    }
  }
  for (std::size_t i = 0; i < kTasks.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(kTasks[i].task), i);
}

TEST(Subsystems, BlockRunsItsFilledSlotsInTheirOrderWhateverTheFillOrder) {
  Subsystems s;
  Journal j;
  // Filled out of order, from several blocks.
  for (Slot slot : {Slot::Chat, Slot::ClubLog, Slot::CountryFile, Slot::Solar, Slot::UDPLinks, Slot::LoTWUsers,
                    Slot::CountyDatabase, Slot::WorkedIndex}) {
    // The slot is captured by value because the loop variable is gone by the time the step runs.
    s.Fill(slot, [&j, slot] { j.Add(std::string(Name(slot))); });
  }

  // D goes first on purpose of the check: RunBlock selects by block alone and keeps no record of
  // blocks already run.
  s.RunBlock(Block::D);
  EXPECT_THAT(j.Lines(), ElementsAre("club log", "lotw users", "solar", "chat"));
  // Cleared without the lock, which is enough here because steps run on the thread that calls
  // RunBlock.
  j.lines.clear();
  s.RunBlock(Block::C);
  EXPECT_THAT(j.Lines(), ElementsAre("worked index", "country file"));
  j.lines.clear();
  s.RunBlock(Block::A);
  s.RunBlock(Block::B);
  EXPECT_THAT(j.Lines(), ElementsAre("county database", "udp links"));
}

TEST(Subsystems, AFailingStepIsReportedAndTheNextOneRuns) {
  Subsystems s;
  Journal j;
  std::vector<std::string> reports;
  s.SetReport([&](const std::string& line) { reports.push_back(line); });
  s.Fill(Slot::UDPLinks, [] { throw std::runtime_error("bind 127.0.0.1:2237: address in use"); });
  s.Fill(Slot::RigControl, [&] { j.Add("rig control"); });
  // An int is no std::exception, so it reaches the catch-all branch and is reported as "unknown
  // failure".
  s.FillStop(StopSlot::UDPLinks, [] { throw 42; });
  s.FillStop(StopSlot::Solar, [&] { j.Add("solar stop"); });

  s.RunBlock(Block::B);
  s.StopAtShutdown();
  EXPECT_THAT(j.Lines(), ElementsAre("rig control", "solar stop"));
  EXPECT_THAT(reports, ElementsAre("start udp links: bind 127.0.0.1:2237: address in use",
                                   "stop udp links: unknown failure"));
}

TEST(Subsystems, StopListsRunInTheCloseOrder) {
  Subsystems s;
  Journal j;
  for (StopSlot slot : {StopSlot::MotorisedAntenna, StopSlot::RelayDrivers, StopSlot::QSORecorder, StopSlot::Keyer,
                        StopSlot::RigControl, StopSlot::RigSharing, StopSlot::Solar, StopSlot::UDPLinks}) {
    s.FillStop(slot, [&j, slot] { j.Add(std::string(Name(slot))); });
  }
  // The motorised antenna clears its transmit inhibit through rig control,
  // so it goes just ahead of it in both lists.
  s.StopBeforeQuit();
  EXPECT_THAT(j.Lines(), ElementsAre("motorised antenna", "rig control", "relay drivers"));
  j.lines.clear();
  s.StopAtShutdown();
  // Relay drivers were filled but are not in this list, while the motorised antenna and rig
  // control run for the second time.
  EXPECT_THAT(j.Lines(), ElementsAre("udp links", "solar", "rig sharing", "motorised antenna", "rig control", "keyer",
                                     "qso recorder"));
}

TEST(Subsystems, EmptySlotsDoNothing) {
  Subsystems s;
  for (Block b : {Block::A, Block::B, Block::C, Block::D}) s.RunBlock(b);
  s.StopBeforeQuit();
  s.StopAtShutdown();
}

// A wait that returns at once, letting a periodic task go round `rounds`
// times before it tells the task to stop; it notes each period it was asked
// for, and `over` opens when the task has been told.
struct CountedWait {
  Journal& journal;
  int rounds;
  std::atomic<int> waited{0};
  // Opened by a single count_down, so one CountedWait serves one task, which must end at the first
  // false.
  std::latch over{1};
  bool operator()(std::stop_token, std::chrono::milliseconds period) {
    journal.Add("wait " + std::to_string(period.count()));
    // With rounds at 3, the first two waits give true and the third opens the latch and gives
    // false.
    if (++waited < rounds) return true;
    over.count_down();
    return false;
  }
};

TEST(Background, PeriodicTasksWaitFirstUnlessTheyRunAtOnce) {
  struct Case {
    Task task;
    std::vector<std::string> want;
  };
  // Three waits give live status three bodies, one before each wait, but chat only two, since its
  // first wait comes before any body and its last ends the loop.
  const Case cases[] = {
      {Task::LiveStatus, {"body", "wait 15000", "body", "wait 15000", "body", "wait 15000"}},
      {Task::Chat, {"wait 3000", "body", "wait 3000", "body", "wait 3000"}},
  };
  for (const Case& c : cases) {
    Journal j;
    auto counted = std::make_shared<CountedWait>(j, 3);
    // std::function needs a copyable target, and the atomic and the latch make CountedWait
    // uncopyable, so the lambda shares it by pointer.
    Background bg([counted](std::stop_token st, std::chrono::milliseconds p) { return (*counted)(st, p); });
    ASSERT_TRUE(bg.Start(c.task, [&j](std::stop_token) { j.Add("body"); }));
    counted->over.wait();
    bg.Stop();
    EXPECT_EQ(j.Lines(), c.want) << Info(c.task).name;
  }
}

TEST(Background, OnceAndLifetimeTasksRunOneCallAndSeeTheStop) {
  Journal j;
  Background bg;
  std::atomic<bool> started{false};
  ASSERT_TRUE(bg.Start(Task::Heartbeat, [&](std::stop_token) { j.Add("heartbeat"); }));
  ASSERT_TRUE(bg.Start(Task::ClusterEvents, [&](std::stop_token stop) {
    started = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Only the stop token can end this wait; if stop was requested before the body got here, it
    // returns at once.
    cv.wait(lock, stop, [] { return false; });
    j.Add("cluster events stopped");
  }));
  bg.Stop();
  // The two bodies run on separate threads, so their lines may come in either order.
  EXPECT_THAT(j.Lines(), ::testing::UnorderedElementsAre("heartbeat", "cluster events stopped"));
  EXPECT_FALSE(bg.Start(Task::Heartbeat, [&](std::stop_token) { j.Add("too late"); }));
}

TEST(Background, AThrowingBodyIsReportedAndThePeriodGoesOn) {
  Journal j;
  auto counted = std::make_shared<CountedWait>(j, 2);
  Background bg([counted](std::stop_token st, std::chrono::milliseconds p) { return (*counted)(st, p); });
  std::vector<std::string> reports;
  std::mutex mu;
  bg.SetReport([&](const std::string& line) {
    // The report is called on the task's thread, not the test's.
    std::lock_guard lock(mu);
    reports.push_back(line);
  });
  ASSERT_TRUE(bg.Start(Task::POTARefresh, [](std::stop_token) -> void { throw std::runtime_error("http 503"); }));
  counted->over.wait();
  bg.Stop();
  // The task runs at once, so two rounds mean two throwing calls: the second report shows that the
  // first failure did not end the loop. Stop has joined the thread, so reports is read without the
  // lock.
  EXPECT_THAT(reports, ElementsAre("task pota refresh: http 503", "task pota refresh: http 503"));
}

}  // namespace
}  // namespace karvex::lifecycle
