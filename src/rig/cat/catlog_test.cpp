/*
 * Checks what reaches the CAT log on its two paths. Tests with a LogCapture read the lines the
 * hook receives, while the fallback test sets no hook and reads the file a child process wrote.
 * The wire trace is process-wide, so the test that turns it on also turns it off.
 */
#include "rig/cat/catlog.h"

#include <cstdlib>
#include <optional>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "rig/cat/cattest.h"
#include "testsupport/testsupport.h"

namespace karvex::cat {
namespace {

using testing::LogCapture;

TEST(CatLog, HookGetsTheLineWithItsPrefix) {
  LogCapture log;
  Printf("kenwood: discarding {} while waiting for {}", Quote("FA00014074000;"), "IF");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"cat: kenwood: discarding \"FA00014074000;\" while waiting for IF"});
}

TEST(CatLog, WireTraceWritesFramesOnlyWhileOn) {
  LogCapture log;
  const std::vector<std::uint8_t> frame = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};

  TraceCIV("TX", frame);  // off: nothing
  TraceText("kenwood", "TX", "IF;");
  SetCIVTrace(true);
  EXPECT_TRUE(CIVTraceEnabled());
  TraceCIV("TX", frame);
  TraceCIV("RX", {});  // empty frames are not traced
  TraceText("kenwood", "RX", "");
  TraceText("kenwood", "RX", "IF00014074000\r;");
  SetCIVTrace(false);
  EXPECT_FALSE(CIVTraceEnabled());
  TraceCIV("TX", frame);

  // Switching logs a line too, so the two changes frame the two traced frames. The carriage return
  // appears escaped, which keeps a frame on one line.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "cat: wire trace ON — every CAT frame to and from the rig is logged",
                             "cat: civ TX FE FE 94 E0 03 FD",
                             R"(cat: kenwood RX "IF00014074000\r;")",
                             "cat: wire trace OFF",
                         }));
}

// The fallback file is opened once per process, so each case runs in a
// fresh copy of the test program.
class CatLogFallback : public ::testing::TestWithParam<bool> {};

TEST_P(CatLogFallback, WritesDatedLinesUnderTheConfigFolder) {
  // The threadsafe style starts the test program anew for the child, which runs this test again
  // from the top up to EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The copy that runs the statement finds the parent's folder in the
  // environment.
  static const char* kHomeVar = "KARVEX_TEST_CATLOG_HOME";
  // Stays empty in the child, which must write into the parent's folder for the parent to find the
  // file.
  std::optional<karvex::testing::TempDir> made;
  karvex::testing::EnvScope env;
  std::filesystem::path home;
  if (const char* h = std::getenv(kHomeVar)) {
    home = h;
  } else {
    made.emplace();
    home = made->path();
    env.Set(kHomeVar, home.c_str());
  }
  const bool viaXDG = GetParam();
  const auto config = viaXDG ? home / "xdg" : home / ".config";
  // The environment and umask set here change only in the child. A umask of 022 leaves the file's
  // 0644 whole, which a stricter inherited one would cut down. Exit code 3 would mean the trace
  // was on at start.
  EXPECT_EXIT(
      {
        ::setenv("HOME", home.c_str(), 1);
        if (viaXDG) {
          ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        } else {
          ::unsetenv("XDG_CONFIG_HOME");
        }
        ::umask(022);
        if (CIVTraceEnabled()) std::exit(3);  // off at every start
        Print("kenwood: connected on /dev/ttyUSB0 @ 9600 baud, model=\"TS-2000\"");
        Printf("second {}\n", 2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  const auto file = config / "Karvex" / "cat.log";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(karvex::testing::ModeOf(config / "Karvex"), 0755u);
  EXPECT_EQ(karvex::testing::ModeOf(file), 0644u);
  // The match must cover the whole file, so a second newline after "second 2", whose message
  // already ends in one, would fail.
  const std::regex want(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} kenwood: connected on /dev/ttyUSB0 @ 9600 baud, model="TS-2000"
\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} second 2
)");
  auto text = karvex::testing::ReadFile(file);
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

INSTANTIATE_TEST_SUITE_P(ConfigFolder, CatLogFallback, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "XDGConfigHome" : "HomeConfig"; });

}  // namespace
}  // namespace karvex::cat
