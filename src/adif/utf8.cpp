#include "adif/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace karvex::adif {
namespace {

enum class Seq { Ok, Malformed, Cut };

// DecodeOne looks at the character starting at p (avail bytes left, at least
// one) and gives its length in `len` when it is whole and well-formed.
Seq DecodeOne(const unsigned char* p, std::size_t avail, std::size_t& len) {
  if (p[0] < 0x80) {
    len = 1;
    return Seq::Ok;
  }
  std::size_t bad = 0;
  len = WellFormedUTF8Length(p, avail, bad);
  if (len != 0) return Seq::Ok;
  const bool lead = p[0] >= 0xC2 && p[0] <= 0xF4;
  return lead && bad == avail ? Seq::Cut : Seq::Malformed;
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
