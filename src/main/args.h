// The command line: the start profile, the restart after an update, and the
// browser shell with its port.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace karvex::main {

using Args = std::span<const std::string>;

// hasArg tells whether one of the arguments equals flag exactly.
bool hasArg(Args args, std::string_view flag);

// profileArg gives the start profile named by "--profile NAME", "-profile
// NAME", "-p NAME" or the same joined with "=", trimmed; the first such
// option decides. Options are case-sensitive. Empty when none names one.
std::string profileArg(Args args);

// ServeArgs: "--serve" asks for the browser shell, "--port N" for its port
// (0: any free port).
struct ServeArgs {
  bool serve = false;
  int port = 0;
};

// serveArgs reads both; a port that is not a number from 1 to 65535 gives
// the error "invalid --port value <quoted>", and "--port" last "missing
// --port value".
Result<ServeArgs> serveArgs(Args args);

// shellArgs gives back the options that chose the shell and its port, for a
// restart to start the same way: "--serve" when asked, "--port N" when given.
std::vector<std::string> shellArgs(const ServeArgs& serve);

}  // namespace karvex::main
