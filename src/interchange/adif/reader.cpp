#include "interchange/adif/reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <spanstream>
#include <utility>

#include "interchange/adif/utf8.h"
#include "base/text.h"

namespace karvex::adif {

// ---- Record -----------------------------------------------------------------

namespace {

// Names are short ASCII words, mostly up to 16 bytes, which the first and
// last eight (or four) bytes cover; longer names mix in every byte in between too, so
// that a file cannot slow its reading down with thousands of names that
// differ only in the middle. Equal hashes are confirmed by comparing names.
[[gnu::always_inline]] inline std::uint64_t NameHash(std::string_view name) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = name.data();
  const std::size_t n = name.size();
  std::uint64_t head = 0, tail = 0;
  if (n >= 8) {
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
  } else if (n >= 4) {  // two four-byte words that overlap cover the name
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    head = (std::uint64_t{b} << 32) | a;
  } else {
    for (std::size_t i = 0; i < n; ++i) head |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  std::uint64_t h = (head * kMul) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
  for (std::size_t i = 8; i + 8 < n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 32;
  }
  return h ^ (h >> 29);
}

// SameName compares two names; short ones, the usual case, without a call.
[[gnu::always_inline]] inline bool SameName(std::string_view a, std::string_view b) {
  const std::size_t n = b.size();
  if (a.size() != n) return false;
  if (n > 16) return a == b;
  if (n >= 8) {  // two eight-byte words that overlap cover the name
    std::uint64_t a1, a2, b1, b2;
    std::memcpy(&a1, a.data(), 8);
    std::memcpy(&b1, b.data(), 8);
    std::memcpy(&a2, a.data() + n - 8, 8);
    std::memcpy(&b2, b.data() + n - 8, 8);
    return a1 == b1 && a2 == b2;
  }
  if (n >= 4) {
    std::uint32_t a1, a2, b1, b2;
    std::memcpy(&a1, a.data(), 4);
    std::memcpy(&b1, b.data(), 4);
    std::memcpy(&a2, a.data() + n - 4, 4);
    std::memcpy(&b2, b.data() + n - 4, 4);
    return a1 == b1 && a2 == b2;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

constexpr std::size_t kFirstIndexSize = 64;  // room for 32 names before growing

}  // namespace

Record& Record::operator=(const Record& other) {
  if (this != &other) {
    clear();
    for (const Field& f : other) Set(f.first, f.second);
  }
  return *this;
}

Record& Record::operator=(Record&& other) noexcept {
  if (this != &other) {
    fields_ = std::move(other.fields_);
    count_ = std::exchange(other.count_, 0);
    known_ = std::move(other.known_);
    names_ = std::move(other.names_);
    other.names_.Reset();
    table_ = std::move(other.table_);
    first_ = std::exchange(other.first_, kNone);
    last_ = std::exchange(other.last_, kNone);
    stamp_ = std::exchange(other.stamp_, 1);
    copies_ = std::move(other.copies_);
    other.copies_.Reset();
    other.fields_.clear();
    other.known_.clear();
    other.table_.clear();
  }
  return *this;
}

std::string_view Record::Copies::Keep(std::string_view value) {
  if (value.empty()) return {};
  for (;;) {
    if (block_ == blocks_.size()) {
      constexpr std::size_t kBlock = 16 << 10;
      const std::size_t size = std::max(kBlock, value.size());
      blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(size), size);
    }
    auto& [memory, size] = blocks_[block_];
    if (size - used_ >= value.size()) {
      char* at = memory.get() + used_;
      std::memcpy(at, value.data(), value.size());
      used_ += value.size();
      return {at, value.size()};
    }
    ++block_;
    used_ = 0;
  }
}

// The names met are kept for the next record, unless a file of ever new
// names has made them many: then they are forgotten.
void Record::clear() {
  constexpr std::size_t kMaxKnown = 4096;
  count_ = 0;
  last_ = kNone;
  copies_.Reset();
  if (known_.size() > kMaxKnown) {
    known_.clear();
    names_.Reset();
    table_.clear();
    first_ = kNone;
  }
  if (++stamp_ == 0) {  // after four billion records: no old stamp may pass for the new one
    for (Known& k : known_) k.stamp = 0;
    stamp_ = 1;
  }
}

// Lookup gives the position in known_ of `name`, or kNone.
[[gnu::always_inline]] inline std::uint32_t Record::Lookup(std::string_view name, std::uint64_t hash) const {
  if (table_.empty()) return kNone;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t entry = table_[at];
    if (entry == 0) return kNone;
    const Known& k = known_[entry - 1];
    if (k.hash == hash && SameName(k.name, name)) return entry - 1;
  }
}

// Learn gives the position in known_ of `name`, entering it if it is new.
std::uint32_t Record::Learn(std::string_view name) {
  const std::uint64_t hash = NameHash(name);
  if (const std::uint32_t id = Lookup(name, hash); id != kNone) return id;
  if (2 * (known_.size() + 1) > table_.size()) Rehash(table_.empty() ? kFirstIndexSize : table_.size() * 2);
  const std::size_t mask = table_.size() - 1;
  std::size_t at = hash & mask;
  while (table_[at] != 0) at = (at + 1) & mask;
  Known& k = known_.emplace_back(Known{.name = names_.Keep(name), .hash = hash});
  std::memcpy(k.padded, name.data(), std::min(name.size(), kPadded));
  table_[at] = static_cast<std::uint32_t>(known_.size());
  return static_cast<std::uint32_t>(known_.size() - 1);
}

// Rehash makes an index of `size` slots of the known names.
void Record::Rehash(std::size_t size) {
  table_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < known_.size(); ++i) {
    std::size_t at = known_[i].hash & mask;
    while (table_[at] != 0) at = (at + 1) & mask;
    table_[at] = static_cast<std::uint32_t>(i + 1);
  }
}

const std::string_view* Record::Find(std::string_view name) const {
  if (count_ == 0) return nullptr;
  const std::uint32_t id = Lookup(name, NameHash(name));
  if (id == kNone || known_[id].stamp != stamp_) return nullptr;
  return &fields_[known_[id].field].second;
}

std::string_view Record::Get(std::string_view name) const {
  const std::string_view* v = Find(name);
  return v ? *v : std::string_view();
}

// SamePadded compares a name of under kPadded bytes, followed by at least
// kPadded - 1 more readable bytes of any value, with a known name, in two
// sixteen-byte steps: no branch depends on the names' sizes.
[[gnu::always_inline]] inline bool SamePadded(const char* padded, std::size_t padded_size, std::string_view name) {
#if defined(__SSE2__)
  auto equal16 = [](const char* a, const char* b) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))));
  };
  const std::uint32_t equal = equal16(padded, name.data()) | (equal16(padded + 16, name.data() + 16) << 16);
  const std::uint32_t wanted = (std::uint32_t{1} << name.size()) - 1;  // under 32 bytes: no overflow
  return padded_size == name.size() && (equal & wanted) == wanted;
#else
  return std::string_view(padded, padded_size) == name;
#endif
}

// Guess gives the position in known_ of `name`, trying first the name that
// followed the last one the time before, most often this one, then the one
// after that (this record left a field out), and makes the name found the
// guess for the next time. With kPaddedName, `name` is under kPadded bytes
// and readable for kPadded bytes.
template <bool kPaddedName>
[[gnu::always_inline]] inline std::uint32_t Record::Guess(std::string_view name) {
  auto same = [&](std::uint32_t id) {
    const Known& k = known_[id];
    return kPaddedName ? SamePadded(k.padded, k.name.size(), name) : SameName(k.name, name);
  };
  std::uint32_t& guess = last_ == kNone ? first_ : known_[last_].next;
  if (guess != kNone) {
    if (same(guess)) return guess;
    if (const std::uint32_t skip = known_[guess].next; skip != kNone && same(skip)) {
      guess = skip;
      return skip;
    }
  }
  const std::uint32_t id = Learn(name);  // may move known_
  (last_ == kNone ? first_ : known_[last_].next) = id;
  return id;
}

template <bool kPaddedName>
[[gnu::always_inline]] inline void Record::Put(std::string_view name, std::string_view value) {
  const std::uint32_t id = Guess<kPaddedName>(name);
  last_ = id;
  Known& k = known_[id];
  if (k.stamp == stamp_) {  // a name twice: the later value wins
    fields_[k.field].second = value;
    return;
  }
  k.stamp = stamp_;
  k.field = static_cast<std::uint32_t>(count_);
  if (count_ == fields_.size()) {
    fields_.emplace_back(k.name, value);
  } else {
    fields_[count_] = Field(k.name, value);
  }
  ++count_;
}

void Record::Set(std::string_view name, std::string_view value) { Put<false>(name, copies_.Keep(value)); }

void Record::SetView(std::string_view name, std::string_view value) { Put<false>(name, value); }

// RecordFiller enters the reader's fields, whose names lie in a buffer of
// its own that ends at `readable_end`: those with kPadded bytes to read are
// compared in fixed steps.
struct RecordFiller {
  [[gnu::always_inline]] static void SetView(Record& r, std::string_view name, const char* readable_end,
                                             std::string_view value) {
    if (name.size() < Record::kPadded && readable_end - name.data() >= static_cast<std::ptrdiff_t>(Record::kPadded)) {
      r.Put<true>(name, value);
    } else {
      r.Put<false>(name, value);
    }
  }
};

namespace {

constexpr std::size_t kBufferSize = 65536;

enum class ReadStatus { Ok, End, Failed };

// The stream gives no reason for a failed read; this is all we can say.
Error ReadFailure() { return Error{"read failed"}; }

// NonNameBytes marks, in eight bytes at once (little-endian), each byte that
// is not a letter, digit or "_" of ASCII by its high bit; `upper` gets the
// high bit of each capital letter.
[[gnu::always_inline]] inline std::uint64_t NonNameBytes(std::uint64_t w, std::uint64_t& upper) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull, kLows = ~kHighs;
  const std::uint64_t x = w & kLows;
  // High bit set where the byte v (below 0x80) is at least c / above c; no
  // carry crosses into the next byte.
  auto at_least = [](std::uint64_t v, unsigned char c) { return (v + kOnes * (0x80 - c)) & kHighs; };
  auto above = [](std::uint64_t v, unsigned char c) { return (v + kOnes * (0x7F - c)) & kHighs; };
  // With the 0x20 bit set, capitals become small letters and nothing else
  // becomes a letter.
  const std::uint64_t folded = x | (kOnes * 0x20);
  const std::uint64_t letter = at_least(folded, 'a') & ~above(folded, 'z');
  upper = letter & ~(x << 2);  // letters whose 0x20 bit is clear
  const std::uint64_t digit = at_least(x, '0') & ~above(x, '9');
  const std::uint64_t underscore_diff = x ^ (kOnes * '_');
  const std::uint64_t underscore = ~(((underscore_diff & kLows) + kLows) | underscore_diff) & kHighs;
  const std::uint64_t name = (letter | digit | underscore) & ~w;
  return ~name & kHighs;
}

#if defined(__SSE2__)
// NameBytes16 writes sixteen bytes from `in` to `out` with capitals made
// small, and gives one bit per byte (lowest first) for each that is not a
// letter, digit or "_" of ASCII.
[[gnu::always_inline]] inline std::uint32_t NameBytes16(const char* in, char* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // One addition and one signed compare a range: the addition moves the
  // range's first byte to the lowest signed byte, and only the range's own
  // bytes are then below its size.
  auto within = [](__m128i x, char first, char size) {
    return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - first))),
                          _mm_set1_epi8(static_cast<char>(0x80 + size)));
  };
  const __m128i letter = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);  // either case
  const __m128i name = _mm_or_si128(_mm_or_si128(letter, within(v, '0', 10)), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  // A letter with its 0x20 bit set is a small one.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(v, _mm_and_si128(letter, _mm_set1_epi8(0x20))));
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(name)) & 0xFFFFu;
}
#endif

// ASCIIPrefix gives how many of the n bytes at p, from the first, are ASCII.
inline std::size_t ASCIIPrefix(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (const std::uint64_t high = w & 0x8080808080808080ull; high != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(high) >> 3);
    }
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// The bytes of a plain tag name, lower-cased; 0 for every other byte.
constexpr std::array<char, 256> kPlainNameChar = [] {
  std::array<char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<char>(c - 'A' + 'a');
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<char>(c);
  t['_'] = '_';
  return t;
}();

// Source reads the input through a buffer of its own and hands out bytes the
// way the parser wants them: up to a delimiter, or an exact count. An input
// already in memory (a std::ispanstream) is read in place instead, and the
// stream is left just after the last byte read.
class Source {
 public:
  explicit Source(std::istream& in) : in_(in) {
    if (auto* span_in = dynamic_cast<std::ispanstream*>(&in); span_in != nullptr && !in.fail()) {
      const std::span<const char> whole = span_in->span();
      const std::streamoff at = span_in->tellg();
      if (at >= 0 && static_cast<std::size_t>(at) <= whole.size()) {
        data_ = whole.data();
        pos_ = static_cast<std::size_t>(at);
        end_ = whole.size();
        in_place_ = ended_ = true;
        return;
      }
    }
    buf_.reset(new char[kBufferSize]);
    data_ = buf_.get();
  }
  ~Source() {
    if (!in_place_) return;
    try {
      in_.seekg(static_cast<std::streamoff>(pos_));
    } catch (...) {  // a stream set to throw; where it stands matters to no one then
    }
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Drops bytes up to and including the next `delim`.
  ReadStatus SkipPast(char delim) {
    // Fields are mostly parted by one blank or line break, or by nothing.
    if (end_ - pos_ >= 2) {
      if (data_[pos_] == delim) {
        pos_ += 1;
        return ReadStatus::Ok;
      }
      if (data_[pos_ + 1] == delim) {
        pos_ += 2;
        return ReadStatus::Ok;
      }
    }
    for (;;) {
      if (ReadStatus st = Fill(); st != ReadStatus::Ok) return st;
      const char* start = data_ + pos_;
      const char* hit = Find(start, end_ - pos_, delim);
      if (hit) {
        pos_ += hit - start + 1;
        return ReadStatus::Ok;
      }
      pos_ = end_;
    }
  }

  // Collects bytes up to the next `delim`, which is consumed and not part of
  // `out`. `out` stays valid until the next call on the source.
  ReadStatus ReadUntil(char delim, std::string_view& out) {
    bool spilled = false;
    for (;;) {
      if (ReadStatus st = Fill(); st != ReadStatus::Ok) return st;
      const char* start = data_ + pos_;
      std::size_t avail = end_ - pos_;
      const char* hit = Find(start, avail, delim);
      if (hit) {
        std::size_t n = hit - start;
        pos_ += n + 1;
        if (!spilled) {
          out = std::string_view(start, n);  // the common case: no copy
        } else {
          spill_.append(start, n);
          out = spill_;
        }
        return ReadStatus::Ok;
      }
      if (!spilled) spill_.clear();
      spilled = true;
      spill_.append(start, avail);
      pos_ = end_;
    }
  }

  // Reads exactly n bytes into `out`, which stays valid until the next call
  // on the source. End or Failed when the input stops first; `read` then
  // tells how many bytes were there.
  ReadStatus ReadExactly(std::uint64_t n, std::string_view& out, std::uint64_t& read) {
    read = 0;
    if (ReadStatus st = Fill(); st != ReadStatus::Ok) return st;
    if (n <= end_ - pos_) {  // the common case: no copy
      out = std::string_view(data_ + pos_, static_cast<std::size_t>(n));
      pos_ += static_cast<std::size_t>(n);
      read = n;
      return ReadStatus::Ok;
    }
    spill_.clear();
    while (read < n) {
      if (ReadStatus st = Fill(); st != ReadStatus::Ok) return st;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - read, end_ - pos_));
      spill_.append(data_ + pos_, take);
      pos_ += take;
      read += take;
    }
    out = spill_;
    return ReadStatus::Ok;
  }

  // PlainTag reads, in one pass, a tag of the plain form almost every file
  // holds, when the buffer has it whole: a name of ASCII letters, digits and
  // "_", then ">" or ":", decimal digits (up to 18) and, after another ":",
  // a type up to ">". The name goes lower-cased into `scratch`. Anything else
  // (blanks, other bytes, a tag cut by the buffer's end) leaves the source as
  // it was and gives false: the general reading takes the tag then, with the
  // same outcome for every tag this reads.
  bool PlainTag(std::string& scratch, std::string_view& name, std::int64_t& length) {
    constexpr std::size_t kMaxName = 64;
    if (scratch.size() < kMaxName + 16) scratch.resize(kMaxName + 16);
    std::size_t n = 0;
    const char* after = PlainTagAt(data_ + pos_, data_ + end_, scratch.data(), n, length);
    if (after == nullptr) return false;
    name = std::string_view(scratch.data(), n);
    pos_ = static_cast<std::size_t>(after - data_);
    return true;
  }

  // PlainTagAt is PlainTag on the bytes from `p` to `end`, the name going to
  // `out` (room for 80 bytes) and its size to `n`; it gives the place after
  // the tag, or nullptr.
  static const char* PlainTagAt(const char* p, const char* end, char* out, std::size_t& n, std::int64_t& length) {
    n = 0;
    if (!ShortName(p, end, out, n) && !LongName(p, end, out, n)) return nullptr;
    p += n;
    length = 0;
    if (*p == ':') {
      ++p;
      if (!ShortLength(p, end, length) && !LongLength(p, end, length)) return nullptr;
      if (*p == ':') {
        while (p != end && *p != '>' && *p != '<') ++p;
        if (p == end) return nullptr;
      }
    }
    if (*p != '>') return nullptr;
    return p + 1;
  }

  // The unread bytes at hand, and a way to mark some of them read.
  const char* Cursor() const { return data_ + pos_; }
  const char* BufferEnd() const { return data_ + end_; }
  void MoveTo(const char* p) { pos_ = static_cast<std::size_t>(p - data_); }

  // PlainASCII tells whether `value`, bytes just handed out, is plain ASCII.
  // It looks at the buffer's bytes from the value on, a stretch at a time,
  // and takes the values that lie in what it saw without looking again:
  // nearly every value is ASCII, and one look over many of them costs less
  // than one each. False leaves the value to the full check.
  bool PlainASCII(std::string_view value) {
    const auto from = reinterpret_cast<std::uintptr_t>(value.data());
    const std::uintptr_t to = from + value.size();
    if (from >= ascii_from_ && to <= ascii_to_) return true;
    const auto start = reinterpret_cast<std::uintptr_t>(data_);
    if (from < start || to > start + end_) return false;  // gathered in spill_
    constexpr std::size_t kStretch = 4096;
    const std::size_t ahead = std::min<std::size_t>(start + end_ - from, kStretch);
    ascii_from_ = from;
    ascii_to_ = from + ASCIIPrefix(value.data(), ahead);
    return to <= ascii_to_;
  }

  // InPlace: the bytes handed out are the input's own, which stay as they
  // are for the whole reading (the stream's text is in memory).
  bool InPlace() const { return in_place_; }

  ReadStatus Peek(char& c) {
    if (ReadStatus st = Fill(); st != ReadStatus::Ok) return st;
    c = data_[pos_];
    return ReadStatus::Ok;
  }
  void Skip1() { ++pos_; }

 private:
  // Room that the short forms below may read past the tag they look at.
  static constexpr std::ptrdiff_t kShortReach = 48;

  // ShortName takes a name of under 32 bytes, nearly every one, in one
  // sixteen-byte step, or two for a name of sixteen bytes or more, with no
  // loop whose end varies from field to field. `n` gets the name's size, and
  // `out` the name lower-cased; false leaves the name to LongName.
  static bool ShortName(const char* p, const char* end, char* out, std::size_t& n) {
#if defined(__SSE2__)
    if (end - p < kShortReach) return false;
    std::uint32_t stop = NameBytes16(p, out);
    if (stop == 0) stop = NameBytes16(p + 16, out + 16) << 16;
    if (stop == 0) return false;
    n = static_cast<std::size_t>(std::countr_zero(stop));
    return true;
#else
    (void)p, (void)end, (void)out, (void)n;
    return false;
#endif
  }

  // LongName takes a name of up to 64 bytes that stops before the buffer's
  // end, eight bytes at a time.
  static bool LongName(const char* p, const char* end, char* out, std::size_t& n) {
    constexpr std::size_t kMaxName = 64;
    n = 0;
    for (;;) {
      if (n >= kMaxName) return false;
      if (end - p < 8) {
        for (;; ++p) {
          if (p == end || n == kMaxName) return false;
          const char c = kPlainNameChar[static_cast<unsigned char>(*p)];
          if (c == 0) return true;
          out[n++] = c;
        }
      }
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      std::uint64_t upper = 0;
      const std::uint64_t stop = NonNameBytes(w, upper);
      const std::uint64_t lowered = w | (upper >> 2);  // their 0x20 bit set
      std::memcpy(out + n, &lowered, 8);
      if (stop != 0) {
        n += static_cast<std::size_t>(std::countr_zero(stop) >> 3);
        return true;
      }
      n += 8;
      p += 8;
    }
  }

  // ShortLength takes a length of one or two digits, nearly every one,
  // without a loop whose end keeps changing; `p` moves past them. False
  // leaves `p` and the length to LongLength.
  static bool ShortLength(const char*& p, const char* end, std::int64_t& length) {
    if (end - p < 3) return false;
    const unsigned d0 = static_cast<unsigned char>(p[0]) - '0';
    const unsigned d1 = static_cast<unsigned char>(p[1]) - '0';
    const unsigned d2 = static_cast<unsigned char>(p[2]) - '0';
    if (d0 >= 10) return false;
    if (d1 >= 10) {
      length = d0;
      p += 1;
      return true;
    }
    if (d2 >= 10) {
      length = d0 * 10 + d1;
      p += 2;
      return true;
    }
    return false;
  }

  // LongLength takes the digits one by one. More than 18 is refused before
  // it is summed: a 19th would overflow the length.
  static bool LongLength(const char*& p, const char* end, std::int64_t& length) {
    const char* digits = p;
    length = 0;
    while (p != end && *p >= '0' && *p <= '9') {
      if (p - digits >= 18) return false;
      length = length * 10 + (*p++ - '0');
    }
    return p != digits && p != end;
  }

  // Finds a byte eight at a time: the delimiters sought are mostly a few
  // bytes away, too close for the library's search to pay off.
  static const char* Find(const char* p, std::size_t n, char c) {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
    const char* end = p + n;
    for (; end - p >= 8; p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      w ^= pattern;  // bytes equal to c are now zero
      // The lowest set bit marks the first zero byte exactly (little-endian).
      if (std::uint64_t zero = (w - kOnes) & ~w & kHighs) return p + (std::countr_zero(zero) >> 3);
    }
    for (; p < end; ++p) {
      if (*p == c) return p;
    }
    return nullptr;
  }

  // Makes at least one unread byte available. Reads go to the stream buffer
  // directly and take only what it already holds (waiting for more only when
  // it holds nothing), so the bytes before a failing read are never lost.
  ReadStatus Fill() {
    if (pos_ < end_) return ReadStatus::Ok;
    return Load();
  }

  // Load is Fill once the bytes at hand are all read.
  [[gnu::noinline]] ReadStatus Load() {
    if (failed_) return ReadStatus::Failed;
    if (ended_) return ReadStatus::End;
    pos_ = end_ = 0;
    ascii_from_ = ascii_to_ = 0;  // the buffer's bytes are about to change
    std::streambuf* sb = in_.rdbuf();
    if (sb == nullptr || in_.fail()) {  // e.g. a file stream that did not open
      failed_ = true;
      return ReadStatus::Failed;
    }
    try {
      std::streamsize avail = sb->in_avail();
      if (avail == 0) {
        if (sb->sgetc() == std::streambuf::traits_type::eof()) avail = -1;
        else avail = std::max<std::streamsize>(sb->in_avail(), 1);
      }
      if (avail < 0) {
        ended_ = true;
        return ReadStatus::End;
      }
      std::streamsize got = sb->sgetn(buf_.get(), std::min<std::streamsize>(avail, kBufferSize));
      end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    } catch (...) {  // the stream buffer's own failure
      failed_ = true;
      return ReadStatus::Failed;
    }
    if (end_ == 0) {
      ended_ = true;
      return ReadStatus::End;
    }
    return ReadStatus::Ok;
  }

  std::istream& in_;
  std::unique_ptr<char[]> buf_;  // loads of the stream, unless read in place
  const char* data_ = nullptr;   // the bytes at hand: buf_ or the stream's own
  std::size_t pos_ = 0, end_ = 0;
  bool in_place_ = false, ended_ = false, failed_ = false;
  std::string spill_;  // a tag or value that straddles two buffer loads
  // Addresses of bytes of the buffer known to be ASCII (see PlainASCII).
  std::uintptr_t ascii_from_ = 0, ascii_to_ = 0;
};

// Length part of a tag: a signed decimal integer; anything else is 0, and so
// is a negative number or one too large for 63 bits.
std::int64_t ParseLength(std::string_view s) {
  s = TrimSpace(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (s.size() > 18 && v > (kMax - digit) / 10) return 0;  // 18 digits always fit
    v = v * 10 + digit;
  }
  return negative ? 0 : v;
}

// Tag text "name:length:type": the name, trimmed and lower-cased, goes to
// `name`, which lies in `scratch`; the length is returned. The type, and
// anything after a third ":", is ignored.
//
// The name is lower-cased and its ":" sought eight bytes at a time.
std::int64_t ParseSpec(std::string_view tag, std::string& scratch, std::string_view& name) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const char* p = tag.data();
  const std::size_t n = tag.size();
  if (scratch.size() < n) scratch.resize(n);
  char* out = scratch.data();
  std::size_t colon = 0;
  for (;; colon += 8) {
    if (colon + 8 > n) {
      for (; colon < n && p[colon] != ':'; ++colon) {
        const char c = p[colon];
        out[colon] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      break;
    }
    std::uint64_t w;
    std::memcpy(&w, p + colon, 8);
    const std::uint64_t low7 = w & ~kHighs;
    const std::uint64_t above_z = low7 + kOnes * (0x7F - 'Z');      // high bit: byte above 'Z'
    const std::uint64_t from_a = low7 + kOnes * (0x80 - 'A');       // high bit: byte from 'A' on
    const std::uint64_t upper = (from_a ^ above_z) & ~w & kHighs;  // ASCII 'A' to 'Z' only
    const std::uint64_t lowered = w | (upper >> 2);                // their 0x20 bit set
    std::memcpy(out + colon, &lowered, 8);
    const std::uint64_t x = w ^ (kOnes * ':');
    if (std::uint64_t hit = (x - kOnes) & ~x & kHighs) {
      colon += std::countr_zero(hit) >> 3;
      break;
    }
  }
  name = TrimSpace(std::string_view(out, colon));
  if (colon == n) return 0;
  std::size_t end = colon + 1;
  while (end < n && p[end] != ':') ++end;
  return ParseLength(std::string_view(p + colon + 1, end - colon - 1));
}

// A value whose tag counted characters instead of bytes ends in the middle of
// a character. Read on, a byte at a time, until the value is valid UTF-8 with
// at least `chars` characters, or has grown to 9*chars+8 bytes, or the input
// ends, or the next byte opens a tag.
void ExtendToChars(Source& src, std::string& value, std::uint64_t chars) {
  const std::uint64_t limit = chars > (std::numeric_limits<std::uint64_t>::max() - 8) / 9
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : 9 * chars + 8;
  UTF8Tracker tracker;
  tracker.Update(value);
  while (!(tracker.Valid(value) && tracker.Chars() >= chars) && value.size() < limit) {
    char c;
    if (src.Peek(c) != ReadStatus::Ok || c == '<') return;
    src.Skip1();
    value.push_back(c);
    tracker.Update(value);
  }
}

std::string Windows1252ToUTF8(std::string_view value);

// ReadPlainFields reads, straight from an input in memory, the run of
// fields ahead that nearly every file is made of: tags of the plain form
// after at most one byte, and values of plain ASCII that lie whole in the
// input. It stops before the first field of any other kind, or near the
// input's end, and leaves that to the general reading, with the same
// outcome. The place it reads at stays in a variable of its own: kept in
// the source, every store of a name or a field would have it read back
// from memory before the next field could begin. True when `fn` stopped the
// reading; its error is then in `stop`.
bool ReadPlainFields(Source& src, Record& record, std::string& scratch, const RecordFunc& fn, Status& stop) {
  constexpr std::ptrdiff_t kRoom = 64;  // what the plain forms may look at past a tag's start
  constexpr std::size_t kScratch = 80;
  if (scratch.size() < kScratch) scratch.resize(kScratch);
  char* const out = scratch.data();
  const char* const readable_end = scratch.data() + scratch.size();
  const char* p = src.Cursor();
  const char* const end = src.BufferEnd();
  while (end - p >= kRoom) {
    const char* tag = nullptr;
    if (p[0] == '<') {
      tag = p + 1;
    } else if (p[1] == '<') {
      tag = p + 2;
    } else {
      break;
    }
    std::size_t n = 0;
    std::int64_t length = 0;
    const char* const at = Source::PlainTagAt(tag, end, out, n, length);
    if (at == nullptr) break;
    const std::string_view name(out, n);
    if (n == 3 && (name == "eoh" || name == "eor")) {
      if (name == "eor" && !record.empty()) {
        if (Status s = fn(record); !s) {
          src.MoveTo(at);
          stop = std::move(s);
          return true;
        }
      }
      record.clear();  // header fields never reach the caller
      p = at;
      continue;
    }
    if (length <= 0) {
      p = at;
      continue;
    }
    if (length > end - at) break;
    const std::string_view value(at, static_cast<std::size_t>(length));
    if (!src.PlainASCII(value)) break;
    if (n != 0) RecordFiller::SetView(record, name, readable_end, value);
    p = at + length;
  }
  src.MoveTo(p);
  return false;
}

Status ParseWith(std::istream& in, const ValueDecoder* decoder, const RecordFunc& fn) {
  Source src(in);
  Record record;
  std::string lowered, extended;  // reused for every field
  const bool plain_run = src.InPlace() && decoder == nullptr;
  for (;;) {
    if (plain_run) {
      Status stop;
      if (ReadPlainFields(src, record, lowered, fn, stop)) return stop;
    }
    // Seek the next tag; whatever lies before it is dropped.
    ReadStatus st = src.SkipPast('<');
    if (st == ReadStatus::End) return {};
    if (st == ReadStatus::Failed) return std::unexpected(ReadFailure());

    std::string_view name;
    std::int64_t length = 0;
    if (!src.PlainTag(lowered, name, length)) {
      std::string_view tag;
      st = src.ReadUntil('>', tag);
      if (st == ReadStatus::End) return {};
      if (st == ReadStatus::Failed) return FailWrap("unterminated tag", ReadFailure());
      length = ParseSpec(tag, lowered, name);
    }
    if (name.size() == 3 && name == "eoh") {
      record.clear();  // header fields never reach the caller
      continue;
    }
    if (name.size() == 3 && name == "eor") {
      if (!record.empty()) {
        if (Status s = fn(record); !s) return s;
      }
      record.clear();
      continue;
    }
    if (length <= 0) continue;

    std::string_view value;
    std::uint64_t got = 0;
    st = src.ReadExactly(static_cast<std::uint64_t>(length), value, got);
    if (st != ReadStatus::Ok) {
      Error cause = st == ReadStatus::Failed ? ReadFailure() : Error{got == 0 ? "EOF" : "unexpected EOF"};
      return FailWrap(fmt::format("read field {}", name), std::move(cause));
    }
    // A value read in place from an input in memory stays valid for the
    // whole reading: the record takes a view of it, not a copy.
    bool stable = src.InPlace();
    if (decoder == nullptr && !src.PlainASCII(value) && !ValidUTF8(value)) {
      stable = false;
      extended.assign(value);
      ExtendToChars(src, extended, static_cast<std::uint64_t>(length));
      // Still not UTF-8: bytes of another code page, read as the usual one
      // (every value the reader gives is valid UTF-8).
      if (!ValidUTF8(extended)) extended = Windows1252ToUTF8(extended);
      value = extended;
    }
    if (name.empty()) continue;
    if (decoder) {
      record.Set(name, (*decoder)(value));
    } else if (stable) {
      RecordFiller::SetView(record, name, lowered.data() + lowered.size(), value);
    } else {
      record.Set(name, value);
    }
  }
}

// Windows-1252 to UTF-8. The bytes 0x80 to 0x9F are the code page's own
// letters and signs; the five it leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become the control characters of the same number, as web browsers
// read them, so that every byte gives a character and the text stays valid
// UTF-8. Every other byte is the code point of the same number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string Windows1252ToUTF8(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 2);
  for (char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    const char32_t cp = b < 0xA0 ? kWindows1252High[b - 0x80] : b;
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string Windows1252Decoder(std::string_view value) { return Windows1252ToUTF8(value); }

}  // namespace

Status Parse(std::istream& in, const RecordFunc& fn) { return ParseWith(in, nullptr, fn); }

Status ParseWithDecoder(std::istream& in, const ValueDecoder& decoder, const RecordFunc& fn) {
  return ParseWith(in, decoder ? &decoder : nullptr, fn);
}

ValueDecoder ValueDecoderFor(std::string_view input) { return ValueDecoderForUTF8(ValidUTF8(input)); }

ValueDecoder ValueDecoderForUTF8(bool all_utf8) {
  if (all_utf8) return {};
  return Windows1252Decoder;
}

}  // namespace karvex::adif
