/*
 * Checks how the command line is read: the profile to start with, exact flags, and the browser
 * shell's settings. The profile and flag readers turn an argument list into a plain value, while
 * serveArgs gives either settings or an error. Its settings also go through shellArgs, whose
 * result run() in main.cpp keeps for a restart.
 */
#include "main/args.h"

#include <vector>

#include <gtest/gtest.h>

namespace karvex::main {
namespace {

using Argv = std::vector<std::string>;

TEST(ProfileArg, NamesTheStartProfile) {
  struct Case {
    Argv args;
    std::string want;
  };
  // Blanks around a name are trimmed and inner ones kept, so "  Field Day\t" gives "Field Day". An
  // empty result covers an absent option, a missing value and a misspelt option alike.
  const Case cases[] = {
      {{"--profile", "Home"}, "Home"},
      {{"-profile", "Home"}, "Home"},
      {{"-p", "Home"}, "Home"},
      {{"--profile=Home"}, "Home"},
      {{"-profile=Home"}, "Home"},
      {{"-p= Home "}, "Home"},
      {{"--serve", "-p", "  Field Day\t"}, "Field Day"},
      {{"--profile"}, ""},                             // nothing follows
      {{"-p="}, ""},
      {{"-p=", "--profile", "X"}, ""},                 // the first option decides
      {{"--profile", "Home", "-p", "Away"}, "Home"},
      {{"-P", "Home"}, ""},                            // case-sensitive
      {{"--Profile", "Home"}, ""},
      {{"-p", "-x"}, "-x"},                            // whatever follows is the name
      {{"--profiles", "Home"}, ""},
      {{"-pHome"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profileArg(c.args), c.want) << ::testing::PrintToString(c.args);
  }
}

TEST(HasArg, MatchesExactlyAnywhere) {
  EXPECT_TRUE(hasArg(Argv{"-p", "Home", "--post-update"}, "--post-update"));
  EXPECT_FALSE(hasArg(Argv{"--post-update=1"}, "--post-update"));
  EXPECT_FALSE(hasArg(Argv{}, "--post-update"));
}

TEST(ServeArgs, ReadsTheBrowserShellAndItsPort) {
  struct Case {
    Argv args;
    bool serve;
    int port;
    std::string err;
    Argv restart;  // what a restart passes on
  };
  // A given port must lie in 1 to 65535, so 0 and 65536 fail just outside it. The restart list is
  // rebuilt from the settings: --serve comes first whatever the order given, and --profile is
  // dropped.
  const Case cases[] = {
      {{}, false, 0, "", {}},
      {{"--serve"}, true, 0, "", {"--serve"}},
      {{"--profile", "Home", "--serve"}, true, 0, "", {"--serve"}},
      {{"--serve", "--port", "8765"}, true, 8765, "", {"--serve", "--port", "8765"}},
      {{"--port", "8765", "--serve"}, true, 8765, "", {"--serve", "--port", "8765"}},
      {{"--port", "8765"}, false, 8765, "", {"--port", "8765"}},
      {{"--serve", "--port"}, false, 0, "missing --port value", {}},
      {{"--serve", "--port", "http"}, false, 0, "invalid --port value \"http\"", {}},
      {{"--serve", "--port", "0"}, false, 0, "invalid --port value \"0\"", {}},
      {{"--serve", "--port", "65536"}, false, 0, "invalid --port value \"65536\"", {}},
      {{"--serve", "--port", "80x"}, false, 0, "invalid --port value \"80x\"", {}},
  };
  for (const auto& c : cases) {
    auto got = serveArgs(c.args);
    if (!c.err.empty()) {
      // Ends the test on an unexpected success, since there is no error() to read then.
      ASSERT_FALSE(got) << ::testing::PrintToString(c.args);
      EXPECT_EQ(got.error().text, c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->serve, c.serve) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got->port, c.port) << ::testing::PrintToString(c.args);
    EXPECT_EQ(shellArgs(*got), c.restart) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace karvex::main
