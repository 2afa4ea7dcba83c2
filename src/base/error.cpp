#include "base/error.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <execinfo.h>

#include "base/utf8.h"

namespace karvex {

std::string FailureText(std::exception_ptr caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string CurrentStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    out += names ? names.get()[i] : "?";
  }
  return out;
}

std::string ShortestG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  const auto e = text.find('e');
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (v != 0 && (exponent < -4 || exponent >= 6)) return std::string(text);
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, static_cast<std::size_t>(fixed.ptr - buf));
}

namespace {

std::string_view peerCut(std::string_view s, std::size_t maxBytes = kPeerTextLogBytes) {
  std::size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace

std::string QuotePeer(std::string_view s) { return QuotePeer(s, kPeerTextLogBytes); }

std::string QuotePeer(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return Quote(s);
  return fmt::format("{}… ({} bytes)", Quote(peerCut(s, maxBytes)), s.size());
}

std::string ClipPeer(std::string_view s) {
  if (s.size() <= kPeerTextLogBytes) return std::string(s);
  return fmt::format("{}… ({} bytes)", peerCut(s), s.size());
}

namespace {

// C1 control characters (U+0080..U+009F, "\xc2\x80".."\xc2\x9f" in UTF-8):
// some terminals act on them as on ESC sequences.
bool isC1(std::string_view ch) {
  return ch.size() == 2 && static_cast<unsigned char>(ch[0]) == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;
}

// escapeInto appends s to out with every control character and every byte
// that is not UTF-8 written as an escape; `quoted` also escapes the quote and
// the backslash, and writes the tab as \t.
void escapeInto(std::string& out, std::string_view s, bool quoted) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      // Bytes that are not UTF-8 (a radio's line noise, a file in another
      // encoding) are written as \xNN, so a log line stays text.
      std::size_t bad = 0;
      if (std::size_t n = WellFormedUTF8Length(p + i, s.size() - i, bad)) {
        if (isC1(s.substr(i, n))) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(s[i + 1]));
        } else {
          out.append(s.substr(i, n));
        }
        i += n;
      } else {
        for (std::size_t k = 0; k < bad; ++k) out += fmt::format("\\x{:02x}", p[i + k]);
        i += bad;
      }
      continue;
    }
    switch (c) {
      case '"': out += quoted ? "\\\"" : "\""; break;
      case '\\': out += quoted ? "\\\\" : "\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += quoted ? "\\t" : "\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  escapeInto(out, s, /*quoted=*/true);
  out.push_back('"');
  return out;
}

std::string OneLineText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  escapeInto(out, s, /*quoted=*/false);
  return out;
}

}  // namespace karvex
