// Small text helpers for the names and values the program normalises:
// callsigns, bands, modes, ADIF field names, paths typed into a form. These
// are ASCII, so white space and case are ASCII only, whatever the process
// locale (the window toolkit sets one from the environment); any other byte,
// such as the parts of a UTF-8 letter, is left as it is. SQLite's UPPER()
// and LIKE, which stored values are compared with, follow the same rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace karvex {

// Blank, tab, line feed, carriage return, vertical tab, form feed.
constexpr bool IsSpaceASCII(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool IsDigitASCII(char c) { return c >= '0' && c <= '9'; }

// TrimSpace gives `s` without ASCII white space at either end (a view into `s`).
constexpr std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

// Trimmed is TrimSpace as a string of its own, for values that are kept.
inline std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// SplitSpaceASCII gives the words of `s` between runs of ASCII white space,
// with no empty ones (views into `s`).
inline std::vector<std::string_view> SplitSpaceASCII(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpaceASCII(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !IsSpaceASCII(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// StartsWithNoCaseASCII: whether `s` begins with `prefix`, letters compared
// without case.
constexpr bool StartsWithNoCaseASCII(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerASCII(s[i]) != LowerASCII(prefix[i])) return false;
  }
  return true;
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

// IsBareDate: exactly "YYYY-MM-DD" in ASCII digits (the shape only; the
// month and day are not checked against a calendar).
constexpr bool IsBareDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!IsDigitASCII(s[i])) return false;
  }
  return true;
}

}  // namespace karvex
