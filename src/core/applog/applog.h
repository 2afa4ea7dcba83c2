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

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace karvex::applog {

// A log larger than this is moved aside to "karvex.log.1" (replacing the one
// there), at Init and as soon as a line makes it larger while running, so a
// peer that floods the log cannot fill the disk.
inline constexpr long long kRotateAbove = 10'485'760;

// A message written again within a second of its first copy is not written:
// it is counted, and once a second while it goes on one line
// "<message> … (repeated N times)" stands for the copies. At most this many
// different messages are watched at once.
inline constexpr std::size_t kFoldedMessages = 16;

// Every message is written as one line: line breaks, ESC, NUL and the other
// control characters inside it are escaped (OneLineText in base/error.h),
// whoever passed it, so a text a peer sent can neither forge an entry nor act
// on the terminal of whoever reads the log. A message longer than this is cut.
inline constexpr std::size_t kLineBytes = 16'384;

// Lines of one source are rate-limited. A source is a message's area (its
// leading tags, "cat: kenwood") with its fixed words: the message with quoted
// texts and numbers masked ("discarding \"…\" while waiting for IF"), so a
// peer chattering different answers is one source, while start-up and
// ordinary lines, each its own text, are not held back. A source may write
// kSourceBurst lines at once, then kSourceLinesPerSecond; the lines left out
// are counted and told once a second in one line. An area as a whole gets
// kAreaBurst and kAreaLinesPerSecond, against a caller whose messages hold
// unquoted peer text that makes every line a source of its own.
inline constexpr double kSourceBurst = 20;
inline constexpr double kSourceLinesPerSecond = 5;
inline constexpr double kAreaBurst = 100;
inline constexpr double kAreaLinesPerSecond = 20;
// At most this many sources and areas are watched at once; beyond, a new
// source is judged by its area alone.
inline constexpr std::size_t kWatchedSources = 256;
inline constexpr std::size_t kWatchedAreas = 64;

// SourceOf gives the source a message is counted under (what the rate limit
// above calls a source), and AreaOf its area.
std::string SourceOf(std::string_view message);
std::string AreaOf(std::string_view message);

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
  // The log is never opened through a link: a link (or anything else that is
  // no plain file) found at its name is moved aside like an oversized log.
  // Once a log is open, later calls give its path and change nothing.
  // Errors: "empty data dir", or the failure to create the folder or open the file.
  Result<std::string> Init(std::string_view dataDir);

  // Print writes "hh:mm:ss.mmm message" to the file (once open) and to
  // standard error; line feeds and carriage returns at the end of the
  // message are dropped and the rest is made one line (kLineBytes); repeats
  // are folded (kFoldedMessages) and sources rate-limited (kSourceBurst).
  // Never fails.
  void Print(std::string_view message);

  // StdLog writes "yyyy/mm/dd hh:mm:ss.micro message" to the same places.
  void StdLog(std::string_view message);

  // Path gives the open log's path, or the empty text before Init succeeded.
  std::string Path() const;

  // The clock that times repeats; tests replace it before logging.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void SetClock(Clock clock);

 private:
  // A message recently written, with the copies of it left out since.
  struct Recent {
    std::string message;
    std::chrono::steady_clock::time_point since;
    long long repeats = 0;
  };

  // A token bucket: the lines a source or an area may write now, with the
  // lines left out since they were last told.
  struct Budget {
    double tokens = 0;
    std::chrono::steady_clock::time_point refilled{};
    long long leftOut = 0;
    std::chrono::steady_clock::time_point leftOutSince{};
    std::string sample;  // the latest line left out, shown with the count
  };
  using Budgets = std::unordered_map<std::string, Budget>;

  using TimePoint = std::chrono::steady_clock::time_point;
  bool admit(const std::string& line, TimePoint now);
  void reportLeftOut(TimePoint now);
  void reportLeftOut(Budgets& budgets, bool areas, TimePoint now);

  void writeAll(std::string_view line);
  void writeStamped(std::string_view message);
  void reportRepeats(std::chrono::steady_clock::time_point now);
  void rotateWhileRunning();

  mutable std::mutex mu_;
  int errFd_;
  bool routeCrashes_;
  int fileFd_ = -1;
  int crashFd_ = -1;
  long long fileSize_ = 0;
  std::string path_;
  Clock clock_;
  std::vector<Recent> recent_;
  Budgets sources_;
  Budgets areas_;
  std::size_t withLeftOut_ = 0;  // budgets whose left-out lines wait to be told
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
