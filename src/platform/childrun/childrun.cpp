#include "platform/childrun/childrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

extern char** environ;

namespace karvex::childrun {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A killed group's pipe closes at once; a writer that left the group may
// keep it open, and is not waited for longer than this.
constexpr milliseconds kDrainAfterKill{2000};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The spawn's attributes and file actions, released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup(int outFd) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The child starts with no blocked signals and the usual handlers,
    // whatever this program set for itself, in a group of its own.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

milliseconds until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

// readUntil reads the pipe until its writers are gone (true) or the deadline
// passes (false).
bool readUntil(int fd, Clock::time_point deadline, const Options& opts, std::string& out) {
  char buf[8192];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(until(deadline).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    std::size_t room = opts.maxOutput > out.size() ? opts.maxOutput - out.size() : 0;
    out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
}

// reapUntil waits for the child's end until the deadline; nullopt when it
// is still running then.
std::optional<int> reapUntil(pid_t pid, Clock::time_point deadline) {
  milliseconds nap(1);
  while (true) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return 0;  // not ours to wait for any more
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min(nap, until(deadline)));
    nap = std::min(nap * 2, milliseconds(50));
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Result<Outcome> Run(const std::string& exe, const std::vector<std::string>& args, const Options& opts) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::strerror(errno));
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const auto deadline = Clock::now() + opts.limit;
  pid_t pid = 0;
  {
    SpawnSetup setup(writeEnd.get());
    int rc = ::posix_spawn(&pid, exe.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) return Fail(std::strerror(rc));
  }
  writeEnd.reset();  // only the child writes: its end brings the end of file

  Outcome out;
  bool drained = readUntil(readEnd.get(), deadline, opts, out.output);
  std::optional<int> status;
  if (drained) status = reapUntil(pid, deadline);
  if (!status) {
    out.timedOut = true;
    ::kill(-pid, SIGKILL);
    if (!drained) readUntil(readEnd.get(), Clock::now() + kDrainAfterKill, opts, out.output);
    status = reap(pid);
  }
  out.exitCode = !out.timedOut && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return out;
}

}  // namespace karvex::childrun
