/*
 * Packs contacts into fixed-size rows over one shared text table and writes them back out. Both
 * Append overloads end in compact, which stores texts as numbers, and Fill reverses it; the two
 * directions agree because both index by kNumbers and kRecordTexts. Appended rows stay in arrival
 * order until OrderFrom merges them in. Seal ends the sharing of texts, after which Append still
 * works but equal texts may get different numbers.
 */
#include "awards/stats/records.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <stdexcept>

namespace karvex::awardstats {

namespace {

// Record::flags: which optional numbers are present, which of the zones and
// entity are held as texts (too large for 32 bits), whether extras are.
constexpr std::uint8_t kHasFreq = 1 << 0;
// Numbers 0 to 2 take bits 1 to 3 here and bits 4 to 6 below, so with the extras bit all eight
// bits are in use: a fourth number would need wider flags.
constexpr std::uint8_t kHasNumber = 1 << 1;  // << i for number i
constexpr std::uint8_t kWideNumber = 1 << 4;  // << i for number i
constexpr std::uint8_t kHasExtras = 1 << 7;

constexpr std::array kNumbers = {&qso::QSO::cqz, &qso::QSO::ituz, &qso::QSO::dxcc};
constexpr std::size_t kExtrasText = kRecordTexts.size();

std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

// mayHoldKey: whether the JSON object text may have one of `keys` (all
// when none is given). Decoding the extras costs far more than the look:
// a key is looked for as a quoted string, and a text with escapes, which
// may spell a key otherwise, is decoded.
bool mayHoldKey(std::string_view json, const std::vector<std::string>& keys) {
  if (keys.empty() || json.find('\\') != std::string_view::npos) return true;
  for (const auto& key : keys) {
    // The search goes on one character further after a hit inside a longer word: key "ref" is
    // passed over in "xref". A quoted value equal to a key also counts, which costs only a
    // needless decode.
    for (std::size_t at = json.find(key); at != std::string_view::npos; at = json.find(key, at + 1)) {
      const std::size_t end = at + key.size();
      if (at > 0 && json[at - 1] == '"' && end < json.size() && json[end] == '"') return true;
    }
  }
  return false;
}

}  // namespace

// ---- TextTable. ----------------------------------------------------------------

TextTable::TextTable() : starts_{0, 0}, slots_(1024, 0) {}

std::uint32_t TextTable::append(std::string_view text) {
  // starts_ holds one entry more than there are texts, the end of the last one, so its size less
  // one is the next number. The constructor's two zeros make text 0 empty, and the first text
  // added gets 1.
  const std::size_t id = starts_.size() - 1;
  // The greatest 32-bit value is never given out, as Records::Held uses it for "nothing held yet".
  if (id >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("award snapshot: too many texts");
  bytes_.append(text);
  starts_.push_back(bytes_.size());
  return static_cast<std::uint32_t>(id);
}

std::uint32_t TextTable::Add(std::string_view text) {
  if (text.empty()) return 0;
  if (slots_.empty()) return append(text);
  // The slot count starts at 1024 and only doubles, so it stays a power of two and the mask works
  // as a remainder.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hashOf(text) & mask;; at = (at + 1) & mask) {
    const std::uint32_t id = slots_[at];
    if (id == 0) {
      const std::uint32_t added = append(text);
      slots_[at] = added;
      // At most half the slots stay taken, so a probe always meets an empty one and ends. With
      // 1024 slots the 513th text triggers the growth.
      if (++used_ * 2 > slots_.size()) regrow();
      return added;
    }
    if (At(id) == text) return id;
  }
}

// Only the slots are laid out anew, from hashes computed again; the numbers stay the same, so
// records that hold them remain valid.
void TextTable::regrow() {
  std::vector<std::uint32_t> grown(slots_.size() * 2, 0);
  const std::size_t mask = grown.size() - 1;
  for (std::uint32_t id : slots_) {
    if (id == 0) continue;
    std::size_t at = hashOf(At(id)) & mask;
    while (grown[at] != 0) at = (at + 1) & mask;
    grown[at] = id;
  }
  slots_ = std::move(grown);
}

void TextTable::StopSharing() {
  slots_ = {};
  used_ = 0;
  bytes_.shrink_to_fit();
  starts_.shrink_to_fit();
}

std::size_t TextTable::Bytes() const {
  return bytes_.capacity() + starts_.capacity() * sizeof(std::uint64_t) + slots_.capacity() * sizeof(std::uint32_t);
}

// ---- Records. ------------------------------------------------------------------

std::string ExtrasText(const std::optional<qso::Extras>& extras) { return qso::encodeExtras(extras).value_or("{}"); }

Record Records::compact(const ColumnsView& c, std::uint32_t extrasText) {
  Record r;
  r.id = c.id;
  r.start = c.start.time_since_epoch().count();
  if (c.freqHz) {
    r.freqHz = *c.freqHz;
    r.flags |= kHasFreq;
  }
  for (std::size_t i = 0; i < kNumbers.size(); ++i) {
    const auto& n = c.numbers[i];
    if (!n) continue;
    r.flags |= kHasNumber << i;
    // A value such as 3000000000 is above 2147483647, so its digits go into the text table and the
    // field holds that text's number, marked by the wide flag.
    if (*n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max()) {
      r.numbers[i] = static_cast<std::int32_t>(*n);
    } else {
      r.flags |= kWideNumber << i;
      r.numbers[i] = static_cast<std::int32_t>(texts_.Add(std::to_string(*n)));
    }
  }
  for (std::size_t i = 0; i < kRecordTexts.size(); ++i) r.texts[i] = texts_.Add(c.texts[i]);
  if (extrasText != 0) {
    r.flags |= kHasExtras;
    r.texts[kExtrasText] = extrasText;
  }
  return r;
}

void Records::Append(const qso::QSO& q) {
  ColumnsView c{.id = q.id, .start = q.qso_date, .freqHz = q.freq_hz};
  for (std::size_t i = 0; i < kNumbers.size(); ++i) c.numbers[i] = q.*kNumbers[i];
  for (std::size_t i = 0; i < kRecordTexts.size(); ++i) c.texts[i] = q.*kRecordTexts[i];
  // This comparison still spares repeated extras a new text after sharing has stopped.
  if (q.extras && q.extras != lastExtras_) {
    lastExtrasText_ = texts_.Add(ExtrasText(q.extras));
    lastExtras_ = q.extras;
  }
  rows_.push_back(compact(c, q.extras ? lastExtrasText_ : 0));
  maxID_ = std::max(maxID_, q.id);
}

void Records::Append(const ColumnsView& c) {
  if (c.extras && (lastExtrasText_ == 0 || *c.extras != texts_.At(lastExtrasText_))) {
    lastExtrasText_ = texts_.Add(*c.extras);
    // lastExtras_ must match lastExtrasText_; left set, it would give a later QSO with the old
    // extras the new text's number.
    lastExtras_.reset();
  }
  rows_.push_back(compact(c, c.extras ? lastExtrasText_ : 0));
  maxID_ = std::max(maxID_, c.id);
}

// The records before `from` must already be in order, as they are only merged, not sorted.
void Records::OrderFrom(std::size_t from) {
  const std::size_t n = rows_.size();
  if (from >= n) return;
  const auto before = [](const Record& a, const Record& b) {
    return a.start != b.start ? a.start < b.start : a.id < b.id;
  };
  std::vector<Record> added;
  added.reserve(n - from);
  for (std::size_t i = from; i < n; ++i) added.push_back(rows_[i]);
  std::stable_sort(added.begin(), added.end(), before);
  // Merged from the back, with only the new records copied aside: the held
  // ones move up in place, and not at all when the new ones are the newest.
  std::size_t out = n;
  std::size_t held = from;
  std::size_t next = added.size();
  // Starts 10, 30 held and 20, 40 added: 40 goes last, 30 moves up one, 20 takes its place, and 10
  // is never touched. `out` equals held + next, so no unread held record is overwritten.
  while (next > 0) {
    if (held > 0 && before(added[next - 1], rows_[held - 1])) {
      rows_[--out] = rows_[--held];
    } else {
      rows_[--out] = added[--next];
    }
  }
}

void Records::Seal() { texts_.StopSharing(); }

void Records::Fill(std::size_t i, qso::QSO& q, Held* held) const {
  const Record& r = rows_[i];
  q.id = r.id;
  q.qso_date = qso::Time(qso::Time::duration(r.start));
  q.freq_hz = (r.flags & kHasFreq) ? std::optional<std::int64_t>(r.freqHz) : std::nullopt;
  for (std::size_t n = 0; n < kNumbers.size(); ++n) {
    auto& out = q.*kNumbers[n];
    if (!(r.flags & (kHasNumber << n))) {
      out.reset();
    } else if (r.flags & (kWideNumber << n)) {
      const std::string_view text = texts_.At(static_cast<std::uint32_t>(r.numbers[n]));
      std::int64_t v = 0;
      std::from_chars(text.data(), text.data() + text.size(), v);
      out = v;
    } else {
      out = r.numbers[n];
    }
  }
  // Texts are shared, so the same text has the same number: an equal
  // number means `q` holds that text already.
  for (std::size_t t = 0; t < kRecordTexts.size(); ++t) {
    if (held) {
      // The first fill copies every text not skipped, empty ones too, since no number equals the
      // initial one.
      if (held->texts[t] == r.texts[t] || held->skipped.test(t)) continue;
      held->texts[t] = r.texts[t];
    }
    (q.*kRecordTexts[t]).assign(texts_.At(r.texts[t]));
  }
  const std::uint32_t extras = (r.flags & kHasExtras) ? r.texts[kExtrasText] : 0;
  if (held && held->texts[kExtrasText] == extras) return;
  // Noted even when the extras are then left out for want of a key, so extrasKeys must not change
  // between fills that share `held`.
  if (held) held->texts[kExtrasText] = extras;
  if (extras != 0 && held && !mayHoldKey(texts_.At(extras), held->extrasKeys)) {
    q.extras.reset();
  } else if (extras != 0) {
    q.extras = qso::decodeExtras(std::string(texts_.At(extras)));
  } else {
    q.extras.reset();
  }
}

qso::QSO Records::At(std::size_t i) const {
  qso::QSO q;
  Fill(i, q);
  return q;
}

std::size_t Records::Bytes() const { return rows_.Bytes() + texts_.Bytes(); }

// reserve makes room for block pointers only; the blocks are allocated here, at records 0, 16384,
// 32768 and so on.
void RecordBlocks::push_back(const Record& r) {
  if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique_for_overwrite<Record[]>(kBlock));
  (*this)[size_++] = r;
}

}  // namespace karvex::awardstats
