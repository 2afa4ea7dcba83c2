// The one log sink of rig control. Every line of the manager, the drivers and
// the transports goes through Printf: into the application log with "cat: "
// in front once the program has set the hook, else into "cat.log" in the
// per-user configuration folder (standard error when that cannot be opened).
//
// The wire trace is a process-wide switch, off at every start and never
// stored: while on, drivers log every frame exchanged with the radio.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace karvex::cat {

// The hook receives the finished line with "cat: " in front; the program sets
// it once at start-up to the application log. Tests may set and clear it.
using LogHook = std::function<void(std::string_view line)>;
void SetLogHook(LogHook hook);

// Print writes one CAT log line; it never fails towards its caller.
void Print(std::string_view message);

template <class... A>
void Printf(fmt::format_string<A...> format, A&&... args) {
  Print(fmt::format(format, std::forward<A>(args)...));
}

// SetCIVTrace switches the wire trace and logs the change.
void SetCIVTrace(bool on);
bool CIVTraceEnabled();

// TraceCIV logs "civ <dir> FE FE 94 ..." while the trace is on and bytes
// were given.
void TraceCIV(std::string_view direction, std::span<const std::uint8_t> bytes);

// TraceText logs `<driver> <dir> "<frame>"` (the frame quoted with escapes)
// while the trace is on and the frame is not empty.
void TraceText(std::string_view driver, std::string_view direction, std::string_view frame);

}  // namespace karvex::cat
