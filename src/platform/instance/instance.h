// One running instance per user. The guard is a lock file named after
// "Karvex-SingleInstance-Mutex", held with flock() for the life of the
// process, so the system releases it however the process ends. Beside it the
// holder listens on a local socket; a second start connects there and writes
// "present", and the holder brings its window to the front and answers with
// the address of its page when it has one (the browser shell's), as a line.
//
// Both files live in the user's runtime folder ($XDG_RUNTIME_DIR) when that
// is a folder of this user that nobody else may enter, else in such a folder
// "karvex-<uid>" of the temporary folder; both have mode 0600, and either side
// only talks to a process of the same user: the address carries the page's
// access token.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace karvex::instance {

inline constexpr std::string_view kGuardName = "Karvex-SingleInstance-Mutex";
inline constexpr std::string_view kPresentRequest = "present";
// The longest address a holder's answer may carry.
inline constexpr std::size_t kMaxAddress = 4096;

// How long a start after an update waits for the previous program to end,
// and how often it tries.
inline constexpr std::chrono::milliseconds kPostUpdateWait{20'000};
inline constexpr std::chrono::milliseconds kPostUpdateRetry{300};

class Guard {
 public:
  struct Config {
    // Folder of the lock file and socket; empty: the user's runtime folder.
    std::filesystem::path folder;
    // The clock and sleep of the post-update wait; empty: the real ones.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  Guard();
  explicit Guard(Config config);
  // Stops the listener and releases the guard.
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // acquireSingleInstance takes the guard. True when it is now held, or when
  // it cannot be used at all (no usable folder): the program then runs
  // without one. False when another instance holds it, after asking that
  // instance to present its window.
  bool acquireSingleInstance();

  // acquireInstance: acquireSingleInstance, and with wait (the start after an
  // update) up to 20 s more of tries every 300 ms for the other to end.
  bool acquireInstance(bool wait);

  // focusExistingWindow asks the holder of the guard to present its window,
  // and gives the address of its page; empty when it has none, or when there
  // is no holder.
  std::string focusExistingWindow();

  // OnPresent sets what the holder does when asked to present its window;
  // it runs on the listener's thread. An empty function ignores the requests.
  void OnPresent(std::function<void()> present);

  // SetAddress sets the address the holder gives to a second start; empty:
  // none.
  void SetAddress(std::string address);

  // RunningAddress: what the holder answered to the last request of
  // acquireSingleInstance that found it.
  const std::string& RunningAddress() const { return runningAddress_; }

  // Held tells whether this guard holds the lock.
  bool Held() const { return lockFd_ >= 0; }

  // Paths of the two files (empty when no folder is usable).
  std::string LockPath() const;
  std::string SocketPath() const;

 private:
  void startListener();
  void listen(std::stop_token stop);
  void serveOne(int conn);

  Config config_;
  std::filesystem::path folder_;
  bool folderUsable_ = false;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::mutex presentMu_;
  std::function<void()> present_;
  std::string address_;
  std::string runningAddress_;
  std::jthread listener_;
};

}  // namespace karvex::instance
