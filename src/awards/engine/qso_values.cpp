/*
 * Turns the columns of a QSO into the plain values that awards compare. Field names go through
 * fieldRaw, and fieldMembers and fieldExtrasKeys name the inputs it reads, so the three have to
 * change together. Mode, confirmation and scope checks work on trimmed, case-folded text, and
 * inScopeWhy combines them with the DXCC filter and the dates. Nothing here keeps state or alters
 * the QSO; a missing value becomes an empty string instead of an error.
 */
#include "awards/engine/qso_values.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "awards/engine/county_key.h"
#include "awards/engine/wpx.h"
#include "base/error.h"
#include "base/text.h"

namespace karvex::award {

namespace {

// Zero and negative numbers read like a missing one, so an entity stored as 0 never becomes the
// reference "0".
std::string positive(const std::optional<std::int64_t>& n) {
  return n && *n > 0 ? std::to_string(*n) : std::string();
}

// The pointer refers into q's own extras, so it must not outlive q. Null means no extras or no
// such key, whereas a blank value still gives a pointer.
const std::string* extra(const qso::QSO& q, const char* key) {
  if (!q.extras) return nullptr;
  auto it = q.extras->find(key);
  return it == q.extras->end() ? nullptr : &it->second;
}

bool isWWFF(std::string_view sig) { return ToUpperASCII(TrimSpace(sig)) == "WWFF"; }

// The logbook keeps WWFF_REF, SIG and SIG_INFO in columns of their own;
// rows stored before it did (and records built by hand) may still carry
// them among the extras, so those are read when the columns say nothing.
std::string wwffRef(const qso::QSO& q) {
  // The first source that says something wins: the reference column, the reference in the extras,
  // the SIG pair in the columns, then the SIG pair in the extras. References come back trimmed,
  // but SIG_INFO comes back as stored, blanks included.
  if (!TrimSpace(q.wwff_ref).empty()) return Trimmed(q.wwff_ref);
  if (const auto* ref = extra(q, "WWFF_REF"); ref && !TrimSpace(*ref).empty()) return Trimmed(*ref);
  if (isWWFF(q.sig) && !TrimSpace(q.sig_info).empty()) return q.sig_info;
  const auto* sig = extra(q, "SIG");
  const auto* info = extra(q, "SIG_INFO");
  if (sig && info && isWWFF(*sig)) return *info;
  return {};
}

// The QSO's start date as the award dates are written, 2024-05-01.
std::string utcDate(const qso::Time& t) {
  // Flooring to whole days drops the time of day. The zero-padded form, year first, lets
  // inScopeWhy compare dates as strings.
  std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace

// A field added here also needs its members in fieldMembers, or a reader that fills only those
// would leave it empty. Names are matched trimmed and without regard to case, so " DXCC " works.
std::string fieldRaw(std::string_view name, const qso::QSO& q) {
  const std::string n = ToLowerASCII(TrimSpace(name));
  if (n == "dxcc") return positive(q.dxcc);
  if (n == "cqz") return positive(q.cqz);
  if (n == "ituz") return positive(q.ituz);
  if (n == "prefix") return wpxPrefix(q.callsign);
  if (n == "callsign") return q.callsign;
  if (n == "state") return q.state;
  if (n == "us_county") return USCountyKey(q.state, q.cnty);
  if (n == "cont") return q.cont;
  if (n == "country") return q.country;
  if (n == "grid") return q.grid;
  if (n == "grid4") return grid4Refs(q);
  if (n == "iota") return q.iota;
  if (n == "sota_ref") return q.sota_ref;
  if (n == "pota_ref") return q.pota_ref;
  if (n == "wwff") return wwffRef(q);
  if (n == "name") return q.name;
  if (n == "qth") return q.qth;
  if (n == "address") return q.address;
  if (n == "comment") return q.comment;
  if (n == "note" || n == "notes") return q.notes;
  return {};
}

// Derived fields list every input: us_county needs the state as well as the county, and grid4
// needs the grid for when the VUCC grids are blank. Omitting one changes the value only for some
// contacts, which makes the mistake easy to miss.
std::vector<std::string qso::QSO::*> fieldMembers(std::string_view name) {
  using Q = qso::QSO;
  const std::string n = ToLowerASCII(TrimSpace(name));
  if (n == "prefix" || n == "callsign") return {&Q::callsign};
  if (n == "state") return {&Q::state};
  if (n == "us_county") return {&Q::state, &Q::cnty};
  if (n == "cont") return {&Q::cont};
  if (n == "country") return {&Q::country};
  if (n == "grid") return {&Q::grid};
  if (n == "grid4") return {&Q::vucc_grids, &Q::grid};
  if (n == "iota") return {&Q::iota};
  if (n == "sota_ref") return {&Q::sota_ref};
  if (n == "pota_ref") return {&Q::pota_ref};
  if (n == "wwff") return {&Q::wwff_ref, &Q::sig, &Q::sig_info};
  if (n == "name") return {&Q::name};
  if (n == "qth") return {&Q::qth};
  if (n == "address") return {&Q::address};
  if (n == "comment") return {&Q::comment};
  if (n == "note" || n == "notes") return {&Q::notes};
  return {};
}

std::vector<std::string_view> fieldExtrasKeys(std::string_view name) {
  if (ToLowerASCII(TrimSpace(name)) == "wwff") return {"WWFF_REF", "SIG", "SIG_INFO"};
  return {};
}

std::string grid4Refs(const qso::QSO& q) {
  std::string_view source = TrimSpace(q.vucc_grids);
  // The choice is all or nothing: the grid is read only when the VUCC grids are blank, never added
  // to them.
  if (source.empty()) source = TrimSpace(q.grid);
  std::vector<std::string> squares;
  std::size_t start = 0;
  // With start equal to the size, the pass sees an empty piece and drops it; end + 1 then lies
  // past the size and ends the loop. An empty source takes that path at once.
  while (start <= source.size()) {
    std::size_t end = source.find_first_of(",; ", start);
    if (end == std::string_view::npos) end = source.size();
    // "fn42ab" becomes "FN42", and a shorter square such as "fn4" stays as it is. The "; " in
    // "FN42; FN43" yields an empty piece between the two, skipped below.
    std::string square = ToUpperASCII(TrimSpace(source.substr(start, end - start)).substr(0, 4));
    if (!square.empty() && std::find(squares.begin(), squares.end(), square) == squares.end()) {
      squares.push_back(std::move(square));
    }
    start = end + 1;
  }
  return fmt::format("{}", fmt::join(squares, ","));
}

namespace {

// Expects the mode already trimmed and in upper case, as both callers pass it.
bool isPhoneMode(std::string_view m) {
  static constexpr std::array<std::string_view, 8> kPhone = {"AM", "DV", "FM", "LSB", "SSB", "USB", "PHONE", "DIGITALVOICE"};
  return std::find(kPhone.begin(), kPhone.end(), m) != kPhone.end();
}

}  // namespace

// Whatever is neither phone nor CW counts as "DIGI", an unknown mode included.
std::string ModeClass(std::string_view mode) {
  const std::string m = ToUpperASCII(TrimSpace(mode));
  if (m.empty()) return {};
  if (isPhoneMode(m)) return "PHONE";
  if (m == "CW" || m == "CWR") return "CW";
  return "DIGI";
}

// Not interchangeable with ModeClass: the names for digital differ ("DIGITAL" against "DIGI"), so
// a scope list written with one would not match the other.
std::string emissionOf(std::string_view mode) {
  const std::string m = ToUpperASCII(TrimSpace(mode));
  if (m.empty()) return {};
  if (isPhoneMode(m) || m == "C4FM") return "PHONE";
  if (m == "CW") return "CW";
  return "DIGITAL";
}

bool isYes(std::string_view value) {
  const std::string v = ToUpperASCII(TrimSpace(value));
  return v == "Y" || v == "V";
}

// One source is enough. An empty list or an unknown source name confirms nothing.
bool confirmed(const qso::QSO& q, const std::vector<std::string>& sources) {
  for (const auto& s : sources) {
    if ((s == "qsl" && isYes(q.qsl_rcvd)) || (s == "eqsl" && isYes(q.eqsl_rcvd)) ||
        (s == "lotw" && isYes(q.lotw_rcvd))) {
      return true;
    }
  }
  return false;
}

// A blank `s` matches only a blank element, so an empty list never contains anything.
bool containsFold(const std::vector<std::string>& list, std::string_view s) {
  const std::string want = ToLowerASCII(TrimSpace(s));
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return ToLowerASCII(TrimSpace(e)) == want; });
}

namespace {

// The reasons print a list as "[291 110 6]".
template <class T>
std::string listText(const std::vector<T>& list) {
  return fmt::format("[{}]", fmt::join(list, " "));
}

// Returns false so that a check can set the reason and leave in one statement.
bool fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

}  // namespace

// An empty limit does not restrict. `why` is written only on failure, so a caller that reuses the
// string must clear it first.
bool inScopeWhy(const Def& def, const qso::QSO& q, std::string* why) {
  if (def.DXCCFilter && !def.DXCCFilter->empty()) {
    const auto& f = *def.DXCCFilter;
    // A QSO without an entity fails any non-empty filter, and its reason shows DXCC 0.
    if (!q.dxcc || std::find(f.begin(), f.end(), *q.dxcc) == f.end()) {
      return fail(why, fmt::format("DXCC {} is not in the award's filter {}", q.dxcc.value_or(0), listText(f)));
    }
  }
  if (!def.ValidBands.empty() && !containsFold(def.ValidBands, q.band)) {
    return fail(why, fmt::format("band {} is not among the valid bands {}", Quote(q.band), listText(def.ValidBands)));
  }
  if (!def.ValidModes.empty() && !containsFold(def.ValidModes, q.mode)) {
    return fail(why, fmt::format("mode {} is not among the valid modes {}", Quote(q.mode), listText(def.ValidModes)));
  }
  if (!def.Emission.empty()) {
    // An empty mode has an empty emission, which an award limited to, say, CW refuses.
    const std::string emission = emissionOf(q.mode);
    if (!containsFold(def.Emission, emission)) {
      return fail(why, fmt::format("mode {} is {} emission; the award accepts {}", Quote(q.mode), emission,
                                   listText(def.Emission)));
    }
  }
  if (def.ValidFrom.empty() && def.ValidTo.empty()) return true;
  const std::string date = utcDate(q.qso_date);
  // Both ends are inclusive: a QSO at 23:59:59 on 2024-01-01 passes a ValidTo of 2024-01-01. The
  // string order is the date order only while the definition writes its dates as utcDate does.
  if (!def.ValidFrom.empty() && date < def.ValidFrom) {
    return fail(why, fmt::format("QSO of {} predates the award's start date ({})", date, def.ValidFrom));
  }
  if (!def.ValidTo.empty() && date > def.ValidTo) {
    return fail(why, fmt::format("QSO of {} is after the award's end date ({})", date, def.ValidTo));
  }
  return true;
}

}  // namespace karvex::award
