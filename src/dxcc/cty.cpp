/*
 * Turns the country file into a read-only index and resolves callsigns against it. Load takes
 * lines from ReadLine and sorts them by their first character: indented ones continue the prefix
 * list of the current entity, others are tried as a header. The builder appends every entry to one
 * vector, and the indexes hold only positions in it, so entries must never be moved or removed.
 * Finish comes last, since until then no prefix is in an index. Lookup normalizes the call, tries
 * the exact calls and then the prefixes from longest to shortest.
 */
#include "dxcc/cty.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/text.h"

namespace karvex::dxcc {
namespace {

constexpr std::size_t kMaxLine = 1 << 20;

// Readers of the file's numbers: a field that does not read as a whole is
// 0, never an error, so one bad header does not cost the whole file.
int ReadInt(std::string_view s) {
  s = TrimSpace(s);
  // from_chars accepts a minus sign but no plus, so "+5" has to lose its plus first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Unlike ReadInt it keeps "unreadable" apart from 0, so ParsePrefix can ignore a broken position
// while a header falls back to 0.
std::optional<double> ReadReal(std::string_view s) {
  s = TrimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Empty pieces are kept: "a,,b" gives three and an empty text gives one. The views point into the
// caller's text, which must stay unchanged while they are used.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<Entity> ParseEntityHeader(std::string_view line) {
  auto f = Split(line, ':');
  // Seven colons are enough to give eight pieces; a colon after the last field only adds an empty
  // ninth, which is ignored.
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
  // With primary "*IT9" and name "Sicily" the entity ends up with primary "IT9" and name "Italy".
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
  // Searching from a + 1 lets both marks be the same character, as the '~' pair needs. In
  // "K1(5)[8]" a is 2 and b is 4, so "5" is returned and "K1[8]" remains.
  auto b = text.find(close, a + 1);
  if (b == std::string::npos) return std::nullopt;
  std::string inner = text.substr(a + 1, b - a - 1);
  text.erase(a, b - a + 1);
  return inner;
}

struct ParsedPrefix {
  detail::PrefixEntry entry;
  bool exact = false;
};

// Each annotation is found by its own marks, so their order does not matter; what is left after
// the cuts is the prefix. "=Q1Q(5)[8]" becomes the exact call "Q1Q" with CQ zone 5 and ITU zone 8.
ParsedPrefix ParsePrefix(std::string_view piece, const std::shared_ptr<const Entity>& entity) {
  ParsedPrefix out;
  std::string text(piece);
  if (text.starts_with('=')) {
    out.exact = true;
    text.erase(0, 1);
  }
  auto& e = out.entry;
  // An unreadable zone becomes 0, which Lookup takes as no override, so the entity's zone stands.
  if (auto v = StripAnnotation(text, '(', ')')) e.cqOverride = ReadInt(*v);
  if (auto v = StripAnnotation(text, '[', ']')) e.ituOverride = ReadInt(*v);
  if (auto v = StripAnnotation(text, '<', '>')) {
    std::string_view pos = *v;
    auto slash = pos.find('/');
    if (slash != std::string_view::npos) {
      auto lat = ReadReal(pos.substr(0, slash));
      auto lon = ReadReal(pos.substr(slash + 1));
      // Both halves must read, or neither is used. The flag is needed because 0 is a valid
      // coordinate; "<10.5/20>" gives latitude 10.5 and longitude -20.
      if (lat && lon) {
        e.latOverride = *lat;
        e.lonOverride = -*lon;
        e.hasLatLon = true;
      }
    }
  }
  if (auto v = StripAnnotation(text, '{', '}')) e.contOverride = Trimmed(*v);
  // The pair still has to be cut, or its text would become part of the prefix.
  StripAnnotation(text, '~', '~');  // local time offset: not used
  // The indexes compare byte by byte and Lookup searches in upper case, so the stored text must be
  // upper case too.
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
      // Text after the last line feed still counts as a line; the next call then finds nothing and
      // reports the end.
      return !line.empty();
    }
    if (c == '\n') return true;
    // The line feed is tested first, so a line of exactly kMaxLine bytes still passes.
    if (line.size() >= kMaxLine) return Fail("read cty.dat: line longer than 1 MiB");
    line.push_back(static_cast<char>(c));
  }
}

// These are dropped wherever they stand in a call; "MM", "AM" and "B" are missing here because
// normalizeCallsign drops them only after the first piece.
const std::array<std::string_view, 6> kPortableSuffixes = {"P", "M", "QRP", "A", "PM", "LH"};

bool IsPortableSuffix(std::string_view s) {
  return std::find(kPortableSuffixes.begin(), kPortableSuffixes.end(), s) != kPortableSuffixes.end();
}

bool IsLetterAZ(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

// Collects one file: Header opens an entity, PrefixLine adds to the latest one, and Finish is
// called once at the end. Finish moves the DB out, so the builder must not be used afterwards.
class DB::Builder {
 public:
  DB& db() { return *db_; }

  void Header(Entity e) {
    current_ = std::make_shared<const Entity>(std::move(e));
    db_->entities_.push_back(current_);
    // A list that never reached its ';' is dropped here, so its text cannot run into the next
    // entity's list.
    gathered_.clear();
  }

  void PrefixLine(std::string_view line) {
    if (!current_) return;
    line = TrimSpace(line);
    // Lines are joined without a separator, so the comma at a line's end keeps the pieces apart:
    // "K,W," and then "N;" give "K,W,N".
    gathered_.append(line);
    if (!line.ends_with(';')) return;
    gathered_.pop_back();
    for (auto piece : Split(gathered_, ',')) {
      piece = TrimSpace(piece);
      if (piece.empty()) continue;
      auto p = ParsePrefix(piece, current_);
      if (p.exact) {
        // A later entry of the same call replaces the earlier one.
        auto [it, fresh] = db_->exact_.try_emplace(p.entry.prefix, static_cast<std::uint32_t>(db_->entries_.size()));
        // The replaced entry stays in the vector without an index pointing to it, because removing
        // it would shift the positions after it.
        if (!fresh) it->second = static_cast<std::uint32_t>(db_->entries_.size());
        db_->entries_.push_back(std::move(p.entry));
      } else {
        // The size before the push is the position the new entry is about to take.
        prefixes_.push_back(static_cast<std::uint32_t>(db_->entries_.size()));
        db_->entries_.push_back(std::move(p.entry));
      }
    }
    gathered_.clear();
  }

  // Finish indexes the prefixes by length, longest first. Of two entries
  // with the same text the first in file order answers.
  std::shared_ptr<const DB> Finish() {
    auto& buckets = db_->byLength_;
    for (auto idx : prefixes_) {
      const auto& text = db_->entries_[idx].prefix;
      // A piece made only of annotations, such as "(5)", leaves no text. Indexed with length 0, it
      // would match every call.
      if (text.empty()) continue;
      auto it = std::find_if(buckets.begin(), buckets.end(), [&](auto& b) { return b.length == text.size(); });
      if (it == buckets.end()) {
        buckets.push_back(detail::LengthBucket{text.size(), {}});
        it = std::prev(buckets.end());
      }
      it->byText.try_emplace(text, idx);
    }
    // Lookup stops at the first bucket that answers, so this order is what makes "KH6" win over
    // "K".
    std::sort(buckets.begin(), buckets.end(), [](auto& a, auto& b) { return a.length > b.length; });
    return std::shared_ptr<const DB>(std::move(db_));
  }

 private:
  std::unique_ptr<DB> db_{new DB()};
  std::shared_ptr<const Entity> current_;
  std::string gathered_;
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
    // Only the indentation tells the two kinds of line apart, so the line must not be trimmed
    // before this test.
    if (line.front() == ' ' || line.front() == '\t') {
      b.PrefixLine(line);
    } else if (auto e = ParseEntityHeader(line)) {
      b.Header(std::move(*e));
    }
  }
  return b.Finish();
}

std::string CanonicalEntityName(std::string_view name) {
  auto key = ToLowerASCII(TrimSpace(name));
  if (key == "sicily" || key == "african italy") return "Italy";
  return std::string(name);
}

// Two examples: "F/Q1ABC/P" loses "P" and gives the shorter "F"; "Q1ABC/7" gives "Q7ABC".
std::string normalizeCallsign(std::string_view callsign) {
  std::string call = ToUpperASCII(TrimSpace(callsign));
  if (call.find('/') == std::string::npos) return call;

  std::string_view first, second;
  int candidates = 0;
  int areaDigit = -1;
  bool firstPiece = true;
  for (auto piece : Split(call, '/')) {
    if (piece.empty()) continue;
    bool isFirst = firstPiece;
    firstPiece = false;
    if (IsPortableSuffix(piece)) continue;
    // In front these can be a prefix: "MM/Q1ABC" gives "MM", while "Q1ABC/MM" gives "Q1ABC".
    if (!isFirst && (piece == "MM" || piece == "AM" || piece == "B")) continue;
    if (piece.size() == 1 && IsDigitASCII(piece[0])) {
      areaDigit = piece[0] - '0';
      continue;
    }
    if (candidates == 0) first = piece;
    if (candidates == 1) second = piece;
    ++candidates;
  }

  std::string out;
  // When every piece was dropped, as in "P/M", the call is kept whole, slash included.
  if (candidates == 0) {
    out = call;
  } else if (candidates == 1 || second.size() >= first.size()) {
    // On equal lengths the first piece wins.
    out = std::string(first);
  } else {
    out = std::string(second);
  }
  if (areaDigit >= 0) {
    bool sawLetter = false;
    // Only the first digit after a letter is the call area; a leading digit belongs to the prefix,
    // so "3Q1ABC/5" becomes "3Q5ABC".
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

std::optional<Match> DB::Lookup(std::string_view callsign) const {
  std::string call = normalizeCallsign(callsign);
  if (call.empty()) return std::nullopt;

  const detail::PrefixEntry* hit = nullptr;
  if (auto it = exact_.find(std::string_view(call)); it != exact_.end()) {
    hit = &entries_[it->second];
  } else {
    // Five-character KG4 calls are Guantanamo Bay; every other KG4 call is
    // an ordinary US call and falls through to a shorter prefix.
    bool skipKG4 = call.starts_with("KG4") && call.size() != 5;
    std::string_view view(call);
    for (const auto& bucket : byLength_) {
      if (bucket.length > view.size()) continue;
      auto head = view.substr(0, bucket.length);
      // Only the bare "KG4" is passed over; a longer prefix that starts with it has already had
      // its chance in an earlier bucket.
      if (skipKG4 && head == "KG4") continue;
      if (auto it = bucket.byText.find(head); it != bucket.byText.end()) {
        hit = &entries_[it->second];
        break;
      }
    }
  }
  if (hit == nullptr) return std::nullopt;

  const Entity& e = *hit->entity;
  Match m;
  m.Entity = hit->entity;
  m.Prefix = hit->prefix;
  m.CQZone = hit->cqOverride != 0 ? hit->cqOverride : e.CQZone;
  m.ITUZone = hit->ituOverride != 0 ? hit->ituOverride : e.ITUZone;
  m.Continent = !hit->contOverride.empty() ? hit->contOverride : e.Continent;
  // Latitude and longitude switch together on one flag, so a position never mixes the entry's
  // value with the entity's.
  m.Lat = hit->hasLatLon ? hit->latOverride : e.Lat;
  m.Lon = hit->hasLatLon ? hit->lonOverride : e.Lon;
  return m;
}

void to_json(nlohmann::ordered_json& j, const Entity& e) {
  j = nlohmann::ordered_json{{"name", e.Name},         {"continent", e.Continent}, {"cqz", e.CQZone},
                             {"ituz", e.ITUZone},      {"lat", e.Lat},             {"lon", e.Lon},
                             {"tz_offset", e.TZOffset}, {"primary_prefix", e.Primary}};
}

// The zones, continent and position stand beside the entity because overrides can make them differ
// from the entity's own.
void to_json(nlohmann::ordered_json& j, const Match& m) {
  j = nlohmann::ordered_json::object();
  j["entity"] = m.Entity ? nlohmann::ordered_json(*m.Entity) : nlohmann::ordered_json(nullptr);
  j["matched_prefix"] = m.Prefix;
  j["cqz"] = m.CQZone;
  j["ituz"] = m.ITUZone;
  j["continent"] = m.Continent;
  j["lat"] = m.Lat;
  j["lon"] = m.Lon;
}

}  // namespace karvex::dxcc
