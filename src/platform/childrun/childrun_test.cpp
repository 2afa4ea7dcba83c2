/*
 * Checks childrun::Run against real shell scripts, written into a temporary folder for each test,
 * so the processes, pipes and signals are the system's own. The cases cover exit codes and output,
 * a run killed at its limit, output cut at its bound, and programs that cannot start. Two helpers
 * serve them: one writes an executable script, the other asks /proc whether a process still runs.
 */
#include "platform/childrun/childrun.h"

#include <signal.h>

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::childrun {
namespace {

using karvex::testing::TempDir;
using namespace std::chrono_literals;

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::filesystem::path p = dir / name;
  karvex::testing::WriteFile(p, "#!/bin/sh\n" + body);
  // The file is started directly, so it needs the execute permission as well as the interpreter
  // line.
  std::filesystem::permissions(p, std::filesystem::perms(0755));
  return p.string();
}

// running: the process exists and is no zombie (a killed orphan may wait
// long for a reaper).
bool running(pid_t pid) {
  std::string stat = karvex::testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The line reads like "4321 (sleep) S 1", with the state two places after the closing
  // parenthesis. The search runs from the end because a program's name may itself hold a
  // parenthesis.
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ChildRun, EndsWithTheProgramsCodeAndBothStreamsInOrder) {
  TempDir dir;
  struct Case {
    std::string name, body;
    std::vector<std::string> args;
    int code;
    std::string output;
  } cases[] = {
      {"args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n", {"b c", "$(touch pwned)", "x;y", "'q'"}, 0,
       "[b c][$(touch pwned)][x;y]['q']"},
      {"mixed", "echo out1; echo err1 >&2; echo out2; exit 3\n", {}, 3, "out1\nerr1\nout2\n"},
      {"silent", "exit 1\n", {}, 1, ""},
      {"stdin", "cat; echo done\n", {}, 0, "done\n"},  // reads /dev/null, never waits
      {"signal", "kill -9 $$\n", {}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = childrun::Run(script(dir, c.name + ".sh", c.body), c.args);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out->exitCode, c.code);
    // The "args" case proves that arguments arrive as they stand: "$(touch pwned)" comes back as
    // text.
    EXPECT_EQ(out->output, c.output);
    EXPECT_FALSE(out->timedOut);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ChildRun, KillsARunPastItsLimitWithWhatItStarted) {
  TempDir dir;
  // The shell waits on a child that holds the pipe too, both for an hour:
  // the run ends only if the limit kills them both.
  const std::filesystem::path shellPid = dir / "shell.pid", childPid = dir / "child.pid";
  std::string hang = script(dir, "hang.sh",
                            "echo $$ > " + shellPid.string() + "; echo started; sleep 3600 & echo $! > " +
                                childPid.string() + "; sleep 3600; wait\n");
  // Run blocks its caller, so it goes on another thread and the test can give up after 60 seconds.
  auto run = std::async(std::launch::async, [&] { return childrun::Run(hang, {}, Options{.limit = 300ms}); });
  if (run.wait_for(60s) != std::future_status::ready) {
    // Ends the hour-long group here, so the failing test does not wait it out.
    ::kill(-std::stoi(karvex::testing::ReadFile(shellPid)), SIGKILL);
    FAIL() << "the run went on past its limit";
  }
  auto out = run.get();
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->timedOut);
  EXPECT_EQ(out->exitCode, -1);
  EXPECT_EQ(out->output, "started\n");
  pid_t child = std::stoi(karvex::testing::ReadFile(childPid));
  // The child is not this program's to wait for, so its end is polled.
  EXPECT_TRUE(karvex::testing::WaitUntil([&] { return !running(child); })) << "the started child runs on";
}

TEST(ChildRun, KeepsOutputUpToItsBound) {
  TempDir dir;
  std::string loud = script(dir, "loud.sh", "head -c 100000 /dev/zero | tr '\\0' x; echo; exit 4\n");
  auto out = childrun::Run(loud, {}, Options{.maxOutput = 1000});
  ASSERT_TRUE(out) << out.error().text;
  // The script writes 100001 bytes; reaching exit 4 shows that the excess was drained.
  EXPECT_EQ(out->exitCode, 4);
  EXPECT_EQ(out->output, std::string(1000, 'x'));
}

TEST(ChildRun, AProgramThatCannotStartIsAnErrorWithTheSystemsText) {
  TempDir dir;
  // Written without the execute permission that script() sets.
  karvex::testing::WriteFile(dir / "plain.txt", "echo never\n");
  struct Case {
    std::string path, text;
  } cases[] = {
      {(dir / "nothing").string(), "No such file or directory"},
      {(dir / "plain.txt").string(), "Permission denied"},
  };
  for (const Case& c : cases) {
    auto out = childrun::Run(c.path, {});
    ASSERT_FALSE(out) << c.path;
    EXPECT_EQ(out.error().text, c.text);
  }
}

}  // namespace
}  // namespace karvex::childrun
