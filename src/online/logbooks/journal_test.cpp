#include "online/logbooks/journal.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::extsvc {
namespace {

using ::testing::IsEmpty;

constexpr int kWriters = 8;
constexpr int kEach = 20;

// Many uploads change the list at once, as a burst of logging makes them do:
// each addition must be in the file by the time it returns, whichever write
// carried it, and no removal may be left out of the file once all are done.
TEST(AttemptJournal, EveryChangeReachesTheDisk) {
  karvex::testing::TempDir tmp;
  const std::string path = (tmp / "uploads-in-flight.json").string();
  AttemptJournal journal(path);
  std::vector<std::string> missing;
  std::mutex mu;
  auto onDisk = [&](const Attempt& a) {
    auto listed = AttemptJournal(path).Of(a.logbook);
    return std::ranges::find(listed, a) != listed.end();
  };
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 1; i <= kEach; ++i) {
          Attempt a{kServices[static_cast<std::size_t>(i) % 5], "p1||/log.db", w * 1000 + i};
          auto st = journal.Add(a);
          bool listed = onDisk(a);
          std::lock_guard lock(mu);
          if (!st || !listed) missing.push_back("added " + std::to_string(a.id));
        }
      });
    }
  }
  EXPECT_THAT(missing, IsEmpty());
  EXPECT_EQ(AttemptJournal(path).Of("p1||/log.db").size(), static_cast<std::size_t>(kWriters * kEach));

  {
    std::vector<std::jthread> removers;
    for (int w = 0; w < kWriters; ++w) {
      removers.emplace_back([&, w] {
        for (int i = 1; i <= kEach; ++i) {
          Attempt a{kServices[static_cast<std::size_t>(i) % 5], "p1||/log.db", w * 1000 + i};
          if (!journal.Remove(a)) {
            std::lock_guard lock(mu);
            missing.push_back("removed " + std::to_string(a.id));
          }
        }
      });
    }
  }
  EXPECT_THAT(missing, IsEmpty());
  EXPECT_THAT(AttemptJournal(path).Of("p1||/log.db"), IsEmpty()) << "a removal made during a write was written after it";

  // With no write under way a removal is written before it returns.
  const Attempt a{Service::EQSL, "p1||/log.db", 5};
  ASSERT_TRUE(journal.Add(a));
  ASSERT_TRUE(journal.Remove(a));
  EXPECT_FALSE(onDisk(a));
}

// A write that fails is the failure of every change it carried, so no
// attempt goes out believing it is recorded.
TEST(AttemptJournal, FailedWriteFailsEveryChangeItHeld) {
  karvex::testing::TempDir tmp;
  AttemptJournal journal((tmp / "gone" / "uploads-in-flight.json").string());
  std::atomic<int> failed{0};
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        if (!journal.Add({Service::QRZ, "p1||/log.db", w + 1})) ++failed;
      });
    }
  }
  EXPECT_EQ(failed, kWriters);
}

}  // namespace
}  // namespace karvex::extsvc
