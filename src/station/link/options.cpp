/*
 * Sends a client's line to its own sink, or else to the application log.
 */
#include "station/link/options.h"

#include "core/applog/applog.h"

namespace karvex::devlink {

void ClientOptions::Log(std::string_view line) const {
  if (log) {
    log(line);
  } else {
    applog::StdLog(line);
  }
}

}  // namespace karvex::devlink
