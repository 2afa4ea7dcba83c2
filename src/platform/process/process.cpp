/*
 * Starts child programs through posix_spawn and lists the names of running ones from /proc. Spawn
 * gathers what the child must do before its exec, in file actions and attributes, then launches it
 * and returns without waiting; with reap, a detached thread collects the exit status.
 * RunningProcessNames merges up to two names per process, both reduced by BaseNameLower so that
 * callers can compare them directly.
 */
#include "platform/process/process.h"

#include "platform/process/stderr_guard.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace karvex::process {

namespace fs = std::filesystem;

namespace {

// Gives "/usr/bin/Foo" as "foo". The cast to unsigned char matters because std::tolower is
// undefined for negative values, which bytes above 127 would be where char is signed.
std::string BaseNameLower(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

Status Spawn(const std::string& exe, const std::vector<std::string>& args, const SpawnOptions& opts) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);

  std::string dir = opts.dir.empty() ? fs::path(exe).parent_path().string() : opts.dir;
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The program's own standard error, not the pipe of its guard.
  if (int original = OriginalStderr(); original >= 0) posix_spawn_file_actions_adddup2(&actions, original, STDERR_FILENO);
  // The actions run in the order they were added: closing from 3 up must follow the dup2 above,
  // since the saved standard error is itself numbered 3 or higher.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with no blocked signals and the usual handlers, whatever
  // this program set for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so these three have to be named to return to
  // their default.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not promise to set errno.
  if (rc != 0) return Fail(std::strerror(rc));
  if (opts.reap) {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return {};
}

Result<std::set<std::string>> RunningProcessNames() {
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return Fail("list processes: " + ec.message());
  std::set<std::string> names;
  for (const auto& entry : it) {
    std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::error_code linkErr;
    fs::path target = fs::read_symlink(entry.path() / "exe", linkErr);
    if (!linkErr) {
      std::string name = BaseNameLower(target.string());
      // A replaced executable reads "<path> (deleted)".
      if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
      if (!name.empty()) names.insert(name);
    }
    // argv[0]: the name a program was started under, and the only one
    // readable for another user's processes.
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string argv0;
    // The arguments in cmdline are separated by null bytes, so reading to the first one gives
    // argv[0]. A kernel thread has an empty cmdline and adds nothing.
    if (cmdline && std::getline(cmdline, argv0, '\0') && !argv0.empty()) names.insert(BaseNameLower(argv0));
  }
  return names;
}

}  // namespace karvex::process
