#include "platform/process/stderr_guard.h"

#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace karvex::process {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// What a guard over a pipe of the test's passes on, once it has ended.
std::string Through(std::size_t limit, const std::string& written) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  {
    auto guard = StderrGuard::Over(out[1], limit);
    EXPECT_TRUE(guard) << guard.error().text;
    std::string_view rest = written;
    while (!rest.empty()) {
      ssize_t n = ::write((*guard)->In(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }  // ends once everything written has passed
  ::close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  return got;
}

TEST(StderrGuard, FoldsRepeatedLinesAndDropsWhatPassesItsLimit) {
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "Expression 'ret' failed in 'src/hostapi/alsa/pa_linux_alsa.c'\n";
  EXPECT_EQ(Through(1 << 20, "starting\n" + flood + "done\n"),
            "starting\n"
            "Expression 'ret' failed in 'src/hostapi/alsa/pa_linux_alsa.c'\n"
            "Expression 'ret' failed in 'src/hostapi/alsa/pa_linux_alsa.c' … (repeated 19999 times)\n"
            "done\n");

  // Lines that differ each time cannot be folded: the limit holds them.
  std::string varied;
  for (int i = 0; i < 5000; ++i) varied += fmt::format("line {}\n", i);
  const std::string got = Through(1000, varied);
  EXPECT_THAT(got, StartsWith("line 0\nline 1\n"));
  EXPECT_THAT(got, EndsWith("\nkarvex: standard error has reached its limit; the rest is dropped\n"));
  EXPECT_LE(got.size(), 1000u + 80u);

  // A last line without its line feed still comes out.
  EXPECT_EQ(Through(1000, "a\nb"), "a\nb\n");
}

}  // namespace
}  // namespace karvex::process
