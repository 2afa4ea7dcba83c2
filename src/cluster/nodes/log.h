// Where the cluster package's log lines go: the application log, unless a
// hook is set (the tests capture the lines that way).
#pragma once

#include <functional>
#include <string_view>

namespace karvex::cluster {

using LogHook = std::function<void(std::string_view line)>;
// SetLogHook replaces the sink; an empty hook restores the application log.
void SetLogHook(LogHook hook);
void Log(std::string_view line);

}  // namespace karvex::cluster
