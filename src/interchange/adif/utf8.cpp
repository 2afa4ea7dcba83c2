#include "interchange/adif/utf8.h"

#include <algorithm>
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

namespace {

// Bytes a character has from its first byte; 1 for anything that cannot
// start one, so that the check proper refuses it where it stands.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 1;
}

// Where the character cut by the end of `s` starts, or s.size() when none is.
std::size_t CutCharacterStart(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto b = static_cast<unsigned char>(s[s.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return SequenceLength(b) > back ? s.size() - back : s.size();
  }
  return s.size();
}

}  // namespace

void UTF8StreamCheck::Feed(std::string_view piece) {
  if (broken_) return;
  if (!held_.empty()) {
    const std::size_t missing = SequenceLength(static_cast<unsigned char>(held_[0])) - held_.size();
    const std::size_t take = std::min(missing, piece.size());
    held_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (take < missing) return;
    broken_ = !ValidUTF8(held_);
    held_.clear();
    if (broken_) return;
  }
  const std::size_t cut = CutCharacterStart(piece);
  broken_ = !ValidUTF8(piece.substr(0, cut));
  if (!broken_) held_.assign(piece.substr(cut));
}

}  // namespace karvex::adif
