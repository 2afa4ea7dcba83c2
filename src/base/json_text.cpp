/*
 * Appends JSON text straight to a caller's string. The string writer copies unchanged stretches in
 * one go, stopping only for a byte that needs an escape or is not valid UTF-8. EscapeMarkupInJSON
 * is a separate pass over finished JSON text.
 */
#include "base/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace karvex {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Escapes for the bytes below 0x20 and the two that JSON escapes besides;
// nullptr for a byte written as it is.
const char* Escape(unsigned char c) {
  // Built once, on the first call. controls is static because the table keeps pointers into it,
  // and the short forms must follow the loop, which fills the same slots.
  static const auto table = [] {
    static std::array<std::array<char, 8>, 0x20> controls{};
    std::array<const char*, 0x80> t{};
    for (unsigned i = 0; i < 0x20; ++i) {
      std::snprintf(controls[i].data(), controls[i].size(), "\\u%04x", i);
      t[i] = controls[i].data();
    }
    t['\b'] = "\\b";
    t['\t'] = "\\t";
    t['\n'] = "\\n";
    t['\f'] = "\\f";
    t['\r'] = "\\r";
    t['"'] = "\\\"";
    t['\\'] = "\\\\";
    return t;
  }();
  return c < 0x80 ? table[c] : nullptr;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes that go out unchanged
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Set to the number of bytes that one replacement character stands for when the length comes
      // back 0.
      std::size_t bad = 0;
      if (std::size_t len = WellFormedUTF8Length(p + i, n - i, bad); len != 0) {
        i += len;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += kReplacement;
      i += bad;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    // Never null here: what reaches this line is below 0x20, a quote or a backslash. For a"b the
    // run "a" is already out, and the next run starts at b.
    out += Escape(c);
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

void AppendJSONNumber(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void AppendJSONNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The same conversion nlohmann::json's dump uses, so that both write a
  // number alike.
  std::array<char, 64> buf;
  char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), end);
}

std::string EscapeMarkupInJSON(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace karvex
