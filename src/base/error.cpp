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

std::string_view peerCut(std::string_view s) {
  std::size_t cut = kPeerTextLogBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace

std::string QuotePeer(std::string_view s) {
  if (s.size() <= kPeerTextLogBytes) return Quote(s);
  return fmt::format("{}… ({} bytes)", Quote(peerCut(s)), s.size());
}

std::string ClipPeer(std::string_view s) {
  if (s.size() <= kPeerTextLogBytes) return std::string(s);
  return fmt::format("{}… ({} bytes)", peerCut(s), s.size());
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      // Bytes that are not UTF-8 (a radio's line noise, a file in another
      // encoding) are written as \xNN, so a log line stays text.
      std::size_t bad = 0;
      if (std::size_t n = WellFormedUTF8Length(p + i, s.size() - i, bad)) {
        out.append(s.substr(i, n));
        i += n;
      } else {
        for (std::size_t k = 0; k < bad; ++k) out += fmt::format("\\x{:02x}", p[i + k]);
        i += bad;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace karvex
