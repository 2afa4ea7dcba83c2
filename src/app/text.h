// Text helpers shared by the application object and the process entry.
#pragma once

#include <string>
#include <string_view>

namespace karvex::app {

// trimSpace removes ASCII white space (blank, tab, line feed, carriage
// return, vertical tab, form feed) from both ends.
inline std::string trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace karvex::app
