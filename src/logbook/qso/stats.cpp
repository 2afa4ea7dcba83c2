// Logbook statistics, contest runs and the list of operators.
//
// Stats reads 13 columns of every contact once and filters in memory. It
// keeps counters, sets and, per counted contact with a readable start, one
// small entry (start time and an operator number) from which every time
// series and rate figure is computed after the read.
#include "logbook/qso/stats.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "logbook/qso/cells.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/text.h"

namespace karvex::qso {

namespace {

using namespace std::chrono;

using TextSet = std::unordered_set<std::string, detail::StringHash, std::equal_to<>>;

constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by ISO weekday less one: Monday first.
constexpr std::array<std::string_view, 7> kWeekdayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

constexpr std::string_view kUnknownContinent = "Unknown";
constexpr std::string_view kOtherOperators = "Other";
constexpr std::size_t kTopEntities = 15;
constexpr std::size_t kMaxGaps = 10;
constexpr std::size_t kMaxRateOps = 8;
constexpr auto kBreak = minutes(30);
constexpr auto kBest60Span = minutes(60);
constexpr double kMaxRateHours = 168;
// A window series with more buckets than this is left empty.
constexpr std::int64_t kMaxSeriesSteps = 749;

// The order bands are shown in; any other band ranks after them.
int BandRank(std::string_view band) {
  static constexpr std::array<std::string_view, 19> kOrder{"2190m", "630m", "160m", "80m", "60m", "40m", "30m",
                                                           "20m",   "17m",  "15m",  "12m", "10m", "6m",  "4m",
                                                           "2m",    "1.25m", "70cm", "23cm", "13cm"};
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (kOrder[i] == band) return static_cast<int>(i) + 1;
  }
  return 99;
}

bool BandLess(std::string_view a, std::string_view b) {
  int ra = BandRank(a), rb = BandRank(b);
  if (ra != rb) return ra < rb;
  return a < b;
}

// KeyCounts counts the contacts of one distribution by key. Each distinct key
// gets a position, in order of first sight, by which the read keeps what
// else it learns of the key (a mode's category, a band's categories, the
// operator of a time entry). A distribution has at most a few hundred keys,
// looked up once per contact: they are found through a small open-addressed
// table under a cheap hash, and consecutive contacts often share a key (a run
// on one band and mode, one station, one operator), so the previous key is
// tried first.
class KeyCounts {
 public:
  std::uint32_t Add(std::string_view key, std::int64_t n = 1) {
    if (last_ >= keys_.size() || keys_[last_] != key) last_ = position(key);
    counts_[last_] += n;
    return last_;
  }

  std::size_t size() const { return keys_.size(); }
  const std::vector<std::string>& Keys() const { return keys_; }
  std::int64_t Count(std::size_t i) const { return counts_[i]; }
  bool Contains(std::string_view key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }

 private:
  // FNV-1a: the keys are a few bytes long.
  static std::uint64_t hash(std::string_view key) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  }

  std::uint32_t position(std::string_view key) {
    if (slots_.empty()) slots_.assign(64, 0);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(key) & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
      if (keys_[slots_[i] - 1] == key) return slots_[i] - 1;
    }
    const auto made = static_cast<std::uint32_t>(keys_.size());
    keys_.emplace_back(key);
    counts_.push_back(0);
    slots_[i] = made + 1;
    if (keys_.size() * 2 > slots_.size()) rehash();
    return made;
  }

  void rehash() {
    slots_.assign(slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t k = 0; k < keys_.size(); ++k) {
      std::size_t i = hash(keys_[k]) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = k + 1;
    }
  }

  std::vector<std::string> keys_;
  std::vector<std::int64_t> counts_;
  std::vector<std::uint32_t> slots_;  // position + 1; 0 for a free slot
  std::uint32_t last_ = 0;
};

std::vector<Bucket> TopBuckets(const KeyCounts& counts, std::size_t limit = 0) {
  std::vector<Bucket> out;
  out.reserve(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) out.push_back({counts.Keys()[i], counts.Count(i)});
  std::sort(out.begin(), out.end(), [](const Bucket& a, const Bucket& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.key < b.key;
  });
  if (limit > 0 && limit < out.size()) out.resize(limit);
  return out;
}

// DistinctTexts counts distinct texts. It serves the distinct callsigns of a
// whole log (a quarter of a million among a million contacts), whose one
// table would be far larger than the caches and the address translation
// can cover, so that each lookup waited on memory. Instead, short texts are
// only appended to one of 256 lists chosen by their hash while the log is
// read, and a list is made distinct, in a small table that stays in the
// cache, whenever it has doubled since it last was (so that a log of few
// callsigns holds few entries) and at the end. Texts longer than a list entry
// holds go to a set.
class DistinctTexts {
 public:
  void Insert(std::string_view text) {
    if (text.size() > kInline) {
      if (!long_.contains(text)) long_.emplace(text);
      return;
    }
    Short entry;
    std::memcpy(entry.text, text.data(), text.size());
    entry.len = static_cast<char>(text.size());
    Part& part = parts_[std::hash<std::string_view>{}(text) >> (64 - kPartBits)];
    part.texts.push_back(entry);
    if (part.texts.size() >= part.compact_at) {
      compact(part.texts);
      part.compact_at = std::max(kFirstCompaction, part.texts.size() * 2);
    }
  }

  // Absorb takes in the texts of another (their union is counted).
  void Absorb(DistinctTexts&& other) {
    long_.merge(other.long_);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      auto& to = parts_[i].texts;
      auto& from = other.parts_[i].texts;
      to.insert(to.end(), from.begin(), from.end());
      from = {};
      compact(to);
      parts_[i].compact_at = std::max(kFirstCompaction, to.size() * 2);
    }
  }

  std::size_t Size() {
    std::size_t distinct = long_.size();
    for (auto& part : parts_) {
      compact(part.texts);
      distinct += part.texts.size();
    }
    return distinct;
  }

 private:
  static constexpr std::size_t kInline = 15;
  static constexpr unsigned kPartBits = 8;
  // A short text and its length, the unused bytes zero.
  struct Short {
    char text[kInline] = {};
    char len = 0;
    bool operator==(const Short& other) const {
      std::uint64_t a[2], b[2];
      std::memcpy(a, this, sizeof a);
      std::memcpy(b, &other, sizeof b);
      return a[0] == b[0] && a[1] == b[1];
    }
    std::string_view View() const { return {text, static_cast<std::size_t>(len)}; }
  };
  static_assert(sizeof(Short) == 16);

  static constexpr std::size_t kFirstCompaction = 1024;
  struct Part {
    std::vector<Short> texts;
    std::size_t compact_at = kFirstCompaction;
  };

  // compact keeps the first of equal texts, in place.
  void compact(std::vector<Short>& texts) {
    std::size_t n = 64;
    while (n < texts.size() * 2) n *= 2;
    slots_.assign(n, 0);
    const std::size_t mask = n - 1;
    std::uint32_t kept = 0;
    for (const Short& text : texts) {
      for (std::size_t i = std::hash<std::string_view>{}(text.View()) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == 0) {
          texts[kept] = text;
          slots_[i] = ++kept;
          break;
        }
        if (texts[slots_[i] - 1] == text) break;
      }
    }
    texts.resize(kept);
  }

  std::array<Part, std::size_t{1} << kPartBits> parts_;
  std::vector<std::uint32_t> slots_;  // compact's table: position + 1, 0 for free
  TextSet long_;
};

// ---- Calendar keys. ---------------------------------------------------------

int MonthNumber(const year_month_day& d) {  // months since year 0
  return static_cast<int>(d.year()) * 12 + static_cast<int>(static_cast<unsigned>(d.month())) - 1;
}

std::string YearKey(int y) { return fmt::format("{:04d}", y); }
std::string MonthKey(int month_number) { return fmt::format("{:04d}-{:02d}", month_number / 12, month_number % 12 + 1); }
std::string DayKey(sys_days d) {
  year_month_day ymd{d};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// ISOWeekKey: the ISO year and week of a date, as 2024-W09. The ISO week
// belongs to the year its Thursday falls in.
std::string ISOWeekKey(sys_days d) {
  unsigned wd = weekday{d}.iso_encoding();
  sys_days thursday = d + days{4 - static_cast<int>(wd)};
  year iso_year = year_month_day{thursday}.year();
  int week = static_cast<int>((thursday - sys_days{iso_year / January / 1}).count() / 7 + 1);
  return fmt::format("{:04d}-W{:02d}", static_cast<int>(iso_year), week);
}

unsigned ISOWeekdayIndex(sys_days d) { return weekday{d}.iso_encoding() - 1; }

std::string RFC3339(Time t) { return FormatRFC3339(t); }

// ---- The read. --------------------------------------------------------------

// Entry is one counted contact with a readable start: the start and the
// position of its operator in the operator table.
struct Entry {
  Time when;
  std::uint32_t op;
};

struct Filters {
  Time from = kZeroTime;
  Time to = kZeroTime;
  std::string contest;   // trimmed, upper case; "" for none
  int year = 0;          // below 1: none
  std::string op;        // trimmed, upper case; "" for none
};

enum class ModeCategory : std::uint8_t { kCW, kPhone, kData };

// Tally holds everything the read counts.
struct Tally {
  std::int64_t total = 0;
  DistinctTexts calls;
  std::unordered_set<std::int64_t> entities;
  // The operators' positions are those of the entries' operators too.
  KeyCounts modes, bands, operators, stations, continents, countries;
  std::vector<ModeCategory> mode_categories;    // by position in modes
  std::vector<BandCategory> band_categories;    // by position in bands
  std::int64_t lotw = 0, eqsl = 0, qsl = 0, any = 0;
  Time first = kZeroTime, last = kZeroTime;
  std::vector<Entry> entries;

  // CountMode counts a mode that is not blank and gives its category, worked
  // out once per distinct mode.
  ModeCategory CountMode(std::string_view mode) {
    const std::uint32_t i = modes.Add(mode);
    if (i == mode_categories.size()) {
      std::string_view c = modeCategory(mode);
      mode_categories.push_back(c == "cw" ? ModeCategory::kCW : c == "phone" ? ModeCategory::kPhone : ModeCategory::kData);
    }
    return mode_categories[i];
  }

  BandCategory& CountBand(std::string_view band) {
    const std::uint32_t i = bands.Add(band);
    if (i == band_categories.size()) band_categories.emplace_back();
    return band_categories[i];
  }

  // Merge adds the tally of the rows read after this one's (the next id
  // range): keys first seen there come after this tally's, and its entries
  // after this one's, so the result is what one read of both would count.
  void Merge(Tally&& o) {
    total += o.total;
    calls.Absorb(std::move(o.calls));
    entities.merge(o.entities);
    for (std::size_t i = 0; i < o.modes.size(); ++i) {
      if (modes.Add(o.modes.Keys()[i], o.modes.Count(i)) == mode_categories.size()) {
        mode_categories.push_back(o.mode_categories[i]);
      }
    }
    for (std::size_t i = 0; i < o.bands.size(); ++i) {
      const std::uint32_t at = bands.Add(o.bands.Keys()[i], o.bands.Count(i));
      if (at == band_categories.size()) band_categories.emplace_back();
      BandCategory& to = band_categories[at];
      const BandCategory& from = o.band_categories[i];
      to.cw += from.cw;
      to.phone += from.phone;
      to.data += from.data;
      to.total += from.total;
    }
    // The entries name their operator by position, which differs between tallies.
    std::vector<std::uint32_t> op_at(o.operators.size());
    for (std::size_t i = 0; i < o.operators.size(); ++i) {
      op_at[i] = operators.Add(o.operators.Keys()[i], o.operators.Count(i));
    }
    for (auto [to, from] : {std::pair{&stations, &o.stations}, std::pair{&continents, &o.continents},
                            std::pair{&countries, &o.countries}}) {
      for (std::size_t i = 0; i < from->size(); ++i) to->Add(from->Keys()[i], from->Count(i));
    }
    lotw += o.lotw;
    eqsl += o.eqsl;
    qsl += o.qsl;
    any += o.any;
    if (!IsZero(o.first) && (IsZero(first) || o.first < first)) first = o.first;
    if (!IsZero(o.last) && (IsZero(last) || o.last > last)) last = o.last;
    entries.reserve(entries.size() + o.entries.size());
    for (const Entry& e : o.entries) entries.push_back({e.when, op_at[e.op]});
    o.entries = {};
  }
};

// Row is the 13 columns of one contact, as read.
enum Column : std::size_t {
  kCallsign, kQSODate, kBand, kMode, kCont, kCountry, kDXCC, kOperator, kStation, kLoTW, kEQSL, kQSL, kContest
};

// Scratch holds the normalised texts of one row, reused from row to row.
struct Scratch {
  std::string call, band, mode, op, station, cont, contest;
};

// Norm gives `text` trimmed in the case asked for: a view into the row when
// it already is in that case (as stored values mostly are), else a copy in
// `out`.
std::string_view Norm(std::string& out, std::string_view text, bool upper) {
  text = detail::TrimSpace(text);
  const char from = upper ? 'a' : 'A';
  if (std::none_of(text.begin(), text.end(), [from](char c) { return c >= from && c <= from + 25; })) return text;
  if (upper) {
    detail::AssignUpper(out, text);
  } else {
    detail::AssignLower(out, text);
  }
  return out;
}

// RowBatch holds rows on their way from the read to the counting: the text of
// each row's cells one after the other in one buffer, and its DXCC number.
class RowBatch {
 public:
  static constexpr std::size_t kRows = 4096;

  void Add(const db::Row& row, std::string& scratch) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      if (c == kDXCC) {
        dxcc_.push_back(detail::CellInt(row.at(c)));
      } else {
        text_ += detail::CellText(row.at(c), scratch);
      }
      ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
  }

  std::size_t Rows() const { return dxcc_.size(); }
  bool Full() const { return Rows() >= kRows; }
  void Clear() {
    text_.clear();
    ends_.clear();
    dxcc_.clear();
  }

  // Cells is one row of the batch.
  struct Cells {
    const RowBatch& batch;
    std::size_t row;
    std::string_view Text(Column c) const {
      const std::size_t i = row * kColumns + c;
      const std::uint32_t start = i == 0 ? 0 : batch.ends_[i - 1];
      return std::string_view(batch.text_).substr(start, batch.ends_[i] - start);
    }
    std::optional<std::int64_t> DXCC() const { return batch.dxcc_[row]; }
  };
  Cells Row(std::size_t i) const { return {*this, i}; }

 private:
  static constexpr std::size_t kColumns = 13;
  std::string text_;
  std::vector<std::uint32_t> ends_;  // where each cell's text ends, kColumns per row
  std::vector<std::optional<std::int64_t>> dxcc_;
};

// BatchQueue passes row batches from the read to the counting thread, in
// order, and hands used ones back for refilling. A few batches are in flight
// at most, so the read waits when the counting falls behind.
class BatchQueue {
 public:
  BatchQueue() {
    for (auto& b : batches_) free_.push_back(&b);
  }

  // Free gives an empty batch, waiting for one to be counted when all are taken.
  RowBatch* Free() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !free_.empty(); });
    RowBatch* b = free_.front();
    free_.pop_front();
    return b;
  }

  void Push(RowBatch* b) {
    {
      std::lock_guard lock(mu_);
      full_.push_back(b);
    }
    changed_.notify_all();
  }

  // Close tells the counting that no more batches come.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Next gives the next batch to count; nullptr once closed and drained.
  RowBatch* Next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !full_.empty() || closed_; });
    if (full_.empty()) return nullptr;
    RowBatch* b = full_.front();
    full_.pop_front();
    return b;
  }

  void Done(RowBatch* b) {
    b->Clear();
    {
      std::lock_guard lock(mu_);
      free_.push_back(b);
    }
    changed_.notify_all();
  }

 private:
  std::array<RowBatch, 4> batches_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<RowBatch*> free_, full_;
  bool closed_ = false;
};

void CountRow(const RowBatch::Cells& row, const Filters& f, Scratch& s, Tally& t) {
  auto cell = [&](Column c) { return row.Text(c); };

  if (!f.contest.empty() && Norm(s.contest, cell(kContest), true) != f.contest) return;
  std::string_view op = Norm(s.op, cell(kOperator), true);
  if (op.empty()) op = kNoOperator;
  if (!f.op.empty() && op != f.op) return;

  Time when = parseTimeLoose(cell(kQSODate));
  const bool readable = !IsZero(when);
  if (f.year >= 1 && (!readable || static_cast<int>(year_month_day{floor<days>(when)}.year()) != f.year)) return;
  if (!IsZero(f.from) && (!readable || when < f.from)) return;
  if (!IsZero(f.to) && (!readable || when > f.to)) return;

  ++t.total;
  if (auto call = Norm(s.call, cell(kCallsign), true); !call.empty()) t.calls.Insert(call);
  if (auto dxcc = row.DXCC(); dxcc && *dxcc > 0) t.entities.insert(*dxcc);
  std::string_view mode = Norm(s.mode, cell(kMode), true);
  // The blank mode counts in no mode but as data in its band.
  const ModeCategory category = mode.empty() ? ModeCategory::kData : t.CountMode(mode);
  if (std::string_view band = Norm(s.band, cell(kBand), false); !band.empty()) {
    BandCategory& bc = t.CountBand(band);
    switch (category) {
      case ModeCategory::kCW: ++bc.cw; break;
      case ModeCategory::kPhone: ++bc.phone; break;
      case ModeCategory::kData: ++bc.data; break;
    }
    ++bc.total;
  }
  const std::uint32_t op_position = t.operators.Add(op);
  if (auto station = Norm(s.station, cell(kStation), true); !station.empty()) t.stations.Add(station);
  std::string_view cont = Norm(s.cont, cell(kCont), true);
  t.continents.Add(cont.empty() ? kUnknownContinent : cont);
  if (auto country = detail::TrimSpace(cell(kCountry)); !country.empty()) t.countries.Add(country);

  bool lotw = yes(cell(kLoTW)), eqsl = yes(cell(kEQSL)), qsl = yes(cell(kQSL));
  t.lotw += lotw;
  t.eqsl += eqsl;
  t.qsl += qsl;
  t.any += lotw || eqsl || qsl;

  if (readable) {
    if (IsZero(t.first) || when < t.first) t.first = when;
    if (IsZero(t.last) || when > t.last) t.last = when;
    t.entries.push_back({when, op_position});
  }
}

// TimeRangeCondition narrows the read to the days a time filter can keep, so
// that a statistic of the last month does not read twenty years of log. It
// keeps a superset: every start the loose time reading accepts begins with
// its date as YYYY-MM-DD, so comparing the stored text with whole dates
// (over the index on qso_date) never drops a contact the exact filter in
// memory would count. Without a time filter it is "" and every row is read.
std::string TimeRangeCondition(const Filters& f, db::Args& values) {
  std::vector<std::string> conditions;
  auto at_least = [&](std::string text) {
    conditions.emplace_back("qso_date >= ?");
    values.emplace_back(std::move(text));
  };
  auto below = [&](std::string text) {
    conditions.emplace_back("qso_date < ?");
    values.emplace_back(std::move(text));
  };
  if (!IsZero(f.from)) at_least(DayKey(floor<days>(f.from)));
  if (!IsZero(f.to)) below(DayKey(floor<days>(f.to) + days{1}));
  if (f.year >= 1 && f.year < 9999) {
    at_least(YearKey(f.year));
    below(YearKey(f.year + 1));
  }
  std::string out;
  for (const auto& c : conditions) out += (out.empty() ? " WHERE " : " AND ") + c;
  return out;
}

// ---- The series. --------------------------------------------------------------

std::vector<Bucket> ZeroBuckets(std::size_t n, const std::function<std::string(std::size_t)>& key) {
  std::vector<Bucket> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].key = key(i);
  return out;
}

std::string HourKey(std::size_t h) { return fmt::format("{:02d}h", h); }

// fillYears and fillMonths: every year or month from the first start's to
// the last start's, with 0 where nothing was counted.
// The first and last start are those of the entries, so every entry falls
// in a bucket.
void FillCalendar(const Tally& t, Stats& s) {
  if (t.entries.empty()) return;
  const year_month_day first{floor<days>(t.first)}, last{floor<days>(t.last)};
  const int first_year = static_cast<int>(first.year()), first_month = MonthNumber(first);
  std::vector<std::int64_t> years(static_cast<std::size_t>(static_cast<int>(last.year()) - first_year + 1));
  std::vector<std::int64_t> months(static_cast<std::size_t>(MonthNumber(last) - first_month + 1));
  for (const auto& e : t.entries) {
    year_month_day d{floor<days>(e.when)};
    ++years[static_cast<std::size_t>(static_cast<int>(d.year()) - first_year)];
    ++months[static_cast<std::size_t>(MonthNumber(d) - first_month)];
  }
  for (std::size_t i = 0; i < years.size(); ++i) {
    s.by_year.push_back({YearKey(first_year + static_cast<int>(i)), years[i]});
  }
  for (std::size_t i = 0; i < months.size(); ++i) {
    s.by_month.push_back({MonthKey(first_month + static_cast<int>(i)), months[i]});
  }
}

// periodMetrics: the window's averages, peak hour, best 60 minutes, breaks
// and, for windows of up to a week, the hourly rate per operator. `entries`
// are sorted by start.
void periodMetrics(const std::vector<Entry>& entries, const std::vector<std::string>& op_keys, Time from, Time to,
                   Stats& s) {
  if (entries.empty()) return;
  const Time start = IsZero(from) ? entries.front().when : from;
  // An end bound is shown, and measured, in whole seconds: the end of a
  // chosen day is 23:59:59 even though the filter takes in all of that last
  // second (a contact stamped 23:59:59.4 counts).
  const Time end = IsZero(to) ? entries.back().when : floor<seconds>(to);
  if (end <= start) return;

  const double n = static_cast<double>(entries.size());
  s.window_start = RFC3339(start);
  s.window_end = RFC3339(end);
  s.window_hours = duration<double, std::ratio<3600>>(end - start).count();
  if (s.window_hours > 0) s.avg_per_hour = n / s.window_hours;

  // Peak clock hour: of equal counts the earliest, as the entries come in order.
  sys_time<hours> peak{};
  for (std::size_t i = 0, j = 0; i < entries.size(); i = j) {
    const auto hour = floor<hours>(entries[i].when);
    while (j < entries.size() && floor<hours>(entries[j].when) == hour) ++j;
    if (static_cast<std::int64_t>(j - i) > s.peak_hour_count) {
      s.peak_hour_count = static_cast<std::int64_t>(j - i);
      peak = hour;
    }
  }
  s.peak_hour_key = fmt::format("{} {:02d}", DayKey(floor<days>(peak)), (peak - floor<days>(peak)).count());

  // Best 60: contacts exactly 60 minutes apart are never counted together.
  for (std::size_t i = 0, j = 0; j < entries.size(); ++j) {
    while (entries[j].when - entries[i].when >= kBest60Span) ++i;
    s.best_60 = std::max<std::int64_t>(s.best_60, static_cast<std::int64_t>(j - i + 1));
  }

  // Breaks, including those before the first and after the last contact.
  auto consider = [&](Time a, Time b) {
    if (b - a < kBreak) return;
    std::int64_t whole = floor<minutes>(b - a).count();
    s.off_air_minutes += whole;
    s.gaps.push_back({RFC3339(a), RFC3339(b), whole});
  };
  consider(start, entries.front().when);
  for (std::size_t i = 1; i < entries.size(); ++i) consider(entries[i - 1].when, entries[i].when);
  consider(entries.back().when, end);
  s.on_air_minutes = std::max<std::int64_t>(0, floor<minutes>(end - start).count() - s.off_air_minutes);
  if (s.on_air_minutes > 0) s.avg_per_active = n / (static_cast<double>(s.on_air_minutes) / 60.0);
  std::stable_sort(s.gaps.begin(), s.gaps.end(), [](const Gap& a, const Gap& b) { return a.minutes > b.minutes; });
  if (s.gaps.size() > kMaxGaps) s.gaps.resize(kMaxGaps);

  if (s.window_hours > kMaxRateHours) return;

  // The rate's operators: the busiest first; past eight, the rest count as "Other".
  std::vector<std::int64_t> per_op(op_keys.size(), 0);
  for (const auto& e : entries) ++per_op[e.op];
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < per_op.size(); ++i) {
    if (per_op[i] > 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (per_op[a] != per_op[b]) return per_op[a] > per_op[b];
    return op_keys[a] < op_keys[b];
  });
  const bool other = order.size() > kMaxRateOps;
  if (other) order.resize(kMaxRateOps);
  std::vector<int> column(op_keys.size(), other ? static_cast<int>(kMaxRateOps) : -1);
  for (std::size_t c = 0; c < order.size(); ++c) {
    s.rate_ops.push_back(op_keys[order[c]]);
    column[order[c]] = static_cast<int>(c);
  }
  if (other) s.rate_ops.emplace_back(kOtherOperators);

  const auto first_hour = floor<hours>(start);
  const auto last_hour = floor<hours>(end);
  const auto slots = static_cast<std::size_t>((last_hour - first_hour).count() + 1);
  std::vector<std::int64_t> hour_counts(slots, 0);
  std::vector<std::vector<std::int64_t>> by_op(slots, std::vector<std::int64_t>(s.rate_ops.size(), 0));
  for (const auto& e : entries) {
    auto slot = (floor<hours>(e.when) - first_hour).count();
    if (slot < 0 || static_cast<std::size_t>(slot) >= slots) continue;
    ++hour_counts[static_cast<std::size_t>(slot)];
    if (column[e.op] >= 0) ++by_op[static_cast<std::size_t>(slot)][static_cast<std::size_t>(column[e.op])];
  }
  for (std::size_t i = 0; i < slots; ++i) {
    auto at = first_hour + hours{i};
    year_month_day d{floor<days>(at)};
    s.rate.push_back({fmt::format("{:02d}-{:02d} {:02d}", static_cast<unsigned>(d.month()),
                                  static_cast<unsigned>(d.day()), (at - floor<days>(at)).count()),
                      hour_counts[i]});
    s.rate_by_op.push_back(std::move(by_op[i]));
  }
}

// recentSeries: the reference day by hour, the last 7 and 30 days and the
// last 12 months, all ending with the reference instant's day or month.
void recentSeries(const std::vector<Entry>& entries, Time reference, Stats& s) {
  const sys_days ref_day = floor<days>(reference);
  const int ref_month = MonthNumber(year_month_day{ref_day});

  s.by_hour = ZeroBuckets(24, HourKey);
  s.by_day7 = ZeroBuckets(7, [&](std::size_t i) {
    sys_days d = ref_day - days{6 - static_cast<int>(i)};
    return fmt::format("{} {}", kWeekdayNames[ISOWeekdayIndex(d)], static_cast<unsigned>(year_month_day{d}.day()));
  });
  s.by_day30 = ZeroBuckets(30, [&](std::size_t i) {
    year_month_day d{ref_day - days{29 - static_cast<int>(i)}};
    return fmt::format("{}/{}", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()));
  });
  s.by_month12 = ZeroBuckets(12, [&](std::size_t i) {
    int m = ref_month - 11 + static_cast<int>(i);
    return fmt::format("{} {:02d}", kMonthNames[static_cast<std::size_t>(m % 12)], (m / 12) % 100);
  });

  for (const auto& e : entries) {
    sys_days day = floor<days>(e.when);
    auto ago = (ref_day - day).count();
    if (ago == 0) ++s.by_hour[static_cast<std::size_t>((e.when - day) / hours{1})].count;
    if (ago >= 0 && ago < 7) ++s.by_day7[static_cast<std::size_t>(6 - ago)].count;
    if (ago >= 0 && ago < 30) ++s.by_day30[static_cast<std::size_t>(29 - ago)].count;
    int months_ago = ref_month - MonthNumber(year_month_day{day});
    if (months_ago >= 0 && months_ago < 12) ++s.by_month12[static_cast<std::size_t>(11 - months_ago)].count;
  }
}

// windowSeries: the window's contacts by date, ISO week, month and year
// (each series left empty past 750 buckets, except years), by hour of day
// and by weekday.
void windowSeries(const std::vector<Entry>& entries, Time first, Time last, Time from, Time to, Stats& s) {
  const Time start = IsZero(from) ? first : from;
  const Time end = IsZero(to) ? last : to;
  if (IsZero(start) || IsZero(end) || end < start) return;

  const sys_days start_day = floor<days>(start), end_day = floor<days>(end);
  const sys_days monday = start_day - days{ISOWeekdayIndex(start_day)};
  const year_month_day start_ymd{start_day}, end_ymd{end_day};
  const int start_month = MonthNumber(start_ymd), end_month = MonthNumber(end_ymd);
  const int start_year = static_cast<int>(start_ymd.year()), end_year = static_cast<int>(end_ymd.year());

  const std::int64_t day_steps = (end_day - start_day).count();
  const std::int64_t week_steps = (end_day - monday).count() / 7;
  const std::int64_t month_steps = end_month - start_month;
  const bool with_days = day_steps <= kMaxSeriesSteps;
  const bool with_weeks = week_steps <= kMaxSeriesSteps;
  const bool with_months = month_steps <= kMaxSeriesSteps;

  std::vector<std::int64_t> per_day(with_days ? static_cast<std::size_t>(day_steps + 1) : 0);
  std::vector<std::int64_t> per_week(with_weeks ? static_cast<std::size_t>(week_steps + 1) : 0);
  std::vector<std::int64_t> per_month(with_months ? static_cast<std::size_t>(month_steps + 1) : 0);
  std::vector<std::int64_t> per_year(static_cast<std::size_t>(end_year - start_year + 1));
  s.by_hour_of_day = ZeroBuckets(24, HourKey);
  s.by_weekday = ZeroBuckets(7, [](std::size_t i) { return std::string(kWeekdayNames[i]); });

  for (const auto& e : entries) {
    if (e.when < start || e.when > end) continue;
    sys_days day = floor<days>(e.when);
    year_month_day ymd{day};
    if (with_days) ++per_day[static_cast<std::size_t>((day - start_day).count())];
    if (with_weeks) ++per_week[static_cast<std::size_t>((day - monday).count() / 7)];
    if (with_months) ++per_month[static_cast<std::size_t>(MonthNumber(ymd) - start_month)];
    ++per_year[static_cast<std::size_t>(static_cast<int>(ymd.year()) - start_year)];
    ++s.by_hour_of_day[static_cast<std::size_t>((e.when - day) / hours{1})].count;
    ++s.by_weekday[ISOWeekdayIndex(day)].count;
  }

  for (std::size_t i = 0; i < per_day.size(); ++i) s.by_day_win.push_back({DayKey(start_day + days{i}), per_day[i]});
  for (std::size_t i = 0; i < per_week.size(); ++i) {
    s.by_week_win.push_back({ISOWeekKey(monday + days{7 * i}), per_week[i]});
  }
  for (std::size_t i = 0; i < per_month.size(); ++i) {
    s.by_month_win.push_back({MonthKey(start_month + static_cast<int>(i)), per_month[i]});
  }
  for (std::size_t i = 0; i < per_year.size(); ++i) {
    s.by_year_win.push_back({YearKey(start_year + static_cast<int>(i)), per_year[i]});
  }
}

Stats Summarise(Tally& t, const Filters& f) {
  Stats s;
  s.total = t.total;
  s.unique_calls = static_cast<std::int64_t>(t.calls.Size());
  s.entities = static_cast<std::int64_t>(t.entities.size());
  s.continents = static_cast<std::int64_t>(t.continents.size()) - (t.continents.Contains(kUnknownContinent) ? 1 : 0);
  if (!IsZero(t.first)) s.first_qso = RFC3339(t.first);
  if (!IsZero(t.last)) s.last_qso = RFC3339(t.last);
  s.confirmed_lotw = t.lotw;
  s.confirmed_eqsl = t.eqsl;
  s.confirmed_qsl = t.qsl;
  s.confirmed_any = t.any;

  s.by_mode = TopBuckets(t.modes);
  s.by_operator = TopBuckets(t.operators);
  s.by_station = TopBuckets(t.stations);
  s.by_continent = TopBuckets(t.continents);
  s.top_entities = TopBuckets(t.countries, kTopEntities);
  std::vector<std::size_t> band_order(t.bands.size());
  for (std::size_t i = 0; i < band_order.size(); ++i) band_order[i] = i;
  const auto& bands = t.bands.Keys();
  std::sort(band_order.begin(), band_order.end(),
            [&](std::size_t a, std::size_t b) { return BandLess(bands[a], bands[b]); });
  for (std::size_t i : band_order) {
    s.by_band.push_back({bands[i], t.bands.Count(i)});
    BandCategory bc = t.band_categories[i];
    bc.band = bands[i];
    s.by_band_category.push_back(std::move(bc));
  }

  FillCalendar(t, s);
  // A log is mostly stored in the order it was worked.
  auto earlier = [](const Entry& a, const Entry& b) { return a.when < b.when; };
  if (!std::is_sorted(t.entries.begin(), t.entries.end(), earlier)) std::sort(t.entries.begin(), t.entries.end(), earlier);
  periodMetrics(t.entries, t.operators.Keys(), f.from, f.to, s);
  Time reference = IsZero(f.to) ? floor<microseconds>(system_clock::now()) : f.to;
  recentSeries(t.entries, reference, s);
  windowSeries(t.entries, t.first, t.last, f.from, f.to, s);
  return s;
}

// ReadTally counts the rows `sql` selects into `t`. Rows are counted, in the
// order read, on a thread of their own while the read goes on, as reading
// and counting each take about half the time. Without a thread to be had
// they are counted on this one.
Status ReadTally(db::DB& db, const std::string& sql, const db::Args& values, const Filters& f, Tally& t) {
  Scratch scratch;
  auto count = [&](const RowBatch& batch) {
    for (std::size_t i = 0; i < batch.Rows(); ++i) CountRow(batch.Row(i), f, scratch, t);
  };
  BatchQueue queue;
  std::jthread counter;
  try {
    counter = std::jthread([&] {
      while (RowBatch* batch = queue.Next()) {
        count(*batch);
        queue.Done(batch);
      }
    });
  } catch (const std::system_error&) {
  }
  const bool alone = !counter.joinable();
  // Closed before the counter is joined, however this function is left.
  struct CloseAtExit {
    BatchQueue& queue;
    ~CloseAtExit() { queue.Close(); }
  } close_at_exit{queue};

  RowBatch* batch = queue.Free();
  std::string cell_scratch;
  auto pass_on = [&] {
    if (alone) {
      count(*batch);
      batch->Clear();
    } else {
      queue.Push(batch);
      batch = queue.Free();
    }
  };
  auto st = db.Query(sql, values, [&](const db::Row& row) -> Status {
    if (row.size() != 13) return Failf("stats: expected 13 columns, got {}", row.size());
    batch->Add(row, cell_scratch);
    if (batch->Full()) pass_on();
    return {};
  });
  pass_on();
  queue.Close();
  if (!alone) counter.join();
  return st;
}

// IDRange is the part of the log one read covers: ids from first to last.
struct IDRange {
  std::int64_t first = 0, last = 0;
};

constexpr std::int64_t kMaxReads = 2;
// A range is worth a connection and threads of its own from this many ids.
constexpr std::int64_t kMinRangeIDs = 8192;

// SplitByID cuts the log's ids into up to kMaxReads ranges of about equal
// span; none (an empty log) or one for a small log. Rows stored after the
// split, with higher ids, are not counted.
Result<std::vector<IDRange>> SplitByID(db::DB& db) {
  // Two subqueries, each answered from the end of the rowid's tree.
  auto row = db.QueryRow("SELECT (SELECT MIN(id) FROM qso), (SELECT MAX(id) FROM qso)");
  if (!row) return std::unexpected(row.error());
  if (row->IsNull(0) || row->IsNull(1)) return std::vector<IDRange>{};
  const std::int64_t lo = row->Int(0), hi = row->Int(1);
  const std::int64_t span = hi - lo + 1;
  const std::int64_t n = std::clamp<std::int64_t>(span / kMinRangeIDs, 1, kMaxReads);
  std::vector<IDRange> out;
  for (std::int64_t i = 0, from = lo; i < n; ++i) {
    const std::int64_t to = i + 1 == n ? hi : from + span / n - 1;
    out.push_back({from, to});
    from = to + 1;
  }
  return out;
}

}  // namespace

// ---- Public helpers. ----------------------------------------------------------

std::string_view modeCategory(std::string_view mode) {
  static const std::unordered_set<std::string_view> kPhone{"AM",     "DV",    "FM",     "LSB",   "SSB",
                                                           "USB",    "C4FM",  "DSTAR",  "FREEDV", "FUSION",
                                                           "DIGITALVOICE"};
  std::string m = detail::ToUpperASCII(detail::TrimSpace(mode));
  if (m == "CW") return "cw";
  if (kPhone.contains(m)) return "phone";
  return "data";
}

bool yes(std::string_view text) {
  text = detail::TrimSpace(text);
  return text.size() == 1 && (text[0] == 'Y' || text[0] == 'y' || text[0] == 'V' || text[0] == 'v');
}

template <class J>
void to_json(J& j, const Bucket& b) { j = J{{"key", b.key}, {"count", b.count}}; }
template void to_json(nlohmann::json&, const Bucket&);
template void to_json(nlohmann::ordered_json&, const Bucket&);

template <class J>
void to_json(J& j, const BandCategory& b) {
  j = J{{"band", b.band}, {"cw", b.cw}, {"phone", b.phone}, {"data", b.data}, {"total", b.total}};
}
template void to_json(nlohmann::json&, const BandCategory&);
template void to_json(nlohmann::ordered_json&, const BandCategory&);

template <class J>
void to_json(J& j, const Gap& g) {
  j = J{{"start", g.start}, {"end", g.end}, {"minutes", g.minutes}};
}
template void to_json(nlohmann::json&, const Gap&);
template void to_json(nlohmann::ordered_json&, const Gap&);

template <class J>
void to_json(J& j, const ContestRun& r) {
  j = J{{"id", r.id}, {"year", r.year}, {"count", r.count}, {"start", r.start}, {"end", r.end}};
}
template void to_json(nlohmann::json&, const ContestRun&);
template void to_json(nlohmann::ordered_json&, const ContestRun&);

template <class J>
void to_json(J& j, const Stats& s) {
  // Lists are built explicitly so that an empty one is [] and never null.
  auto list = [](const auto& v) {
    J a = J::array();
    for (const auto& x : v) a.push_back(x);
    return a;
  };
  j = J::object();
  j["total"] = s.total;
  j["unique_calls"] = s.unique_calls;
  j["entities"] = s.entities;
  j["continents"] = s.continents;
  j["first_qso"] = s.first_qso;
  j["last_qso"] = s.last_qso;
  j["confirmed_lotw"] = s.confirmed_lotw;
  j["confirmed_eqsl"] = s.confirmed_eqsl;
  j["confirmed_qsl"] = s.confirmed_qsl;
  j["confirmed_any"] = s.confirmed_any;
  j["by_mode"] = list(s.by_mode);
  j["by_band"] = list(s.by_band);
  j["by_band_category"] = list(s.by_band_category);
  j["by_operator"] = list(s.by_operator);
  j["by_station"] = list(s.by_station);
  j["by_continent"] = list(s.by_continent);
  j["top_entities"] = list(s.top_entities);
  j["by_year"] = list(s.by_year);
  j["by_month"] = list(s.by_month);
  j["by_hour"] = list(s.by_hour);
  j["by_day7"] = list(s.by_day7);
  j["by_day30"] = list(s.by_day30);
  j["by_month12"] = list(s.by_month12);
  j["by_day_win"] = list(s.by_day_win);
  j["by_week_win"] = list(s.by_week_win);
  j["by_month_win"] = list(s.by_month_win);
  j["by_year_win"] = list(s.by_year_win);
  j["by_hour_of_day"] = list(s.by_hour_of_day);
  j["by_weekday"] = list(s.by_weekday);
  j["window_start"] = s.window_start;
  j["window_end"] = s.window_end;
  j["window_hours"] = s.window_hours;
  j["avg_per_hour"] = s.avg_per_hour;
  j["avg_per_active"] = s.avg_per_active;
  j["on_air_minutes"] = s.on_air_minutes;
  j["off_air_minutes"] = s.off_air_minutes;
  j["peak_hour_key"] = s.peak_hour_key;
  j["peak_hour_count"] = s.peak_hour_count;
  j["best_60"] = s.best_60;
  j["gaps"] = list(s.gaps);
  j["rate"] = list(s.rate);
  j["rate_ops"] = list(s.rate_ops);
  J by_op = J::array();
  for (const auto& hour : s.rate_by_op) by_op.push_back(list(hour));
  j["rate_by_op"] = std::move(by_op);
}
template void to_json(nlohmann::json&, const Stats&);
template void to_json(nlohmann::ordered_json&, const Stats&);

// ---- Repo. --------------------------------------------------------------------

Result<qso::Stats> Repo::Stats(Time from, Time to, std::string_view contest_id, int year,
                               std::string_view operator_filter) const {
  Filters f;
  f.from = from;
  f.to = to;
  f.contest = detail::ToUpperASCII(detail::TrimSpace(contest_id));
  f.year = year;
  f.op = detail::ToUpperASCII(detail::TrimSpace(operator_filter));

  db::Args values;
  const std::string select =
      "SELECT callsign, qso_date, band, mode, cont, country, dxcc, operator, station_callsign, lotw_rcvd, "
      "eqsl_rcvd, qsl_rcvd, contest_id FROM qso";
  const std::string time_range = TimeRangeCondition(f, values);
  Tally t;
  // A read of the whole log is split by id into ranges read side by side on
  // connections of their own: one read of a million rows takes about a
  // second in the engine alone. A time filter reads over the start's index
  // instead, and a small log in one go.
  std::vector<IDRange> ranges;
  if (time_range.empty()) {
    auto split = SplitByID(*db_);
    if (!split) return std::unexpected(split.error());
    ranges = std::move(*split);
  }
  if (ranges.size() < 2) {
    if (auto st = ReadTally(*db_, select + time_range, values, f, t); !st) return std::unexpected(st.error());
    return Summarise(t, f);
  }

  std::vector<Tally> parts(ranges.size());
  std::vector<Status> results(ranges.size());
  auto read = [&](std::size_t i) {
    results[i] = ReadTally(*db_, select + " WHERE id BETWEEN ? AND ?", {ranges[i].first, ranges[i].last}, f, parts[i]);
  };
  {
    std::vector<std::jthread> readers;
    std::vector<std::size_t> here;  // ranges without a thread, read on this one
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      try {
        readers.emplace_back(read, i);
      } catch (const std::system_error&) {
        here.push_back(i);
      }
    }
    read(0);
    for (std::size_t i : here) read(i);
  }
  for (const auto& st : results) {
    if (!st) return std::unexpected(st.error());
  }
  t = std::move(parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) t.Merge(std::move(parts[i]));
  return Summarise(t, f);
}

Result<std::vector<ContestRun>> Repo::ContestRuns() const {
  struct Key {
    std::string id;
    int year;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<std::string>{}(k.id) ^ std::hash<int>{}(k.year); }
  };
  std::unordered_map<Key, ContestRun, KeyHash> runs;
  std::string s0, s1;
  auto st = db_->Query("SELECT contest_id, qso_date FROM qso WHERE contest_id IS NOT NULL AND contest_id <> ''", {},
                       [&](const db::Row& row) -> Status {
                         std::string id = detail::ToUpperASCII(detail::TrimSpace(detail::CellText(row.at(0), s0)));
                         if (id.empty()) return {};
                         Time when = parseTimeLoose(detail::CellText(row.at(1), s1));
                         if (IsZero(when)) return {};
                         int y = static_cast<int>(year_month_day{floor<days>(when)}.year());
                         std::string at = RFC3339(when);
                         auto [it, made] = runs.try_emplace(Key{id, y});
                         ContestRun& run = it->second;
                         if (made) {
                           run.id = std::move(id);
                           run.year = y;
                           run.start = at;
                           run.end = at;
                         }
                         ++run.count;
                         // As texts, as the page compares them.
                         if (at < run.start) run.start = at;
                         if (at > run.end) run.end = at;
                         return {};
                       });
  if (!st) return std::unexpected(st.error());
  std::vector<ContestRun> out;
  out.reserve(runs.size());
  for (auto& [key, run] : runs) out.push_back(std::move(run));
  std::sort(out.begin(), out.end(), [](const ContestRun& a, const ContestRun& b) {
    if (a.year != b.year) return a.year > b.year;
    return a.id < b.id;
  });
  return out;
}

Result<std::vector<std::string>> Repo::Operators() const {
  std::set<std::string> seen;
  bool none = false;
  std::string scratch;
  auto st = db_->Query("SELECT DISTINCT COALESCE(operator,'') FROM qso", {}, [&](const db::Row& row) -> Status {
    std::string op = detail::ToUpperASCII(detail::TrimSpace(detail::CellText(row.at(0), scratch)));
    if (op.empty() || op == kNoOperator) {
      none = true;
    } else {
      seen.insert(std::move(op));
    }
    return {};
  });
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> out(seen.begin(), seen.end());
  if (none) out.emplace_back(kNoOperator);
  return out;
}

}  // namespace karvex::qso
