#include "adif/utf8.h"

#include <cstdint>
#include <cstring>

namespace karvex::adif {
namespace {

enum class Seq { Ok, Malformed, Cut };

// DecodeOne looks at the character starting at p (avail bytes left, at least
// one) and gives its length in `len` when it is whole and well-formed.
Seq DecodeOne(const unsigned char* p, std::size_t avail, std::size_t& len) {
  unsigned char c = p[0];
  if (c < 0x80) {
    len = 1;
    return Seq::Ok;
  }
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
    return Seq::Malformed;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) return Seq::Cut;
    unsigned char b = p[i];
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return Seq::Malformed;
  }
  len = need;
  return Seq::Ok;
}

}  // namespace

bool ValidUTF8Beyond(std::string_view s, std::size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = from;
  while (i < n) {
    // Plain ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    std::size_t len = 0;
    if (DecodeOne(p + i, n - i, len) != Seq::Ok) return false;
    i += len;
  }
  return true;
}

void UTF8Tracker::Update(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (!broken_ && checked_ < text.size()) {
    std::size_t len = 0;
    switch (DecodeOne(p + checked_, text.size() - checked_, len)) {
      case Seq::Ok:
        checked_ += len;
        ++chars_;
        break;
      case Seq::Cut:
        return;
      case Seq::Malformed:
        broken_ = true;
        return;
    }
  }
}

}  // namespace karvex::adif
