// Child processes of the program: starting another program without a shell
// and without waiting for it, and the names of the programs running now.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace karvex::process {

struct SpawnOptions {
  // Working folder of the child; empty: the program's own folder.
  std::string dir;
  // A new session, so that the child outlives this program and a signal
  // meant for this program's terminal never reaches it.
  bool newSession = false;
  // Reap the child on a background thread when it ends, so that no zombie
  // is left while this program runs on.
  bool reap = false;
};

// Spawn starts `exe` with `args` (each passed as one argument, never
// through a shell), its standard streams shared and every other descriptor
// closed. The error is the system's text ("No such file or directory").
Status Spawn(const std::string& exe, const std::vector<std::string>& args, const SpawnOptions& opts = {});

// RunningProcessNames gives the lower-case file names of the executables of
// the processes running now (the link target's name, and the name the
// process was started under when that differs, as for a program started
// through a link). A process that vanishes meanwhile is skipped.
Result<std::set<std::string>> RunningProcessNames();

}  // namespace karvex::process
