/*
 * Matches hunter log entries to logged contacts in memory and plans the changes without writing
 * anything back. Contacts are first filed through POTALogIndex::add. matchPOTA then settles each
 * entry in turn as skipped, already tagged, tagged, queued for insertion or unmatched. It rewrites
 * pota_ref in the shared index as it goes, while callsigns, bands and positions stay as filed, so
 * both maps keep pointing at the right contacts. potaInsertRecords runs afterwards on the queued
 * entries and folds them into new records.
 */
#include "awards/pota/sync.h"

#include <optional>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/text.h"

namespace karvex::pota {

namespace {

using std::chrono::microseconds;

// Subtracts the earlier time from the later, so the gap is never negative, whichever side of the
// hunt the contact lies on.
microseconds distance(qso::Time a, qso::Time b) { return a > b ? a - b : b - a; }

std::string minuteText(qso::Time t, std::string_view layout) {
  // floor drops the seconds, so 18:42:59 still reads 18:42. potaInsertRecords relies on this to
  // group entries by minute.
  auto m = std::chrono::floor<std::chrono::minutes>(t);
  return fmt::format(fmt::runtime(layout), m);
}

// nearest gives the position among `positions` (in log order) whose start
// is nearest to `at` and passes `keep`; the earlier one on a tie.
template <class Keep>
std::optional<std::size_t> nearest(const POTALogIndex& idx, const std::vector<std::size_t>& positions, qso::Time at,
                                   Keep keep) {
  std::optional<std::size_t> best;
  microseconds bestGap{};
  for (std::size_t p : positions) {
    if (!keep(idx.log[p])) continue;
    microseconds gap = distance(idx.log[p].start, at);
    // bestGap starts at zero, so the first kept position has to be taken through !best. The strict
    // < then leaves an equal gap with the earlier position.
    if (!best || gap < bestGap) {
      best = p;
      bestGap = gap;
    }
  }
  return best;
}

const std::vector<std::size_t>& positionsOf(const std::unordered_map<std::string, std::vector<std::size_t>>& index,
                                            const std::string& key) {
  // The result is a reference, so a missing key needs an empty vector that outlives the call.
  static const std::vector<std::size_t> kNone;
  auto it = index.find(key);
  return it == index.end() ? kNone : it->second;
}

// potaRefListed: whether a joined list already holds a reference, compared
// exactly (the hunter log's references are already trimmed, upper case).
bool potaRefListed(std::string_view refs, std::string_view ref) {
  while (true) {
    auto comma = refs.find(',');
    // Without a comma, substr runs to the end of the text, so the last item is compared before the
    // loop gives up.
    if (refs.substr(0, comma) == ref) return true;
    if (comma == std::string_view::npos) return false;
    refs.remove_prefix(comma + 1);
  }
}

}  // namespace

void to_json(nlohmann::json& j, const POTAUnmatched& u) {
  j = nlohmann::json{{"activator", u.activator}, {"date", u.date},     {"band", u.band},
                     {"reference", u.reference}, {"reason", u.reason}, {"qso_id", u.qso_id}};
}

void to_json(nlohmann::json& j, const POTASyncResult& r) {
  j = nlohmann::json{{"fetched", r.fetched},
                     {"updated", r.updated},
                     {"already_tagged", r.already_tagged},
                     {"added", r.added},
                     {"unmatched", r.unmatched},
                     {"unmatched_list", nullptr},
                     {"skipped_other_call", r.skipped_other_call},
                     {"my_call", r.my_call}};
  // An empty list stays null in the JSON instead of becoming [].
  if (!r.unmatched_list.empty()) j["unmatched_list"] = r.unmatched_list;
}

void POTALogIndex::add(POTALogged q) {
  // The position is taken before the push and the keys are built before q is moved from. Both maps
  // store positions, so the log must not be reordered after filing.
  std::size_t at = log.size();
  byKey[potaMatchKey(q.callsign, q.band)].push_back(at);
  byCall[baseCall(q.callsign)].push_back(at);
  log.push_back(std::move(q));
}

void POTALogIndex::reserve(std::size_t n) {
  log.reserve(n);
  byKey.reserve(n);
  byCall.reserve(n);
}

std::string potaMatchKey(std::string_view callsign, std::string_view band) {
  return baseCall(callsign) + "|" + ToLowerASCII(TrimSpace(band));
}

bool potaRefHas(std::string_view refs, std::string_view ref) {
  // Both sides are trimmed and upper-cased because logged lists may be typed freely. Whole items
  // are compared, so US-0001 is not found in US-00012.
  const std::string want = ToUpperASCII(TrimSpace(ref));
  while (true) {
    auto comma = refs.find(',');
    if (ToUpperASCII(TrimSpace(refs.substr(0, comma))) == want) return true;
    if (comma == std::string_view::npos) return false;
    refs.remove_prefix(comma + 1);
  }
}

std::string roundDur(microseconds d) {
  using namespace std::chrono;
  if (d < 60s) return fmt::format("{}s", duration_cast<seconds>(d).count());
  if (d < 1h) return fmt::format("{}m", duration_cast<minutes>(d).count());
  // 3h25m40s becomes 3h26m10s here and prints as 3h26m0s. Shorter durations are cut instead, so
  // 59m59s stays 59m.
  auto total = duration_cast<minutes>(d + 30s);  // half a minute rounds up
  return fmt::format("{}h{}m0s", total.count() / 60, total.count() % 60);
}

std::pair<std::string, std::int64_t> potaUnmatchReason(const POTALogIndex& idx, const HunterQSO& e) {
  const auto& candidates = positionsOf(idx.byKey, potaMatchKey(e.Worked, e.Band));
  if (!candidates.empty()) {
    // The filter accepts every contact and candidates is not empty, so nearest always has a value
    // to dereference.
    std::size_t p = *nearest(idx, candidates, e.Date, [](const POTALogged&) { return true; });
    return {fmt::format("same call+band logged, but closest is Δ{} away", roundDur(distance(idx.log[p].start, e.Date))),
            idx.log[p].id};
  }
  const auto& ofCall = positionsOf(idx.byCall, baseCall(e.Worked));
  if (ofCall.empty()) return {"this callsign isn't in your log", 0};
  // The set drops repeats and sorts the bands as text, so 160m comes before 20m.
  std::set<std::string> bands;
  for (std::size_t p : ofCall) {
    std::string b = ToLowerASCII(TrimSpace(idx.log[p].band));
    if (!b.empty()) bands.insert(std::move(b));
  }
  std::string joined;
  for (const auto& b : bands) joined += (joined.empty() ? "" : "/") + b;
  // The id returned is that of the contact nearest in time on any band, even one whose band is
  // blank and so not named in the reason.
  std::size_t p = *nearest(idx, ofCall, e.Date, [](const POTALogged&) { return true; });
  return {fmt::format("logged on {}, not {}", joined, e.Band), idx.log[p].id};
}

POTAPlan matchPOTA(POTALogIndex& idx, std::span<const HunterQSO> entries, bool addMissing, bool onlyMine,
                   std::string_view myBaseCall) {
  POTAPlan plan;
  POTASyncResult& r = plan.result;
  r.fetched = static_cast<std::int64_t>(entries.size());
  r.my_call = std::string(myBaseCall);
  // Runs parallel to idx.log, whose size stays fixed during matching. It keeps a contact that
  // gains two parks from being listed twice in changed.
  std::vector<bool> isChanged(idx.log.size(), false);
  auto change = [&](std::size_t p) {
    if (!isChanged[p]) plan.changed.push_back(p);
    isChanged[p] = true;
  };
  auto unmatched = [&](const HunterQSO& e, std::string date, std::string reason, std::int64_t id) {
    // Counted before the limit is checked, so the total can exceed the length of the list.
    ++r.unmatched;
    if (r.unmatched_list.size() < kPOTAUnmatchedListed) {
      r.unmatched_list.push_back({e.Worked, std::move(date), e.Band, e.Reference, std::move(reason), id});
    }
  };

  for (const HunterQSO& e : entries) {
    // An entry without a hunter call is kept, and an empty myBaseCall turns the filter off.
    // myBaseCall is compared as given, so it must already be in the form baseCall returns.
    if (onlyMine && !myBaseCall.empty() && !e.Hunter.empty() && baseCall(e.Hunter) != myBaseCall) {
      ++r.skipped_other_call;
      continue;
    }
    // Must come before the matching, which would otherwise measure gaps from the zero time.
    if (qso::IsZero(e.Date)) {
      unmatched(e, "", "POTA entry has no usable date", 0);
      continue;
    }
    const auto& candidates = positionsOf(idx.byKey, potaMatchKey(e.Worked, e.Band));
    bool tagged = false;
    // Time plays no part here: the park counts as present on any contact with this activator and
    // band, however far away.
    for (std::size_t p : candidates) tagged = tagged || potaRefHas(idx.log[p].pota_ref, e.Reference);
    if (tagged) {
      ++r.already_tagged;
      continue;
    }
    // There is no time limit for an untagged contact, so one from years earlier can take the park.
    auto untagged = nearest(idx, candidates, e.Date, [](const POTALogged& q) { return q.pota_ref.empty(); });
    if (untagged) {
      idx.log[*untagged].pota_ref = e.Reference;
      change(*untagged);
      continue;
    }
    auto other = nearest(idx, candidates, e.Date, [](const POTALogged& q) { return !q.pota_ref.empty(); });
    // Reached only when no candidate is untagged. The limit is inclusive: a gap of 900 s joins the
    // park to the contact, 901 s does not.
    if (other && distance(idx.log[*other].start, e.Date) <= kPOTASameActivation) {
      idx.log[*other].pota_ref += "," + e.Reference;
      change(*other);
      continue;
    }
    // A contact with this activator on any band prevents an insert. Queued entries are not added
    // to the index, so further hunts of the same missing activator are queued too.
    if (addMissing && !idx.byCall.contains(baseCall(e.Worked))) {
      plan.inserts.push_back(e);
      continue;
    }
    auto [reason, id] = potaUnmatchReason(idx, e);
    unmatched(e, minuteText(e.Date, "{:%Y-%m-%d %H:%M}"), std::move(reason), id);
  }
  return plan;
}

std::vector<qso::QSO> potaInsertRecords(std::span<const HunterQSO> entries) {
  std::vector<qso::QSO> out;
  std::unordered_map<std::string, std::size_t> groupOf;
  for (const HunterQSO& e : entries) {
    // Entries at 18:42:05 and 18:42:50 share a key, while 18:43:00 starts a new one. Mode is not
    // part of the key.
    std::string key = baseCall(e.Worked) + "|" + e.Band + "|" + minuteText(e.Date, "{:%Y-%m-%dT%H:%M}");
    // out.size() is the position the new record is about to get. A position stays valid when out
    // grows, which a pointer would not.
    auto [it, fresh] = groupOf.try_emplace(std::move(key), out.size());
    if (fresh) {
      qso::QSO q;
      // The first entry of a group supplies the callsign, exact time and mode; later ones add only
      // their park.
      q.callsign = e.Worked;
      q.qso_date = e.Date;
      q.band = e.Band;
      q.mode = e.Mode;
      q.pota_ref = e.Reference;
      q.comment = "Added from POTA hunter log";
      out.push_back(std::move(q));
      continue;
    }
    qso::QSO& q = out[it->second];
    if (!potaRefListed(q.pota_ref, e.Reference)) q.pota_ref += "," + e.Reference;
  }
  return out;
}

}  // namespace karvex::pota
