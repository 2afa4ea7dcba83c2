/*
 * Walks a text character by character, maps or classifies each code point and writes mapped ones
 * back as UTF-8. DecodeAt marks a stray byte with code -1, which the mapping helpers copy
 * unchanged and the class tests reject. ASCII is decided by hand; the rest goes through one shared
 * locale object, and without it mapping falls back to ASCII letters.
 */
#include "base/unicase.h"

#include <locale.h>
#include <wctype.h>

#include "base/utf8.h"

namespace karvex {

namespace {

// The built-in "C.UTF-8" locale of the C library (glibc 2.35 and later),
// made once: its classes and mappings cover Unicode and do not depend on the
// environment's locale.
locale_t unicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Needs a code of zero or more, since a negative one would land in the one-byte branch. U+00DC
// gives 0xC0 | 3 and 0x80 | 0x1C, the bytes C3 9C.
void appendUTF8(std::string& out, long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

long mapped(long code, bool upper) {
  locale_t loc = unicodeLocale();
  if (code < 0) return code;
  if (code < 0x80 || loc == nullptr) {
    if (upper && code >= 'a' && code <= 'z') return code - 'a' + 'A';
    if (!upper && code >= 'A' && code <= 'Z') return code - 'A' + 'a';
    return code;
  }
  // One code point goes in and one comes out, so a letter whose capital takes two, such as ß,
  // cannot grow here.
  wint_t m = upper ? towupper_l(static_cast<wint_t>(code), loc) : towlower_l(static_cast<wint_t>(code), loc);
  return static_cast<long>(m);
}

void appendMapped(std::string& out, const Rune& r, bool upper) {
  if (r.code < 0) {
    out += r.bytes;
    return;
  }
  appendUTF8(out, mapped(r.code, upper));
}

std::string mapAll(std::string_view s, bool upper) {
  std::string out;
  out.reserve(s.size());
  ForEachRune(s, [&](const Rune& r) { appendMapped(out, r, upper); });
  return out;
}

}  // namespace

namespace unicase_detail {

// Needs i < s.size(), because p[0] is read before any length check.
Rune DecodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (p[0] < 0x80) {
    len = 1;
    return Rune{s.substr(i, 1), static_cast<long>(p[0])};
  }
  std::size_t bad = 0;
  // The count in `bad` is not used: each byte of a broken sequence becomes a Rune of its own, so a
  // text ending in E2 80 yields two with code -1.
  std::size_t n = WellFormedUTF8Length(p, s.size() - i, bad);
  if (n == 0) {
    len = 1;
    return Rune{s.substr(i, 1), -1};
  }
  // The mask strips the length marker from the first byte, then each later byte adds six bits: E2
  // 80 83 goes 0x2, 0x80, 0x2003.
  long code = n == 2 ? (p[0] & 0x1F) : n == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
  for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (p[k] & 0x3F);
  len = n;
  return Rune{s.substr(i, n), code};
}

}  // namespace unicase_detail

bool IsLetterRune(long code) {
  if (code < 0) return false;
  if (code < 0x80) return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
  locale_t loc = unicodeLocale();
  return loc != nullptr && iswalpha_l(static_cast<wint_t>(code), loc) != 0;
}

bool IsDigitRune(long code) {
  // The C library files the digits of other scripts under letters (its
  // digit class is ASCII only); for the case rules a digit and a letter
  // both end a word's start, so they come out the same either way.
  return code >= '0' && code <= '9';
}

bool IsSpaceRune(long code) {
  if (code < 0) return false;
  if (code < 0x80) return code == ' ' || (code >= '\t' && code <= '\r');
  // Next line and no-break space are settled before the locale is asked, so they count even when
  // it could not be made.
  if (code == 0x85 || code == 0xA0) return true;
  locale_t loc = unicodeLocale();
  return loc != nullptr && iswspace_l(static_cast<wint_t>(code), loc) != 0;
}

void AppendUpper(std::string& out, const Rune& r) { appendMapped(out, r, true); }
void AppendLower(std::string& out, const Rune& r) { appendMapped(out, r, false); }

std::string ToLowerUnicode(std::string_view s) { return mapAll(s, false); }
std::string ToUpperUnicode(std::string_view s) { return mapAll(s, true); }

// A single forward pass: start is set at the first character that is not white space, and end
// moves past every such character, which keeps inner blanks. For " a b " start is 1 and end 4,
// giving "a b". A stray byte is not white space and so stops the trimming.
std::string_view TrimUnicodeSpace(std::string_view s) {
  std::size_t start = 0, end = 0;
  bool seen = false;
  std::size_t i = 0;
  ForEachRune(s, [&](const Rune& r) {
    if (!IsSpaceRune(r.code)) {
      if (!seen) start = i;
      seen = true;
      end = i + r.bytes.size();
    }
    i += r.bytes.size();
  });
  return seen ? s.substr(start, end - start) : std::string_view();
}

}  // namespace karvex
