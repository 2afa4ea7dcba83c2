#include "platform/childrun/childrun.h"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::childrun {
namespace {

using karvex::testing::TempDir;
using namespace std::chrono_literals;

std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::filesystem::path p = dir / name;
  karvex::testing::WriteFile(p, "#!/bin/sh\n" + body);
  std::filesystem::permissions(p, std::filesystem::perms(0755));
  return p.string();
}

// running: the process exists and is no zombie (a killed orphan may wait
// long for a reaper).
bool running(pid_t pid) {
  std::string stat = karvex::testing::ReadFile("/proc/" + std::to_string(pid) + "/stat");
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
    EXPECT_EQ(out->output, c.output);
    EXPECT_FALSE(out->timedOut);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ChildRun, KillsARunPastItsLimitWithWhatItStarted) {
  TempDir dir;
  // The shell waits on a child that holds the pipe too: both must go.
  std::string hang = script(dir, "hang.sh", "echo started; sleep 60 & echo $! > " + (dir / "child.pid").string() +
                                                "; sleep 60; wait\n");
  auto begin = std::chrono::steady_clock::now();
  auto out = childrun::Run(hang, {}, Options{.limit = 300ms});
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->timedOut);
  EXPECT_EQ(out->exitCode, -1);
  EXPECT_EQ(out->output, "started\n");
  EXPECT_LT(took, 10s);
  pid_t child = std::stoi(karvex::testing::ReadFile(dir / "child.pid"));
  EXPECT_TRUE(karvex::testing::WaitUntil([&] { return !running(child); }, 1s)) << "the started child runs on";
}

TEST(ChildRun, KeepsOutputUpToItsBound) {
  TempDir dir;
  std::string loud = script(dir, "loud.sh", "head -c 100000 /dev/zero | tr '\\0' x; echo; exit 4\n");
  auto out = childrun::Run(loud, {}, Options{.maxOutput = 1000});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->exitCode, 4);
  EXPECT_EQ(out->output, std::string(1000, 'x'));
}

TEST(ChildRun, AProgramThatCannotStartIsAnErrorWithTheSystemsText) {
  TempDir dir;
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
