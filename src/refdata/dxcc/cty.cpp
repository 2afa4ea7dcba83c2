/*
 * Turns the text of a country file into a read-only index and resolves callsigns against it. Load
 * reads line by line: an unindented line opens an entity, an indented one adds to its list, and
 * DB::Builder collects the entries until Finish builds one hash table for exact calls and one for
 * each prefix length. The tables hold indexes into the entry vector, so entries must keep their
 * places once indexed. Lookup normalizes the call, tries the exact table, then the prefix lengths
 * from longest to shortest, and lays the hit's overrides over its entity's values.
 */
#include "refdata/dxcc/cty.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "base/split.h"
#include "base/text.h"

namespace karvex::dxcc {
namespace {

// Counts a carriage return but not the line feed, since Load strips the former only after the line
// is read.
constexpr std::size_t kMaxLine = 1 << 20;

// Readers of the file's numbers: a field that does not read as a whole is
// 0, never an error, so one bad header does not cost the whole file.
int ReadInt(std::string_view s) {
  s = TrimSpace(s);
  // from_chars does not accept a leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "2y" reads as 2 but leaves `p` before the end, so it gives 0.
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Unlike ReadInt, this keeps "unreadable" apart from 0: a position override needs both of its
// numbers, while header fields fall back to 0.
std::optional<double> ReadReal(std::string_view s) {
  s = TrimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A usable header has at least eight fields and a name; fields past the eighth are ignored.
std::optional<Entity> ParseEntityHeader(std::string_view line) {
  auto f = SplitOn(line, ':');
  if (f.size() < 8) return std::nullopt;
  Entity e;
  e.Name = Trimmed(f[0]);
  e.CQZone = ReadInt(f[1]);
  e.ITUZone = ReadInt(f[2]);
  e.Continent = Trimmed(f[3]);
  e.Lat = ReadReal(f[4]).value_or(0);
  e.Lon = -ReadReal(f[5]).value_or(0);
  e.TZOffset = ReadReal(f[6]).value_or(0);
  e.Primary = Trimmed(f[7]);
  // The star also decides the name: Sicily with "*IT9" becomes Italy with the prefix IT9, while
  // Sicily with a plain "IT9" stays Sicily.
  if (e.Primary.starts_with('*')) {
    e.Primary.erase(0, 1);
    e.Name = CanonicalEntityName(e.Name);
  }
  if (e.Name.empty()) return std::nullopt;
  return e;
}

// StripAnnotation cuts the first `open`...`close` pair out of `text` and
// gives what stood between; nothing is cut when either is missing.
std::optional<std::string> StripAnnotation(std::string& text, char open, char close) {
  auto a = text.find(open);
  if (a == std::string::npos) return std::nullopt;
  // Starting at a + 1 lets one character both open and close a pair, as '~' does; from `a` it
  // would find itself.
  auto b = text.find(close, a + 1);
  if (b == std::string::npos) return std::nullopt;
  std::string inner = text.substr(a + 1, b - a - 1);
  text.erase(a, b - a + 1);
  return inner;
}

// The flag only chooses the table an entry goes into, so it travels beside the entry and is not
// stored in it.
struct ParsedPrefix {
  detail::PrefixEntry entry;
  bool exact = false;
};

// Each annotation is cut out of `text` as it is read, so what remains at the end is the call or
// prefix. "=AB1C(5)[8]" gives the exact call AB1C with CQ zone 5 and ITU zone 8.
ParsedPrefix ParsePrefix(std::string_view piece, const std::shared_ptr<const Entity>& entity) {
  ParsedPrefix out;
  std::string text(piece);
  if (text.starts_with('=')) {
    out.exact = true;
    text.erase(0, 1);
  }
  auto& e = out.entry;
  if (auto v = StripAnnotation(text, '(', ')')) e.cqOverride = ReadInt(*v);
  if (auto v = StripAnnotation(text, '[', ']')) e.ituOverride = ReadInt(*v);
  if (auto v = StripAnnotation(text, '<', '>')) {
    std::string_view pos = *v;
    auto slash = pos.find('/');
    if (slash != std::string_view::npos) {
      auto lat = ReadReal(pos.substr(0, slash));
      auto lon = ReadReal(pos.substr(slash + 1));
      // Both or neither: "x/2" leaves the entity's own position in force.
      if (lat && lon) {
        e.latOverride = *lat;
        e.lonOverride = -*lon;
        e.hasLatLon = true;
      }
    }
  }
  if (auto v = StripAnnotation(text, '{', '}')) e.contOverride = Trimmed(*v);
  StripAnnotation(text, '~', '~');  // local time offset: not used
  e.prefix = ToUpperASCII(TrimSpace(text));
  e.entity = entity;
  return out;
}

// ReadLine reads one line of at most kMaxLine bytes, without its line feed.
// False at the end of the stream; an error for a longer line or a failed read.
Result<bool> ReadLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return Fail("read cty.dat: no stream");
  for (;;) {
    int c;
    try {
      c = buf->sbumpc();
    } catch (...) {
      return Fail("read cty.dat: read error");
    }
    if (c == std::char_traits<char>::eof()) {
      if (in.bad()) return Fail("read cty.dat: read error");
      // A last line without a line feed still counts; the next call then meets the end with `line`
      // empty and gives false.
      return !line.empty();
    }
    // Tested before the length, so a line of exactly kMaxLine bytes passes. A blank line gives
    // true too, so it does not end the load.
    if (c == '\n') return true;
    if (line.size() >= kMaxLine) return Fail("read cty.dat: line longer than 1 MiB");
    line.push_back(static_cast<char>(c));
  }
}

const std::array<std::string_view, 6> kPortableSuffixes = {"P", "M", "QRP", "A", "PM", "LH"};

bool IsPortableSuffix(std::string_view s) {
  return std::find(kPortableSuffixes.begin(), kPortableSuffixes.end(), s) != kPortableSuffixes.end();
}

bool IsLetterAZ(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

namespace detail {

std::uint64_t TextTable::KeyOf(std::string_view text) {
  std::uint64_t key = 0;
  if (text.size() <= kPackedMax) {
    // "AB" becomes 0x41 | 0x42 << 8 = 0x4241. Without the unsigned cast a byte above 127 could
    // sign-extend over the higher positions.
    for (std::size_t i = 0; i < text.size(); ++i) key |= std::uint64_t(static_cast<unsigned char>(text[i])) << (8 * i);
    return key;
  }
  key = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) key = (key ^ c) * 1099511628211ull;
  return key;
}

void TextTable::Build(const std::vector<PrefixEntry>& entries, const std::vector<std::uint32_t>& ids, bool lastWins,
                      std::size_t sameLength) {
  // Up to four bytes fit the 32-bit tag whole. This must be set before the loop, because tagOf
  // depends on it.
  tagIsText_ = sameLength > 0 && sameLength <= 4;
  // The size is a power of two and at least twice the number of ids, so there is always a free
  // slot to end a probe. `shift_` keeps just enough top bits to index the table: five ids give 16
  // slots and a shift of 60.
  std::size_t size = 8;
  shift_ = 61;
  while (size < ids.size() * 2) {
    size *= 2;
    --shift_;
  }
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (auto id : ids) {
    std::string_view text = entries[id].prefix;
    const std::uint64_t key = KeyOf(text);
    const std::uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
    const std::uint32_t tag = tagOf(key, mixed);
    for (std::size_t i = static_cast<std::size_t>(mixed >> shift_);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.entry == kNone) {
        slot = Slot{tag, id};
        break;
      }
      if (slot.tag == tag && entries[slot.entry].prefix == text) {
        if (lastWins) slot.entry = id;
        break;
      }
    }
  }
}

}  // namespace detail

// Holds the DB while it can still change. Header comes before the PrefixLine calls of its entity,
// and Finish is called once, at the end, because it moves the DB out.
class DB::Builder {
 public:
  void Header(Entity e) {
    current_ = std::make_shared<const Entity>(std::move(e));
    db_->entities_.push_back(current_);
    // Drops an unclosed list of the previous entity, which would otherwise be credited to this
    // one.
    gathered_.clear();
  }

  void PrefixLine(std::string_view line) {
    if (!current_) return;
    line = TrimSpace(line);
    // Lines are joined with nothing between them: "DA," and "DL;" become "DA,DL;". Only a
    // semicolon at the end of a line closes the list.
    gathered_.append(line);
    if (!line.ends_with(';')) return;
    gathered_.pop_back();
    for (auto piece : SplitOn(gathered_, ',')) {
      piece = TrimSpace(piece);
      if (piece.empty()) continue;
      auto p = ParsePrefix(piece, current_);
      // The position the entry takes when it is pushed below.
      auto id = static_cast<std::uint32_t>(db_->entries_.size());
      if (p.exact) {
        exact_.push_back(id);
      } else if (!p.entry.prefix.empty()) {
        // An empty prefix, as left by a piece like "(5)", would match every call at length 0, so
        // it is stored but not indexed.
        prefixes_.push_back(id);
      }
      db_->entries_.push_back(std::move(p.entry));
    }
    gathered_.clear();
  }

  // Finish indexes the exact calls (a later entry of a call replaces an
  // earlier one) and the prefixes by length, longest first (of two entries
  // with the same text the first in file order answers).
  std::shared_ptr<const DB> Finish() {
    const auto& entries = db_->entries_;
    db_->exact_.Build(entries, exact_, true, 0);
    // DB::find returns its first hit, so this descending order is what makes the longest prefix
    // win.
    std::map<std::size_t, std::vector<std::uint32_t>, std::greater<>> byLength;
    for (auto id : prefixes_) byLength[entries[id].prefix.size()].push_back(id);
    for (const auto& [length, ids] : byLength) {
      db_->byLength_.push_back(detail::LengthBucket{length, {}});
      db_->byLength_.back().table.Build(entries, ids, false, length);
    }
    return std::shared_ptr<const DB>(std::move(db_));
  }

 private:
  // std::make_unique could not reach DB's private constructor; a nested class can.
  std::unique_ptr<DB> db_{new DB()};
  std::shared_ptr<const Entity> current_;
  std::string gathered_;
  std::vector<std::uint32_t> exact_;
  std::vector<std::uint32_t> prefixes_;
};

Result<std::shared_ptr<const DB>> Load(std::istream& in) {
  DB::Builder b;
  std::string line;
  for (;;) {
    auto more = ReadLine(in, line);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      b.PrefixLine(line);
    } else if (auto e = ParseEntityHeader(line)) {
      b.Header(std::move(*e));
    }
  }
  return b.Finish();
}

// The comparison ignores case and outer blanks, but a name that is no alias comes back exactly as
// given.
std::string CanonicalEntityName(std::string_view name) {
  auto key = ToLowerASCII(TrimSpace(name));
  if (key == "sicily" || key == "african italy") return "Italy";
  return std::string(name);
}

// Sets suffixes and single digits aside and chooses between the first two pieces left.
// "3DA0/W1AW/4" leaves 3DA0 and W1AW, equal in length, so the first stays; the 4 then replaces its
// 0, giving 3DA4.
std::string normalizeCallsign(std::string_view callsign) {
  std::string call = ToUpperASCII(TrimSpace(callsign));
  if (call.find('/') == std::string::npos) return call;

  std::string_view first, second;
  int candidates = 0;
  int areaDigit = -1;
  bool firstPiece = true;
  std::string_view rest = call;
  for (bool last = false; !last;) {
    auto slash = rest.find('/');
    last = slash == std::string_view::npos;
    std::string_view piece = rest.substr(0, slash);
    if (!last) rest.remove_prefix(slash + 1);
    if (piece.empty()) continue;
    bool isFirst = firstPiece;
    firstPiece = false;
    if (IsPortableSuffix(piece)) continue;
    if (!isFirst && (piece == "MM" || piece == "AM" || piece == "B")) continue;
    if (piece.size() == 1 && IsDigitASCII(piece[0])) {
      // A later digit overwrites an earlier one: "W1AW/4/6" becomes W6AW.
      areaDigit = piece[0] - '0';
      continue;
    }
    if (candidates == 0) first = piece;
    if (candidates == 1) second = piece;
    ++candidates;
  }

  std::string out;
  // With only suffixes, digits or empty pieces, as in "P/QRP" or "/", the whole text is kept.
  if (candidates == 0) {
    out = call;
  } else if (candidates == 1 || second.size() >= first.size()) {
    out = std::string(first);
  } else {
    out = std::string(second);
  }
  if (areaDigit >= 0) {
    // Digits before the first letter, like the 3 of 3DA0, are left alone. "ABC/4" has no digit to
    // replace and stays ABC.
    bool sawLetter = false;
    for (char& c : out) {
      if (IsLetterAZ(c)) sawLetter = true;
      if (sawLetter && IsDigitASCII(c)) {
        c = static_cast<char>('0' + areaDigit);
        break;
      }
    }
  }
  return out;
}

// The result points into entries_, so it is valid only while the DB lives.
const detail::PrefixEntry* DB::find(std::string_view call) const {
  using detail::TextTable;
  if (auto id = exact_.Find(entries_, call, TextTable::KeyOf(call)); id != TextTable::kNone) return &entries_[id];

  // The packed keys of the call's first 1..8 characters, built in one pass.
  std::uint64_t packed[TextTable::kPackedMax + 1] = {};
  const std::size_t packedLen = std::min(call.size(), TextTable::kPackedMax);
  for (std::size_t i = 0; i < packedLen; ++i) {
    // packed[n] equals KeyOf of the first n characters, which is the key Find expects for that
    // head.
    packed[i + 1] = packed[i] | std::uint64_t(static_cast<unsigned char>(call[i])) << (8 * i);
  }
  // Five-character KG4 calls are Guantanamo Bay; every other KG4 call is
  // an ordinary US call and falls through to a shorter prefix.
  const bool skipKG4 = call.size() != 5 && call.starts_with("KG4");
  for (const auto& bucket : byLength_) {
    // Also keeps the lookup below within the part of `packed` that was filled.
    if (bucket.length > call.size()) continue;
    auto head = call.substr(0, bucket.length);
    if (skipKG4 && head == "KG4") continue;
    std::uint64_t key = bucket.length <= TextTable::kPackedMax ? packed[bucket.length] : TextTable::KeyOf(head);
    if (auto id = bucket.table.Find(entries_, head, key); id != TextTable::kNone) return &entries_[id];
  }
  return nullptr;
}

std::optional<Match> DB::Lookup(std::string_view callsign) const {
  std::string call = normalizeCallsign(callsign);
  if (call.empty()) return std::nullopt;
  const detail::PrefixEntry* hit = find(call);
  if (hit == nullptr) return std::nullopt;

  const Entity& e = *hit->entity;
  Match m;
  m.Entity = hit->entity;
  m.Prefix = hit->prefix;
  // A zone override that reads as 0 counts as none.
  m.CQZone = hit->cqOverride != 0 ? hit->cqOverride : e.CQZone;
  m.ITUZone = hit->ituOverride != 0 ? hit->ituOverride : e.ITUZone;
  m.Continent = !hit->contOverride.empty() ? hit->contOverride : e.Continent;
  // Position needs a flag of its own, because 0 is a valid latitude and longitude.
  m.Lat = hit->hasLatLon ? hit->latOverride : e.Lat;
  m.Lon = hit->hasLatLon ? hit->lonOverride : e.Lon;
  return m;
}

// ordered_json keeps insertion order, so the order of the keys here is their order in the output.
void to_json(nlohmann::ordered_json& j, const Entity& e) {
  j = nlohmann::ordered_json{{"name", e.Name},         {"continent", e.Continent}, {"cqz", e.CQZone},
                             {"ituz", e.ITUZone},      {"lat", e.Lat},             {"lon", e.Lon},
                             {"tz_offset", e.TZOffset}, {"primary_prefix", e.Primary}};
}

void to_json(nlohmann::ordered_json& j, const Match& m) {
  j = nlohmann::ordered_json::object();
  // Without an entity the key is still written, with null as its value.
  j["entity"] = m.Entity ? nlohmann::ordered_json(*m.Entity) : nlohmann::ordered_json(nullptr);
  j["matched_prefix"] = m.Prefix;
  j["cqz"] = m.CQZone;
  j["ituz"] = m.ITUZone;
  j["continent"] = m.Continent;
  j["lat"] = m.Lat;
  j["lon"] = m.Lon;
}

}  // namespace karvex::dxcc
