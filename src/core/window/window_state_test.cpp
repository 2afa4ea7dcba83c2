/*
 * Checks the placement file and the visibility rule against literal expectations. The file tests
 * work in temporary folders, going through the real reader and writer, and the visibility test
 * passes in its own screen bounds, so the monitors of the machine running it play no part.
 */
#include "core/window/window_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::window {
namespace {

using karvex::testing::ReadFile;
using karvex::testing::TempDir;
using karvex::testing::WriteFile;

TEST(WindowState, WritesAndReadsTheFile) {
  TempDir tmp;
  writeWindowState(tmp.path().string(), {-1920, 40, 1280, 800, true});
  // The text is compared whole, so member order and the two-space indent are part of what is
  // tested, as is the missing newline at the end.
  EXPECT_EQ(ReadFile(tmp / "window.json"), R"({
  "x": -1920,
  "y": 40,
  "width": 1280,
  "height": 800,
  "maximised": true
})");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "window.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(readWindowState(tmp.path().string()), (windowState{-1920, 40, 1280, 800, true}));
}

TEST(WindowState, ReadsOnlyAFileThatParses) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::optional<windowState> want;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"not JSON", "{\"x\": 1", std::nullopt},
      {"not an object", "12", std::nullopt},
      {"text for a number", R"({"x": "10", "y": 0, "width": 1200, "height": 800, "maximised": false})", std::nullopt},
      {"fraction", R"({"x": 1.5, "y": 0, "width": 1200, "height": 800, "maximised": false})", std::nullopt},
      {"too large", R"({"x": 99999999999, "y": 0, "width": 1200, "height": 800})", std::nullopt},
      {"number for the flag", R"({"maximised": 1})", std::nullopt},
      {"members missing read as zero", R"({"width": 1200, "height": 800})", windowState{0, 0, 1200, 800, false}},
  };
  for (const auto& c : cases) {
    // A folder for each case keeps one case's file from being read by the next; without content no
    // file is written, which is the "no file" case.
    TempDir tmp;
    if (c.content) WriteFile(tmp / "window.json", *c.content);
    EXPECT_EQ(readWindowState(tmp.path().string()), c.want) << c.name;
  }
}

TEST(WindowState, OnSomeMonitorWantsAGrabbableStrip) {
  const screen::Bounds fullHD{0, 0, 1920, 1080, true};
  const screen::Bounds twoScreens{-1920, 0, 3840, 1080, true};
  struct Case {
    const char* name;
    screen::Bounds screen;
    int x, y, width, height;
    bool want;
  };
  // The cases sit on both sides of the limits. At 1760,1048 the full HD screen leaves 1920 - 1760
  // = 160 by 1080 - 1048 = 32, and one pixel lower only 31. At x -1041 the right edge is at -1041
  // + 1200 = 159. With two screens the desktop runs from -1920 to 1920, so a window at y -900 and
  // 800 high ends 100 px above it.
  const Case cases[] = {
      {"fully visible", fullHD, 100, 100, 1200, 800, true},
      {"100 px of width visible", fullHD, 1820, 100, 1200, 800, false},
      {"160 x 32 visible", fullHD, 1760, 1048, 1200, 800, true},
      {"160 x 31 visible", fullHD, 1760, 1049, 1200, 800, false},
      {"159 px of width visible on the left", fullHD, -1041, 0, 1200, 800, false},
      {"monitor no longer attached", fullHD, 3000, 0, 1200, 800, false},
      {"second monitor on the left", twoScreens, -1920, 0, 1100, 700, true},
      {"above every monitor", twoScreens, 0, -900, 1200, 800, false},
      {"unknown screen counts as on", screen::Bounds{}, 50000, 50000, 1200, 800, true},
  };
  for (const auto& c : cases) {
    auto bounds = [&c] { return c.screen; };
    EXPECT_EQ(onSomeMonitor(c.x, c.y, c.width, c.height, bounds), c.want) << c.name;
  }
}

}  // namespace
}  // namespace karvex::window
