// One reading of UTF-8 for the whole program: what counts as a well-formed
// character decides both what the ADIF reader keeps as it is and what an
// answer to the page replaces with U+FFFD, and the two must agree.
#pragma once

#include <cstddef>

namespace karvex {

// WellFormedUTF8Length gives the length of the well-formed UTF-8 character
// that starts at p (n bytes left, at least one, p[0] >= 0x80), or 0 when there
// is none there; in that case `bad` is the number of bytes that belong to the
// broken sequence (at least 1): the byte that breaks it is read again as the
// start of the next character. A sequence cut short by the end of the text
// gives bad == n after a valid first byte (0xC2..0xF4).
inline std::size_t WellFormedUTF8Length(const unsigned char* p, std::size_t n, std::size_t& bad) {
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
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (i >= n || p[i] < min || p[i] > max) {
      bad = i;
      return 0;
    }
  }
  return need;
}

}  // namespace karvex
