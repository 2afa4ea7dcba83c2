// Cutting a text at a separator, for the line and field formats of peers
// (country files, radio notifications).
#pragma once

#include <string_view>
#include <vector>

namespace karvex {

// SplitOn cuts s at every `sep`: n separators give n + 1 pieces, and an
// empty text one empty piece. The pieces view s.
inline std::vector<std::string_view> SplitOn(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace karvex
