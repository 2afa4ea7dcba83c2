#include "base/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace karvex {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// WellFormedLength gives the length of the well-formed UTF-8 character that
// starts at p (n bytes left, p[0] >= 0x80), or 0 when there is none there; in
// that case `bad` is the number of bytes that belong to the broken sequence
// (at least 1): the byte that breaks it is read again as the start of the
// next character, as nlohmann::json's replacement does.
std::size_t WellFormedLength(const unsigned char* p, std::size_t n, std::size_t& bad) {
  const unsigned char c = p[0];
  // The allowed range of the second byte depends on the first (Unicode's
  // table of well-formed byte sequences); later bytes are 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t need;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c == 0xE0) {
    need = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 3;
  } else if (c == 0xED) {
    need = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    need = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 4;
  } else if (c == 0xF4) {
    need = 4, hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= n) {  // cut by the end of the text
      bad = i;
      return 0;
    }
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (p[i] < min || p[i] > max) {
      bad = i;
      return 0;
    }
  }
  return need;
}

// Escapes for the bytes below 0x20 and the two that JSON escapes besides;
// nullptr for a byte written as it is.
const char* Escape(unsigned char c) {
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
      std::size_t bad = 0;
      if (std::size_t len = WellFormedLength(p + i, n - i, bad); len != 0) {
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
    out += Escape(c);
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

void AppendJSONNumber(std::string& out, std::int64_t v) {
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

}  // namespace karvex
