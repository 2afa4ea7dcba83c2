// UTF-8 validation as the reader needs it: a whole-text check, and a tracker
// that follows a value growing byte by byte without re-reading it each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace karvex::adif {

// ValidUTF8 is true when the text is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF). Plain ASCII, by far the most common
// case for ADIF values, is settled here without a call.
bool ValidUTF8Beyond(std::string_view s, std::size_t from);
inline bool ValidUTF8(std::string_view s) {
  const std::size_t n = s.size();
  if (n <= 16) {
    // Most values are this short: two overlapping loads cover them.
    const char* p = s.data();
    std::uint64_t bits = 0;
    if (n >= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      bits = a | b;
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      bits = a | b;
    } else {
      for (std::size_t i = 0; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
    }
    return (bits & 0x8080808080808080ull) == 0 || ValidUTF8Beyond(s, 0);
  }
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) return ValidUTF8Beyond(s, i);
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return ValidUTF8Beyond(s, i);
  }
  return true;
}

// UTF8Tracker checks a text that only ever grows at its end. Update walks the
// bytes added since the last call; a character cut by the end of the text
// waits for more bytes, a malformed one makes the text invalid for good.
class UTF8Tracker {
 public:
  void Update(std::string_view text);
  // Valid after the last Update: every byte belongs to a whole, well-formed character.
  bool Valid(std::string_view text) const { return !broken_ && checked_ == text.size(); }
  // Characters in the checked part.
  std::size_t Chars() const { return chars_; }

 private:
  std::size_t checked_ = 0;
  std::size_t chars_ = 0;
  bool broken_ = false;
};

// UTF8StreamCheck tells whether a text handed over in pieces is valid UTF-8,
// with the same verdict ValidUTF8 gives the whole text: a character cut by
// the end of one piece is held back (at most three bytes) and checked whole
// with the start of the next.
class UTF8StreamCheck {
 public:
  void Feed(std::string_view piece);
  // Valid after the last piece: nothing malformed, no character left open.
  bool Valid() const { return !broken_ && held_.empty(); }

 private:
  std::string held_;  // the start of a character cut by the last piece's end
  bool broken_ = false;
};

}  // namespace karvex::adif
