/*
 * Computes a contest's running score and answers dupe questions by walking the matching contacts
 * of the log. The store selects by contest id, and for a dupe also by call and band; the visitor
 * then applies the time bounds itself. Stats chooses one multiplier rule before the walk and
 * gathers distinct keys in a set, while Dupe compares mode classes and stops at the first match. A
 * visitor ends a walk early by returning a failure with a private code, which has to be told apart
 * from a real read error. Nothing is kept between calls.
 */
#include "interchange/contest/stats.h"

#include <map>
#include <set>

#include "awards/engine/wpx.h"
#include "base/text.h"

namespace karvex::contest {

namespace {

// Ends a walk once enough contacts were read; never leaves this file.
constexpr int kEnough = -7301;

Status enough() { return Fail("enough", ErrorKind::Generic, kEnough); }

// The code is read only from a failed status, so !st has to be tested first.
bool isEnough(const Status& st) { return !st && st.error().code == kEnough; }

// multKey gives a contact's multiplier key under the kind's rule and sets
// the label the rule counts under; an empty key counts nothing.
struct MultRule {
  // Tells multKey which field to use. A new value needs its own case there, or its contacts fall
  // through to the empty key and count no multiplier.
  enum class By { Exchange, CQZone, ITUZone, Prefix, DXCC } by;
  std::string label;
};

// The kind is tested before the id, so a WPX contest with kind "cq-zone" would count zones;
// "serial" matches no kind and lets the id decide. The kind must match exactly, while the id is
// searched in any case.
MultRule ruleFor(std::string_view id, std::string_view kind) {
  static const std::set<std::string_view> kExchangeKinds = {"age", "dept", "grid", "name", "section", "state"};
  if (kExchangeKinds.contains(kind)) return {MultRule::By::Exchange, "Mults"};
  if (kind == "cq-zone") return {MultRule::By::CQZone, "Zones"};
  if (kind == "itu-zone") return {MultRule::By::ITUZone, "Zones"};
  if (ToUpperASCII(id).find("WPX") != std::string::npos) return {MultRule::By::Prefix, "Prefixes"};
  return {MultRule::By::DXCC, "DXCC"};
}

std::string multKey(const MultRule& rule, const qso::QSO& q) {
  switch (rule.by) {
    case MultRule::By::Exchange: {
      std::string key = ToUpperASCII(TrimSpace(q.srx_string));
      // The number stands in only when the text is blank: " ma " gives "MA", and a blank text with
      // 7 gives "7".
      if (key.empty() && q.srx) key = std::to_string(*q.srx);
      return key;
    }
    case MultRule::By::CQZone:
      return q.cqz && *q.cqz > 0 ? "Z" + std::to_string(*q.cqz) : std::string();
    case MultRule::By::ITUZone:
      return q.ituz && *q.ituz > 0 ? "I" + std::to_string(*q.ituz) : std::string();
    case MultRule::By::Prefix:
      return award::wpxPrefix(q.callsign);
    case MultRule::By::DXCC:
      return q.dxcc && *q.dxcc > 0 ? std::to_string(*q.dxcc) : std::string();
  }
  return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ContestBandRow& r) {
  j = nlohmann::ordered_json{{"band", r.band}, {"count", r.count}};
}

void to_json(nlohmann::ordered_json& j, const ContestStatsResult& r) {
  j = nlohmann::ordered_json{{"qsos", r.qsos},   {"by_band", r.by_band}, {"mult", r.mult},
                             {"mult_label", r.mult_label}, {"score", r.score}, {"last_hour", r.last_hour}};
}

std::optional<qso::Time> parseTimeISO(std::string_view text) {
  auto t = TrimSpace(text);
  if (t.empty()) return std::nullopt;
  return qso::ParseRFC3339(t);
}

std::string contestModeClass(std::string_view mode) {
  std::string m = ToUpperASCII(TrimSpace(mode));
  // Has to precede the other tests, or a blank mode would end up as "DIG"; Dupe relies on the
  // empty class meaning any mode.
  if (m.empty()) return {};
  if (m == "CW") return "CW";
  static const std::set<std::string_view> kPhone = {"AM", "FM", "PH", "LSB", "SSB", "USB", "PHONE"};
  if (kPhone.contains(m)) return "PH";
  return "DIG";
}

ContestStatsResult Stats(const qso::Repo* repo, std::string_view id, std::string_view kind, std::string_view from,
                         std::string_view to, qso::Time now) {
  ContestStatsResult out;
  if (!repo || TrimSpace(id).empty()) return out;
  auto lo = parseTimeISO(from);
  auto hi = parseTimeISO(to);

  MultRule rule = ruleFor(id, kind);
  // Stands until the first contact is counted, so a contest without contacts reports "DXCC" even
  // for a zone kind.
  out.mult_label = "DXCC";
  std::set<std::string> keys;
  std::map<std::string, std::int64_t> bands;
  const qso::Time hourMark = now - std::chrono::hours(1);
  std::int64_t read = 0;

  qso::QueryFilter filter;
  filter.conditions = {{"contest_id", "eq", std::string(id)}};
  filter.match = "AND";
  // A failed read (or the cap) leaves what was counted before it.
  (void)repo->IterateFilteredBrief(filter, [&](const qso::QSO& q) -> Status {
    // Counts contacts read, not contacts scored: those outside the bounds use up the limit too.
    if (++read > kStatsLimit) return enough();
    if ((lo && q.qso_date < *lo) || (hi && q.qso_date > *hi)) return {};
    ++out.qsos;
    if (!q.band.empty()) ++bands[q.band];
    // The comparison is strict, so a contact exactly one hour old is left out.
    if (!qso::IsZero(q.qso_date) && q.qso_date > hourMark) ++out.last_hour;
    out.mult_label = rule.label;
    if (auto key = multKey(rule, q); !key.empty()) keys.insert(std::move(key));
    return {};
  });

  out.mult = static_cast<std::int64_t>(keys.size());
  // Without multipliers the score is the number of contacts instead of 0; 4 contacts in 2 zones
  // give 8.
  out.score = out.mult > 0 ? out.qsos * out.mult : out.qsos;
  // The map hands out bands in text order, so "160m" comes before "20m".
  for (auto& [band, count] : bands) out.by_band.push_back({band, count});
  return out;
}

bool Dupe(const qso::Repo* repo, std::string_view call, std::string_view id, std::string_view band,
          std::string_view mode, std::string_view since) {
  if (!repo) return false;
  std::string c = ToUpperASCII(TrimSpace(call));
  if (c.empty() || TrimSpace(id).empty()) return false;
  auto from = parseTimeISO(since);

  qso::QueryFilter filter;
  filter.match = "AND";
  filter.conditions = {{"contest_id", "eq", std::string(id)}, {"callsign", "eq", c}};
  if (!TrimSpace(band).empty()) filter.conditions.push_back({"band", "eq", std::string(band)});
  // The mode is compared in the visitor and not in the query, since one class covers several
  // stored modes.
  const std::string wanted = contestModeClass(mode);

  bool dupe = false;
  std::int64_t read = 0;
  auto st = repo->IterateFilteredBrief(filter, [&](const qso::QSO& q) -> Status {
    if (++read > kDupeLimit) return enough();
    if (from && q.qso_date < *from) return {};
    if (wanted.empty() || contestModeClass(q.mode) == wanted) {
      dupe = true;
      return enough();
    }
    return {};
  });
  // A read that failed before an answer was found answers "not a dupe".
  if (!st && !isEnough(st)) return false;
  // Reached after a full walk, a match or the read limit. At the limit dupe is still false, so a
  // match beyond the first kDupeLimit contacts is not found.
  return dupe;
}

}  // namespace karvex::contest
