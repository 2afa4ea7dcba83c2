// The audio package's two hooks: Logf for the application log and Notify for
// a notice the operator sees (a "toast" on the page). Both drop their lines
// until start-up points them somewhere, so tests that leave them alone see
// nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace karvex::audio {

using LineSink = std::function<void(const std::string& line)>;

// SetLogf and SetNotify replace a hook; an empty sink drops the lines again.
// Any thread.
void SetLogf(LineSink sink);
void SetNotify(LineSink sink);

void LogLine(const std::string& line);
void NotifyLine(const std::string& line);

template <class... A>
void Logf(fmt::format_string<A...> f, A&&... args) {
  LogLine(fmt::format(f, std::forward<A>(args)...));
}

template <class... A>
void Notify(fmt::format_string<A...> f, A&&... args) {
  NotifyLine(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace karvex::audio
