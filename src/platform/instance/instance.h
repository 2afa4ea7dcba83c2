// One running instance per user. The guard is a lock file named after
// "Karvex-SingleInstance-Mutex", held with flock() for the life of the
// process, so the system releases it however the process ends. Beside it the
// holder listens on a local socket; a second start connects there and writes
// "present", and the holder brings its window to the front.
//
// Both files live in the user's runtime folder ($XDG_RUNTIME_DIR), else in a
// private folder "karvex-<uid>" of the temporary folder; both have mode 0600,
// and the listener only takes requests from processes of the same user.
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

  // focusExistingWindow asks the holder of the guard to present its window.
  // Does nothing when there is no holder.
  void focusExistingWindow();

  // OnPresent sets what the holder does when asked to present its window;
  // it runs on the listener's thread. An empty function ignores the requests.
  void OnPresent(std::function<void()> present);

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
  std::jthread listener_;
};

}  // namespace karvex::instance
