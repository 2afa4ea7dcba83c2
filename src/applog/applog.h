// The program's one diagnostic log: "karvex.log" in the data folder, one
// timestamped line per message ("21:04:05.123 scp: auto-downloaded 42
// callsigns"), with the same line on standard error. There are no levels: a
// message names its area first.
//
// Init also routes the process's crash output (a backtrace on a fatal signal)
// into "karvex-crash.log" beside the log, and StdLog offers the standard
// logger's own line format for messages of libraries (GLib) that the window
// shell passes on.
//
// Every function may be called from any thread; one lock keeps lines whole and
// in order, in the file and on standard error alike.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"

namespace karvex::applog {

// The log file grows past this only within one run: a larger file is moved
// aside to "karvex.log.1" at the next Init.
inline constexpr long long kRotateAbove = 10'485'760;

// Log is one log file with its lock. The package functions below use one
// process-wide Log; tests make their own.
class Log {
 public:
  // errFd receives every line as standard error would. Only the process-wide
  // log routes the process's crash output (routeCrashes).
  explicit Log(int errFd = STDERR_FILENO, bool routeCrashes = false);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Init opens "karvex.log" in dataDir (creating the folder), moving an
  // oversized log aside first and adopting the older name "sorvak.log".
  // Once a log is open, later calls give its path and change nothing.
  // Errors: "empty data dir", or the failure to create the folder or open the file.
  Result<std::string> Init(std::string_view dataDir);

  // Print writes "hh:mm:ss.mmm message" to the file (once open) and to
  // standard error; line feeds and carriage returns at the end of the
  // message are dropped. Never fails.
  void Print(std::string_view message);

  // StdLog writes "yyyy/mm/dd hh:mm:ss.micro message" to the same places.
  void StdLog(std::string_view message);

  // Path gives the open log's path, or the empty text before Init succeeded.
  std::string Path() const;

 private:
  void writeAll(std::string_view line);

  mutable std::mutex mu_;
  int errFd_;
  bool routeCrashes_;
  int fileFd_ = -1;
  int crashFd_ = -1;
  std::string path_;
};

// The process-wide log.
Result<std::string> Init(std::string_view dataDir);
void Print(std::string_view message);
std::string Path();
void StdLog(std::string_view message);

template <class... A>
void Printf(fmt::format_string<A...> format, A&&... args) {
  Print(fmt::format(format, std::forward<A>(args)...));
}

// Crash output: on SIGSEGV, SIGABRT, SIGBUS, SIGFPE or SIGILL a short header
// and a backtrace go to fd (and standard error), then the signal takes its
// default course. Called by the process-wide Init; fd stays open for good.
void RouteCrashOutput(int fd);

}  // namespace karvex::applog
