/*
 * Exercises the one-running-program guard with several Guard objects in one process that share a
 * temporary folder and so compete for one lock. The first to acquire plays the running program;
 * later ones must be refused, and their present requests arrive in PresentCounter through the
 * callback set before the holder acquires. The waiting tests replace the clock and the sleep
 * through FakeTime, so twenty seconds pass without real delay. Helpers are declared ahead of the
 * guards that call back into them, so they are destroyed after them.
 */
#include "platform/instance/instance.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using karvex::testing::TempDir;

// Counts the present requests that reach a holder, and lets a test wait for one.
class PresentCounter {
 public:
  // The callback captures this, so the counter must outlive the guard that holds it. The lock is
  // there because the test reads count_ while the callback may be running.
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mu_);
      ++count_;
      cv_.notify_all();
    };
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  // n is the total since construction, not a number of new requests: after waitFor(1) the next
  // request is awaited with waitFor(2). False means the 10 s ran out.
  bool waitFor(int n) {
    std::unique_lock lock(mu_);
    // Only a bound against a hang: the request is sent before this wait starts.
    return cv_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A clock that moves only when the code under test sleeps.
struct FakeTime {
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> onSleep;

  // Both closures point at this object, so it must stay in place while a guard made from the
  // config lives.
  Guard::Config config(const std::filesystem::path& folder) {
    Guard::Config c;
    c.folder = folder;
    c.now = [this] { return t; };
    c.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      t += d;
      // Runs after the sleep is recorded and the clock moved, so a hook sees the current sleep
      // already counted in sleeps.
      if (onSleep) onSleep();
    };
    return c;
  }
};

Guard::Config inFolder(const std::filesystem::path& folder) {
  Guard::Config c;
  c.folder = folder;
  return c;
}

// lstat reports on the path itself, so a symbolic link in the file's place would show its own
// mode. If the call fails, the zeroed st yields 0 after the failure is recorded.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(Guard, SecondStartIsRefusedAndAsksTheFirstToPresent) {
  TempDir runtime;
  PresentCounter presented;
  Guard first(inFolder(runtime.path()));
  first.OnPresent(presented.callback());
  ASSERT_TRUE(first.acquireSingleInstance());
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(first.LockPath(), (runtime / "Karvex-SingleInstance-Mutex.lock").string());
  EXPECT_EQ(modeOf(first.LockPath()), 0600u);
  EXPECT_EQ(modeOf(first.SocketPath()), 0600u);

  Guard second(inFolder(runtime.path()));
  EXPECT_FALSE(second.acquireSingleInstance());
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(presented.waitFor(1));
  EXPECT_EQ(second.RunningAddress(), "") << "a window has no address to give";

  // Asks again without another attempt at the lock; the count is a running total, so this request
  // makes it 2.
  second.focusExistingWindow();
  EXPECT_TRUE(presented.waitFor(2));
}

TEST(Guard, SecondStartLearnsTheAddressOfTheFirstsPage) {
  TempDir runtime;
  PresentCounter presented;
  Guard first(inFolder(runtime.path()));
  first.OnPresent(presented.callback());
  ASSERT_TRUE(first.acquireSingleInstance());
  const std::string address = "http://127.0.0.1:8413/?token=" + std::string(64, 'a');
  first.SetAddress(address);

  Guard second(inFolder(runtime.path()));
  EXPECT_FALSE(second.acquireSingleInstance());
  EXPECT_EQ(second.RunningAddress(), address);
  EXPECT_TRUE(presented.waitFor(1));

  // second already learned the earlier address, so an empty answer below shows that
  // focusExistingWindow asks the holder anew.
  first.SetAddress("");
  EXPECT_EQ(second.focusExistingWindow(), "");
}

TEST(Guard, TakesTheRuntimeFolderOnlyWhenItIsPrivate) {
  TempDir tmp;
  karvex::testing::EnvScope env;
  // The fallback's parent, so that the test does not touch the real one.
  fs::create_directory(tmp / "tmp");
  env.Set("TMPDIR", (tmp / "tmp").c_str());
  const fs::path fallback = tmp / "tmp" / ("karvex-" + std::to_string(::geteuid()));
  struct Case {
    const char* name;
    fs::perms mode;
    bool used;
  };
  const Case cases[] = {
      {"owner only", fs::perms::owner_all, true},
      {"others may read and enter", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec, false},
      {"anyone may write", fs::perms::all, false},
      {"the group may enter", fs::perms::owner_all | fs::perms::group_exec, false},
  };
  for (const auto& c : cases) {
    fs::path runtime = tmp / "run";
    fs::create_directory(runtime);
    // Replacing the mode explicitly keeps the umask from narrowing what create_directory gave,
    // which would make the open cases look private.
    fs::permissions(runtime, c.mode, fs::perm_options::replace);
    env.Set("XDG_RUNTIME_DIR", runtime.c_str());
    Guard guard;
    fs::path folder = fs::path(guard.LockPath()).parent_path();
    EXPECT_EQ(folder, c.used ? runtime : fallback) << c.name;
    EXPECT_EQ(modeOf(folder.string()), 0700u) << c.name;
    fs::remove_all(runtime);
  }
  env.Set("XDG_RUNTIME_DIR", (tmp / "missing").c_str());
  EXPECT_EQ(fs::path(Guard().LockPath()).parent_path(), fallback) << "a missing folder";
}

TEST(Guard, IsFreeAgainWhenTheHolderEnds) {
  TempDir runtime;
  auto first = std::make_unique<Guard>(inFolder(runtime.path()));
  ASSERT_TRUE(first->acquireSingleInstance());
  first.reset();

  PresentCounter presented;
  Guard second(inFolder(runtime.path()));
  second.OnPresent(presented.callback());
  EXPECT_TRUE(second.acquireSingleInstance());
  EXPECT_TRUE(second.Held());

  // The new holder listens on its own socket.
  Guard third(inFolder(runtime.path()));
  EXPECT_FALSE(third.acquireSingleInstance());
  EXPECT_TRUE(presented.waitFor(1));
}

TEST(Guard, PostUpdateStartWaitsTwentySecondsInStepsOf300ms) {
  TempDir runtime;
  Guard first(inFolder(runtime.path()));
  ASSERT_TRUE(first.acquireSingleInstance());

  FakeTime noWait;
  Guard plain(noWait.config(runtime.path()));
  EXPECT_FALSE(plain.acquireInstance(false));
  EXPECT_TRUE(noWait.sleeps.empty()) << "an ordinary second start gives up at once";

  FakeTime time;
  Guard waiting(time.config(runtime.path()));
  // The clock stands at 19.8 s after 66 sleeps, still before the deadline, so a 67th follows and
  // takes it to 20.1 s, which ends the wait.
  EXPECT_FALSE(waiting.acquireInstance(true));
  // Tries at 300 ms steps while the clock is before the 20 s deadline.
  EXPECT_EQ(time.sleeps.size(), 67u);
  for (auto d : time.sleeps) EXPECT_EQ(d, 300ms);
  EXPECT_FALSE(waiting.Held());
}

TEST(Guard, PostUpdateStartGoesOnOnceTheOldProgramEnds) {
  TempDir runtime;
  auto old = std::make_unique<Guard>(inFolder(runtime.path()));
  ASSERT_TRUE(old->acquireSingleInstance());

  FakeTime time;
  time.onSleep = [&] {
    // The holder goes away during the third sleep, so the try right after it succeeds and no
    // fourth sleep is recorded.
    if (time.sleeps.size() == 3) old.reset();
  };
  Guard updated(time.config(runtime.path()));
  EXPECT_TRUE(updated.acquireInstance(true));
  EXPECT_TRUE(updated.Held());
  EXPECT_EQ(time.sleeps.size(), 3u);
}

TEST(Guard, RunsWithoutAGuardWhenNoFolderIsUsable) {
  TempDir tmp;
  karvex::testing::WriteFile(tmp / "not-a-folder", "x");
  Guard a(inFolder(tmp / "not-a-folder"));
  Guard b(inFolder(tmp / "not-a-folder"));
  // Both calls return true although neither has a folder to lock in: true means the program may go
  // on, and Held tells whether a lock stands behind it.
  EXPECT_TRUE(a.acquireSingleInstance());
  EXPECT_TRUE(b.acquireSingleInstance());
  EXPECT_FALSE(a.Held());
  b.focusExistingWindow();  // nothing to reach; must not fail
}

TEST(Guard, IgnoresAnythingButThePresentRequest) {
  TempDir runtime;
  PresentCounter presented;
  Guard first(inFolder(runtime.path()));
  first.OnPresent(presented.callback());
  ASSERT_TRUE(first.acquireSingleInstance());

  // Hand-made clients: one says something else, one says nothing at all.
  for (std::string_view said : {std::string_view("quit"), std::string_view()}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, first.SocketPath().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The empty entry sends nothing, so the listener meets a connection that closes without a
    // byte.
    if (!said.empty()) {
      ASSERT_GT(::send(fd, said.data(), said.size(), 0), 0);
    }
    ::close(fd);
  }
  Guard second(inFolder(runtime.path()));
  second.focusExistingWindow();
  ASSERT_TRUE(presented.waitFor(1));
  // The listener serves clients one at a time in the order they came, so the
  // two earlier ones were handled before the real request: they did not count.
  EXPECT_EQ(presented.count(), 1);
}

}  // namespace
}  // namespace karvex::instance
