// The program's own upkeep with the whole App: the companion programs that
// start with the program.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest.h"
#include "testsupport/testsupport.h"

namespace karvex::app {
namespace {

namespace fs = std::filesystem;
using karvex::testing::ReadFile;
using karvex::testing::WriteFile;
using namespace std::chrono_literals;

// WaitForText waits up to 10 s for a file to be written.
std::string WaitForText(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p) && fs::file_size(p) > 0) return ReadFile(p);
    std::this_thread::sleep_for(10ms);
  }
  return "<nothing>";
}

TEST(CompanionStart, EnabledProgramsStartWithTheProgram) {
  karvex::testing::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path script = tmp / "companion.sh";
  WriteFile(script, "#!/bin/sh\necho \"$*\" > started\n");
  fs::permissions(script, fs::perms(0755));
  {
    App first(data.string());
    apptest::QuietWindow w;
    apptest::StartQuietly(first, w);
    autostart::Program p{"1", "Companion", script.string(), R"(--band "20 m")", true};
    ASSERT_TRUE(first.autostart->SaveAutostartPrograms({p}));
    first.Shutdown();
  }
  apptest::LogTail log;
  App second(data.string());
  apptest::QuietWindow w;
  apptest::StartQuietly(second, w);
  EXPECT_EQ(WaitForText(tmp / "started"), "--band 20 m\n");
  second.background.Stop();
  auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "autostart: Companion — launched (started companion.sh)"), lines.end());
  second.Shutdown();
}

}  // namespace
}  // namespace karvex::app
