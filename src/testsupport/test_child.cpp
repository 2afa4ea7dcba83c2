/*
 * Reruns the current test in a second process by spawning this same executable with a filter
 * naming that test, and links the two by a pair of pipes. An environment variable marks the child,
 * which finds its pipe ends at fixed descriptors; the parent keeps the opposite ends in from_ and
 * to_. Lines go up, single bytes come down, and end of file means the other side is gone. The
 * parent collects the wait status once, in reap; from then on pid_ is -1 and status_ holds the
 * result.
 */
#include "testsupport/test_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace karvex::testing {

namespace {

// The child's ends of the two pipes, at fixed numbers.
constexpr int kToParent = 3;
constexpr int kFromParent = 4;

constexpr std::string_view kRoleVar = "KARVEX_TEST_CHILD";
// Begins with kRoleVar, so one prefix test in childEnvironment drops both the role and the
// parameters this process may itself have inherited.
constexpr std::string_view kParamPrefix = "KARVEX_TEST_CHILD_";

// Left to the programs the child itself starts (a helper the program runs),
// the pipes would stay open after the child's kill and hide its end.
void keepPipesFromGrandchildren() {
  // The copies dup2 makes carry no close-on-exec flag, so the child has to set it here.
  static std::once_flag once;
  std::call_once(once, [] {
    for (int fd : {kToParent, kFromParent}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  });
}

// The variables the child inherits: the parent's, less what belongs to the
// parent's own run.
std::vector<std::string> childEnvironment(const std::filesystem::path& tmp,
                                          const std::map<std::string, std::string>& params) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("TMPDIR=") || var.starts_with("GTEST_") || var.starts_with(kRoleVar)) continue;
    env.emplace_back(var);
  }
  env.push_back("TMPDIR=" + tmp.string());
  env.push_back(fmt::format("{}=1", kRoleVar));
  for (const auto& [name, value] : params) env.push_back(fmt::format("{}{}={}", kParamPrefix, name, value));
  return env;
}

// The pointers borrow the strings' own storage, so `strings` must stay alive and unchanged until
// the spawn call is done.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// ---- In the child. ----------------------------------------------------------------

bool IsTestChild() {
  const bool child = std::getenv(std::string(kRoleVar).c_str()) != nullptr;
  if (child) keepPipesFromGrandchildren();
  return child;
}

std::string TestChildParam(std::string_view name) {
  const char* v = std::getenv(fmt::format("{}{}", kParamPrefix, name).c_str());
  return v ? v : "";
}

void TellParent(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  if (::write(kToParent, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(2);
}

void AwaitParentGo() {
  char go = 0;
  if (::read(kFromParent, &go, 1) != 1) ::_exit(2);
}

[[noreturn]] void AwaitKill() {
  for (;;) ::pause();
}

// ---- In the parent. ---------------------------------------------------------------

TestChild::TestChild(const TempDir& dir, const std::map<std::string, std::string>& params) {
  // Several children of one test each have files of their own.
  static std::atomic<int> started{0};
  const int n = ++started;
  output_ = dir / fmt::format("child-{}.log", n);
  const auto tmp = dir / fmt::format("child-{}-tmp", n);
  std::filesystem::create_directories(tmp);

  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) {
    ADD_FAILURE() << "a TestChild is started only inside a test";
    return;
  }
  std::vector<std::string> args{"/proc/self/exe",
                                fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name())};
  std::vector<std::string> env = childEnvironment(tmp, params);

  // Close-on-exec keeps the original descriptors out of the child. Otherwise it would hold a write
  // end of the pipe it reads, and AwaitParentGo would not see the parent go.
  int up[2], down[2];
  if (::pipe2(up, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  if (::pipe2(down, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ::close(up[0]);
    ::close(up[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, up[1], kToParent);
  posix_spawn_file_actions_adddup2(&fa, down[0], kFromParent);
  posix_spawn_file_actions_addopen(&fa, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open: it copies descriptor 1 as it stands then, so stderr joins stdout in the
  // log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  auto argv = pointers(args);
  auto envp = pointers(env);
  const int rc = ::posix_spawn(&pid_, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(up[1]);
  ::close(down[0]);
  // With the parent's copies of the child's ends closed, the child's death leaves the upward pipe
  // without a writer, and Heard gets end of file instead of waiting out its limit.
  from_ = up[0];
  to_ = down[1];
  if (rc != 0) {
    ADD_FAILURE() << "spawn: " << std::strerror(rc);
    pid_ = -1;
    return;
  }
  // Through the system call: this C library's own header for it lacks the
  // C linkage a C++ caller needs.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) ADD_FAILURE() << "pidfd_open: " << std::strerror(errno);
}

TestChild::~TestChild() {
  reap(true);
  for (int fd : {from_, to_, pidfd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Bytes past the first newline stay in pending_ for the next call: after reading "a\nb" this
// returns "a" and keeps "b". The deadline is fixed at entry, so a line arriving in pieces gets no
// extra time.
std::optional<std::string> TestChild::Heard(std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{from_, POLLIN, 0};
    if (from_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    char buf[256];
    const ssize_t n = ::read(from_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

void TestChild::Go() { EXPECT_EQ(::write(to_, "g", 1), 1) << "the child is gone"; }

std::optional<int> TestChild::Ended(std::chrono::milliseconds within) {
  if (pid_ > 0) {
    // The process's descriptor becomes readable when it ends.
    pollfd p{pidfd_, POLLIN, 0};
    if (pidfd_ < 0 || ::poll(&p, 1, static_cast<int>(within.count())) != 1) return std::nullopt;
    // The poll has shown that the child ended, so the wait inside does not block on a running
    // process.
    reap(false);
  }
  return status_;
}

// A child that already exited by itself keeps its own status, because a signal to an unreaped
// process changes nothing; the result is then false.
bool TestChild::Killed() {
  reap(true);
  return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
}

std::string TestChild::Output() const { return ReadFile(output_); }

void TestChild::reap(bool kill) {
  // Passing -1 to kill would signal every process this user may signal, and a reaped id may since
  // belong to another process.
  if (pid_ <= 0) return;
  if (kill) ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  pid_ = -1;
}

}  // namespace karvex::testing
