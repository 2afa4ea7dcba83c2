// Splitting and bounding the texts of the accessories' line protocols.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace karvex::devlink {

// Fields splits at runs of white space, dropping empty words.
inline std::vector<std::string_view> Fields(std::string_view s) { return SplitSpaceASCII(s); }

// SplitBars splits at '|' into at most n parts, the last keeping the rest
// ("R1|0|a|b" in 3 parts: "R1", "0", "a|b").
inline std::vector<std::string_view> SplitBars(std::string_view s, std::size_t n) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < n) {
    auto bar = s.find('|');
    if (bar == std::string_view::npos) break;
    parts.push_back(s.substr(0, bar));
    s.remove_prefix(bar + 1);
  }
  parts.push_back(s);
  return parts;
}

// Bounded keeps at most `limit` bytes of a device's text, cut before a
// UTF-8 letter rather than inside one, so what is stored stays small.
inline std::string Bounded(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut));
}

}  // namespace karvex::devlink
