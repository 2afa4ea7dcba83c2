// Small text helpers shared by the store's files. Callsigns, band and field
// names are ASCII, so case changes are ASCII only — the same rule as SQLite's
// UPPER() and LIKE, which the stored values are compared with.
#pragma once

#include <string>
#include <string_view>

namespace karvex::qso::detail {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// NormaliseCallsign gives the stored form of a callsign: trimmed, upper case.
inline std::string NormaliseCallsign(std::string_view call) { return ToUpperASCII(TrimSpace(call)); }

}  // namespace karvex::qso::detail
