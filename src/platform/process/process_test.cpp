/*
 * Checks Spawn and RunningProcessNames against real processes. A small shell script serves as the
 * child and leaves its arguments and working folder in a file, which WaitForFile polls for because
 * Spawn does not wait.
 */
#include "platform/process/process.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::process {
namespace {

using karvex::testing::TempDir;
using namespace std::chrono_literals;

// WaitForFile waits up to 10 s for a file the child writes.
bool WaitForFile(const std::filesystem::path& p) {
  for (int i = 0; i < 1000; ++i) {
    // The shell creates out.txt empty when it opens the redirection, so existence alone would be
    // too early a sign.
    if (std::filesystem::exists(p) && std::filesystem::file_size(p) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Spawn, ArgumentsArriveWholeInTheProgramsFolder) {
  TempDir dir;
  std::filesystem::path script = dir / "show args.sh";
  karvex::testing::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > out.txt\npwd >> out.txt\n");
  std::filesystem::permissions(script, std::filesystem::perms(0755));

  SpawnOptions opts;
  opts.reap = true;
  // opts.dir is empty, so the child runs in the script's folder and its relative out.txt lands in
  // dir. A shell in between would split "b c" and run the touch, leaving the file pwned.
  ASSERT_TRUE(Spawn(script.string(), {"b c", "$(touch pwned)", "x;y"}, opts));
  ASSERT_TRUE(WaitForFile(dir / "out.txt"));
  std::this_thread::sleep_for(100ms);  // the second line
  EXPECT_EQ(karvex::testing::ReadFile(dir / "out.txt"), "[b c][$(touch pwned)][x;y]" + dir.path().string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(Spawn, FailureIsTheSystemsText) {
  TempDir dir;
  Status missing = Spawn((dir / "nothing").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
  karvex::testing::WriteFile(dir / "plain.txt", "x");
  // The file exists but has no execute bit, so the exec itself is refused.
  Status notExec = Spawn((dir / "plain.txt").string(), {});
  ASSERT_FALSE(notExec);
  EXPECT_EQ(notExec.error().text, "Permission denied");
}

TEST(RunningProcessNames, HoldsThisProgramInLowerCase) {
  auto names = RunningProcessNames();
  ASSERT_TRUE(names) << names.error().text;
  // Holds only while the test binary bears this name, in whatever case.
  EXPECT_TRUE(names->contains("karvex_process_test"));
  for (const std::string& n : *names) {
    EXPECT_EQ(n.find('/'), std::string::npos) << n;
    EXPECT_TRUE(std::none_of(n.begin(), n.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << n;
  }
}

}  // namespace
}  // namespace karvex::process
