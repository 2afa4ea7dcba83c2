/*
 * Checks the union of monitors on a fixed table, then measures a real display served by a private
 * Xvfb. The display test depends on its order: it measures before GDK opens anything, starts the
 * server, points DISPLAY at it and only then initialises GDK.
 */
#include "platform/screen/screen.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

extern char** environ;

namespace karvex::screen {
namespace {

TEST(SpanOfMonitors, CoversEveryMonitor) {
  struct Case {
    const char* name;
    std::vector<Bounds> monitors;
    Bounds want;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {{0, 0, 1920, 1080, true}}, {0, 0, 1920, 1080, true}},
      {"second on the left", {{0, 0, 1920, 1080, true}, {-1920, 0, 1920, 1080, true}}, {-1920, 0, 3840, 1080, true}},
      {"different heights, one above",
       {{0, 0, 2560, 1440, true}, {2560, 200, 1280, 1024, true}, {0, -1080, 1920, 1080, true}},
       {0, -1080, 3840, 2520, true}},
      {"no area", {{0, 0, 0, 0, true}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spanOfMonitors(c.monitors), c.want) << c.name;
  }
}

// A private X server for the test, found by the display number it reports.
class Xvfb {
 public:
  // The server writes its display number and a line feed to descriptor 3 once it is ready for
  // clients, so the constructor blocks until then. When the spawn fails, display() stays empty.
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed above, a server that dies early ends the read below
    // instead of leaving it waiting for ever.
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(VirtualScreenBounds, FollowsTheDisplay) {
  // Before any display is open there is no screen to measure.
  EXPECT_FALSE(virtualScreenBounds().valid);

  Xvfb server;
  KARVEX_REQUIRE_PEER(!server.display().empty(), "Xvfb");
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  EXPECT_EQ(virtualScreenBounds(), (Bounds{0, 0, 1600, 900, true}));
  // Closed while the server still runs: server is destroyed at the end of the scope, and GDK ends
  // the program when its X connection breaks.
  gdk_display_close(gdk_display_get_default());
}

}  // namespace
}  // namespace karvex::screen
