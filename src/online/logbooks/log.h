// The package's diagnostic lines (raw replies of the services, notes of the
// clients). They are dropped until start-up points the sink at the
// application log, so the clients log nothing in tests that leave it unset.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace karvex::extsvc {

using LogSink = std::function<void(const std::string& line)>;

// SetLogf sets where the lines go; an empty sink drops them again. Any
// thread; a line being written meanwhile goes to the old sink or the new.
void SetLogf(LogSink sink);

// LogLine hands one formatted line to the sink.
void LogLine(const std::string& line);

// Logf formats and logs one line. The sink's target serialises its lines.
template <class... A>
void Logf(fmt::format_string<A...> f, A&&... args) {
  LogLine(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace karvex::extsvc
