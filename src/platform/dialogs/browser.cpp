// Web addresses are handed to the desktop's launcher, xdg-open, as one
// argument of its argument vector: no shell ever reads the address, so
// whatever it holds (";", "$(...)", quotes) stays part of the address.
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "platform/dialogs/dialogs.h"
#include "platform/process/process.h"

namespace karvex::dialogs {

namespace {

// findOnPath: the first executable file of that name in a folder of PATH.
std::string findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = fmt::format("{}/{}", dir, name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

Status OpenInBrowser(const std::string& address) {
  std::string launcher = findOnPath("xdg-open");
  if (launcher.empty()) return Fail("open browser: xdg-open not found");
  process::SpawnOptions opts;
  opts.newSession = true;
  opts.reap = true;
  if (auto started = process::Spawn(launcher, {address}, opts); !started) {
    return FailWrap("open browser", started.error());
  }
  return {};
}

}  // namespace karvex::dialogs
