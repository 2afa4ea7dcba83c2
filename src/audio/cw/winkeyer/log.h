// The keyer's log hook: start-up points it at the application log; tests
// catch the lines. Every line begins with its area ("winkeyer: ").
#pragma once

#include <functional>
#include <string>

namespace karvex::winkeyer {

using Logf = std::function<void(const std::string& line)>;

// SetLogf replaces the hook (an empty one drops the lines). Any thread.
void SetLogf(Logf logf);
void Log(const std::string& line);

}  // namespace karvex::winkeyer
