// A second process for a test that must kill (or outlive) a program: this
// test program started afresh, running only the test that runs now, in
// that test's child part.
//
// Why not fork(): a test process often runs threads already (a service's
// stand-in, a pool of the program's). A fork copies the process at a moment
// when one of them may hold a lock, the allocator's above all under the
// sanitizers, and the child, which has none of those threads, then waits on
// that lock for ever. A fresh program has no such state.
//
// The contract:
//  - The parent makes a TestChild. The child runs the same test from the
//    start (the test's fixture included), so the test's body begins with
//    `if (IsTestChild()) { ...the child's part...; }`, a part that never
//    returns (it ends in _exit, AwaitKill or a kill from the parent).
//  - The parent hands values to the child by name (TestChildParam in the
//    child); the child's own temporary files (TMPDIR) are in a folder of the
//    parent's TempDir, since nothing cleans up after a killed program.
//  - The child tells the parent lines (TellParent / TestChild::Heard) and
//    waits for the parent's word to go on (AwaitParentGo / TestChild::Go).
//  - The test runner's settings of the parent (GTEST_* variables: a shard
//    of the run, a report file) are not the child's; its output goes to a
//    file of the parent's folder (TestChild::Output).
//  - The child still running when its TestChild ends is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "testsupport/testsupport.h"

namespace karvex::testing {

// ---- In the child. ----------------------------------------------------------------

// IsTestChild: this process is a TestChild, running the test's child part.
bool IsTestChild();

// TestChildParam: the value the parent gave under `name`, or "".
std::string TestChildParam(std::string_view name);

// TellParent sends one line (no newline in it) to the parent; the child
// ends (exit code 2) when the parent no longer listens.
void TellParent(std::string_view line);

// AwaitParentGo waits for the parent's TestChild::Go; the child ends (exit
// code 2) when the parent is gone.
void AwaitParentGo();

// AwaitKill: nothing more to do until the parent kills the child.
[[noreturn]] void AwaitKill();

// ---- In the parent. ---------------------------------------------------------------

class TestChild {
 public:
  // Starts the child on the test running now, `params` handed to it, its
  // output and temporary files in `dir`. A failure to start is the test's.
  TestChild(const TempDir& dir, const std::map<std::string, std::string>& params = {});
  ~TestChild();
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  // pid: the child's process id, -1 once it was reaped (or never started).
  pid_t pid() const { return pid_; }

  // Heard: the child's next line, or nothing when it ended (or `within`
  // passed) before it told one.
  std::optional<std::string> Heard(std::chrono::milliseconds within = std::chrono::minutes(2));

  // Go gives the child the word it waits for.
  void Go();

  // Ended waits at most `within` for the child to end by itself (a kill
  // from elsewhere included) and gives its wait status (see waitpid), or
  // nothing when it still runs.
  std::optional<int> Ended(std::chrono::milliseconds within);

  // Killed kills the child when it still runs and says whether a SIGKILL
  // was what ended it.
  bool Killed();

  // Output: what the child wrote, for a failure's message.
  std::string Output() const;

 private:
  void reap(bool kill);

  std::filesystem::path output_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = 0;
  int from_ = -1;
  int to_ = -1;
  std::string pending_;
};

}  // namespace karvex::testing
