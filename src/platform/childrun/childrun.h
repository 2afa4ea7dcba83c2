// Runs another program to its end and gives what it printed and how it
// ended: the outside programs the program hands work to (a signing program
// among them) are run this way.
//
// The program starts from an argument vector, never through a shell, so no
// argument is ever read as shell syntax. Its standard output and standard
// error go into one pipe and are read together, in the order written; its
// standard input is /dev/null. It runs in a process group of its own, so a
// run that outlives its limit is killed together with whatever it started.
//
// Thread rules: Run blocks its caller until the program has ended; runs on
// several threads at once are independent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace karvex::childrun {

struct Options {
  // A run still going this long after its start is killed (SIGKILL).
  std::chrono::milliseconds limit = std::chrono::seconds(90);
  // Output beyond this many bytes is read and dropped, so a program that
  // prints without end cannot exhaust the memory.
  std::size_t maxOutput = std::size_t{16} << 20;
};

struct Outcome {
  // The exit status; -1 when the program was killed (at the limit or by any
  // other signal).
  int exitCode = -1;
  bool timedOut = false;  // killed at the limit
  std::string output;     // standard output and standard error together
};

// Run starts `exe` with `args` and waits for it. The error, when the program
// cannot be started at all, is the system's text ("No such file or
// directory", "Permission denied").
Result<Outcome> Run(const std::string& exe, const std::vector<std::string>& args, const Options& opts = {});

}  // namespace karvex::childrun
