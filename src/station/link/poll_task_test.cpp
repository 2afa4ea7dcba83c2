#include "station/link/poll_task.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

namespace karvex::devlink {
namespace {

using namespace std::chrono_literals;

// A client's loop waits on a condition variable with the token or on the
// signal; Stop must reach either, and a stopped task is never run again.
TEST(PollTask, StopEndsEitherKindOfWaitAndIsFinal) {
  struct Case {
    const char* name;
    std::function<void(PollTask&)> wait;
  };
  const Case cases[] = {
      {"token", [](PollTask& t) {
         std::mutex m;
         std::condition_variable_any cv;
         std::unique_lock lock(m);
         cv.wait(lock, t.Token(), [] { return false; });
       }},
      {"signal", [](PollTask& t) {
         while (!t.Signal().WaitFor(1h)) {
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PollTask task;
    StopSignal waiting;
    std::atomic<bool> ended{false};
    task.Run([&] {
      waiting.Close();
      c.wait(task);
      ended = true;
    });
    ASSERT_TRUE(waiting.WaitFor(20s));
    EXPECT_TRUE(task.Stop());
    task.Join();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(task.Stop());

    std::atomic<bool> again{false};
    task.Run([&] { again = true; });
    task.Start(SystemClock(), 1ms, [&] { again = true; });
    task.Join();
    EXPECT_FALSE(again.load());
  }
}

}  // namespace
}  // namespace karvex::devlink
