// The file manager is started through the desktop's launcher, xdg-open, by
// a short-lived shell that puts it in the background and ends at once: the
// launcher (and whatever file manager it starts) then belongs to the system,
// and this process neither waits for it nor leaves a finished child behind.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/dialogs/dialogs.h"

extern char** environ;

namespace karvex::dialogs {

namespace {

// The folder reaches the launcher as an argument of its own ("$1"), never as
// part of the script's text.
constexpr const char* kScript =
    "command -v xdg-open >/dev/null 2>&1 || exit 127\n"
    "xdg-open \"$1\" </dev/null >/dev/null 2>&1 &\n";
constexpr int kNotFound = 127;

}  // namespace

Status OpenFolder(const std::string& folder) {
  const char* argv[] = {"sh", "-c", kScript, "sh", folder.c_str(), nullptr};
  pid_t pid = 0;
  int err = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (err != 0) return Fail(fmt::format("start file manager: {}", std::strerror(err)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(fmt::format("start file manager: {}", std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotFound) return Fail("start file manager: xdg-open not found");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("start file manager: the launcher failed");
  return {};
}

}  // namespace karvex::dialogs
