// Standard error with a bound. Libraries the program uses write there on
// their own (an audio driver that fails inside a blocking write prints the
// same assertion tens of thousands of times a second); when standard error
// goes to a file or the journal, that fills the disk. The guard puts a pipe
// in front of it: a line repeated back to back is written once and then
// counted ("… (repeated N times)" when another line comes, or the guard
// ends), and once kStderrLimit bytes have passed the rest is dropped, with
// one line that says so.
#pragma once

#include <cstddef>
#include <memory>

#include "base/error.h"

namespace karvex::process {

inline constexpr std::size_t kStderrLimit = 10'485'760;

class StderrGuard {
 public:
  // Guard standard error of this process.
  static Result<std::unique_ptr<StderrGuard>> Install(std::size_t limit = kStderrLimit);
  // Guard `out`: what is written to In() reaches `out` bounded (for tests).
  static Result<std::unique_ptr<StderrGuard>> Over(int out, std::size_t limit);
  // Ends the forwarding once what was written before has passed (standard
  // error is put back first).
  ~StderrGuard();
  StderrGuard(const StderrGuard&) = delete;
  StderrGuard& operator=(const StderrGuard&) = delete;

  int In() const;

  struct Impl;

 private:
  explicit StderrGuard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// OriginalStderr is the standard error the program was started with while a
// guard stands in front of it, else -1. A child process is a program of its
// own: it gets that one, so it does not depend on this program's guard (a
// restarted program outlives the pipe of the one that started it).
int OriginalStderr();

}  // namespace karvex::process
