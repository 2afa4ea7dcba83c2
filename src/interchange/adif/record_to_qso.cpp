#include "interchange/adif/record_to_qso.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "interchange/adif/mapping.h"
#include "logbook/qso/field_name.h"
#include "base/text.h"

namespace karvex::adif {
namespace {

using detail::PlainField;
using detail::ReadRule;

// Submodes that stand for a mode of their own: a record with one of them is
// stored with the submode as its mode. The writer's parent-mode table is the
// inverse, less the modes ADIF lists as modes (FT8, JT65, ...).
const std::unordered_set<std::string_view>& DigitalSubmodes() {
  static const std::unordered_set<std::string_view> set{
      "FT2",    "FT4",     "FT8",     "JS8",     "MSK144",  "ISCAT",  "Q65",     "FST4",
      "FST4W",  "MFSK16",  "MFSK32",  "MFSK64",  "MFSK128", "OLIVIA", "JT65",    "JT9",
      "JT4",    "JT6M",    "JT44",    "T10",     "PSK31",   "PSK63",  "PSK125",  "PSK250",
      "PSK500", "QPSK31",  "QPSK63",  "QPSK125", "QPSK250", "QPSK500", "THOR4",  "THOR8",
      "THOR16", "THOR32",  "DOMINOF", "DOMINOEX", "HELL80", "FMHELL", "FREEDV",  "VARA",
      "VARA HF", "VARA FM", "VARAC"};
  return set;
}

// Known fields: the plain ones (mapped to their row) and the fields with
// rules of their own (mapped to nullptr). A known field never goes to the
// extras, whether its value reads or not.
// Looked up by the record's names, which are views, without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using KnownFieldMap = std::unordered_map<std::string, const PlainField*, NameHash, std::equal_to<>>;

const KnownFieldMap& KnownFields() {
  static const auto* table = [] {
    auto* m = new KnownFieldMap();
    for (const PlainField& f : detail::kPlainFields) m->emplace(ToLowerASCII(f.adif), &f);
    for (const char* name : {"call", "qso_date", "time_on", "qso_date_off", "time_off", "band",
                             "band_rx", "mode", "submode", "freq", "freq_rx", "qsl_sent_via",
                             "qsl_rcvd_via"}) {
      m->emplace(name, nullptr);
    }
    return m;
  }();
  return *table;
}

// ReadDigits reads a text made only of decimal digits.
bool ReadDigits(std::string_view s, int& out) {
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// parseDateTime reads YYYYMMDD with HHMM or HHMMSS as UTC; a time of any other
// length is left out (00:00:00). Anything that does not read is kZeroTime.
qso::Time parseDateTime(std::string_view date, std::string_view time) {
  using namespace std::chrono;
  date = TrimSpace(date);
  time = TrimSpace(time);
  int y, mo, d, h = 0, mi = 0, s = 0;
  if (date.size() != 8 || !ReadDigits(date.substr(0, 4), y) || !ReadDigits(date.substr(4, 2), mo) ||
      !ReadDigits(date.substr(6, 2), d)) {
    return qso::kZeroTime;
  }
  if (time.size() == 4 || time.size() == 6) {
    if (!ReadDigits(time.substr(0, 2), h) || !ReadDigits(time.substr(2, 2), mi)) return qso::kZeroTime;
    if (time.size() == 6 && !ReadDigits(time.substr(4, 2), s)) return qso::kZeroTime;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return qso::kZeroTime;
  return qso::Time{sys_days{ymd} + hours{h} + minutes{mi} + seconds{s}};
}

// parseInt reads a signed decimal integer ("+5" included).
std::optional<std::int64_t> parseInt(std::string_view s) {
  s = TrimSpace(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// parseFloat reads a decimal floating-point number. Infinities and NaN are
// refused: no contact field means anything by them, and neither the log's
// JSON nor its database can hold them faithfully.
std::optional<double> parseFloat(std::string_view s) {
  s = TrimSpace(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// parseFreqHz reads megahertz into whole hertz, rounded half up; nothing for
// 0 or less, or beyond what hertz can count.
std::optional<std::int64_t> parseFreqHz(std::string_view s) {
  std::optional<double> mhz = parseFloat(s);
  if (!mhz || *mhz <= 0) return std::nullopt;
  double hz = *mhz * 1e6 + 0.5;
  if (hz >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(hz);
}

void ReadPlain(qso::QSO& q, const PlainField& f, std::string_view value) {
  switch (f.rule) {
    case ReadRule::Unchanged:
      q.*f.text = value;
      break;
    case ReadRule::Upper:
      q.*f.text = ToUpperASCII(value);
      break;
    case ReadRule::Integer:
      if (auto v = parseInt(value)) q.*f.integer = v;
      break;
    case ReadRule::Decimal:
      if (auto v = parseFloat(value)) q.*f.decimal = v;
      break;
  }
}

}  // namespace

std::optional<qso::QSO> RecordToQSO(const Record& record, std::vector<std::string>* unusable, Require require) {
  // Filled where it is returned from: a contact has 129 fields to move.
  std::optional<qso::QSO> out(std::in_place);
  qso::QSO& q = *out;
  q.callsign = ToUpperASCII(TrimSpace(record.Get("call")));
  q.band = ToLowerASCII(TrimSpace(record.Get("band")));
  q.mode = ToUpperASCII(TrimSpace(record.Get("mode")));
  q.submode = ToUpperASCII(TrimSpace(record.Get("submode")));
  q.qso_date = parseDateTime(record.Get("qso_date"), record.Get("time_on"));
  if (require == Require::CallBandModeDate &&
      (q.callsign.empty() || q.band.empty() || q.mode.empty() || qso::IsZero(q.qso_date))) {
    out.reset();
    return out;
  }

  if (DigitalSubmodes().contains(q.submode)) {
    q.mode = std::move(q.submode);
    q.submode.clear();
  }
  q.qso_date_off = parseDateTime(record.Get("qso_date_off"), record.Get("time_off"));

  q.band_rx = ToLowerASCII(record.Get("band_rx"));
  if (q.band_rx.empty()) q.band_rx = q.band;

  q.freq_hz = parseFreqHz(record.Get("freq"));
  q.freq_rx_hz = parseFreqHz(record.Get("freq_rx"));
  if (!q.freq_rx_hz) q.freq_rx_hz = q.freq_hz;

  const auto& known = KnownFields();
  for (const auto& [name, value] : record) {
    auto it = known.find(name);
    if (it == known.end()) {
      std::string_view trimmed = TrimSpace(value);
      if (trimmed.empty()) continue;
      if (!qso::IsADIFFieldName(name)) {
        if (unusable != nullptr) unusable->emplace_back(name);
        continue;
      }
      if (!q.extras) q.extras.emplace();
      (*q.extras)[ToUpperASCII(name)] = std::string(trimmed);
      continue;
    }
    if (it->second != nullptr) ReadPlain(q, *it->second, value);
  }
  // QSL_SENT_VIA stands in for a missing QSL_VIA; QSL_RCVD_VIA has no home.
  if (q.qsl_via.empty()) q.qsl_via = record.Get("qsl_sent_via");
  return out;
}

}  // namespace karvex::adif
