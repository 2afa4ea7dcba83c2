// Letter case of display texts (names, towns, entity names) beyond ASCII:
// "MÜLLER" must become "Müller", not "MÜller". The character classes and
// case mappings are Unicode's as the C library's built-in "C.UTF-8" locale
// knows them, whatever locale the process runs in. Bytes that are not
// well-formed UTF-8 are kept as they are and count as neither letter, digit
// nor white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace karvex {

// ToLowerUnicode and ToUpperUnicode map each character on its own.
std::string ToLowerUnicode(std::string_view s);
std::string ToUpperUnicode(std::string_view s);

// TrimUnicodeSpace drops Unicode white space at both ends.
std::string_view TrimUnicodeSpace(std::string_view s);

// A character of a text as the case helpers walk it: its bytes and, for a
// well-formed character, its code point (-1 for a stray byte).
struct Rune {
  std::string_view bytes;
  long code = -1;
};

// ForEachRune calls fn(Rune) for each character of s in order.
template <class F>
void ForEachRune(std::string_view s, F&& fn);

bool IsLetterRune(long code);
bool IsDigitRune(long code);
bool IsSpaceRune(long code);
// AppendUpper and AppendLower append the mapped character (or a stray
// byte unchanged) to out.
void AppendUpper(std::string& out, const Rune& r);
void AppendLower(std::string& out, const Rune& r);

namespace unicase_detail {
// DecodeAt reads the character at s[i]; its byte length goes to len.
Rune DecodeAt(std::string_view s, std::size_t i, std::size_t& len);
}  // namespace unicase_detail

template <class F>
void ForEachRune(std::string_view s, F&& fn) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    Rune r = unicase_detail::DecodeAt(s, i, len);
    fn(r);
    i += len;
  }
}

}  // namespace karvex
