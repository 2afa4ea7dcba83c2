// Reading single cells of narrow log-wide reads without copying them. The
// set, key and statistics reads go over every row of the log, so they look at
// text cells in place instead of taking a copy of each.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "core/db/db.h"

namespace karvex::qso::detail {

// CellText gives a cell as text: a text cell in place, NULL as "", a number
// written into `scratch` (the view then points into it).
inline std::string_view CellText(const db::Value& v, std::string& scratch) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    scratch = std::to_string(*i);
    return scratch;
  }
  if (auto* d = std::get_if<double>(&v)) {
    scratch = fmt::format("{}", *d);
    return scratch;
  }
  return {};
}

// CellInt reads an integer cell, which an engine may hand over as an
// integer, a whole double or decimal text; nullopt for NULL or anything else.
inline std::optional<std::int64_t> CellInt(const db::Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) {
    if (*d == static_cast<double>(static_cast<std::int64_t>(*d))) return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    if (ec == std::errc() && end == s->data() + s->size()) return out;
  }
  return std::nullopt;
}

// AssignUpper and AssignLower copy `s` into `out` changing ASCII case,
// reusing out's storage.
inline void AssignUpper(std::string& out, std::string_view s) {
  out.assign(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

inline void AssignLower(std::string& out, std::string_view s) {
  out.assign(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// StringHash lets unordered containers of std::string be searched with a
// string_view without building a string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace karvex::qso::detail
