// The program's version, the same text in the core and the page.
#pragma once

#include <string_view>

namespace karvex::app {

inline constexpr std::string_view kVersion = "0.22.6";

}  // namespace karvex::app
