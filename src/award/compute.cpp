// Compute: every award over the whole log, summed into one Result each.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "award/engine.h"
#include "award/qso_values.h"
#include "base/text.h"

namespace karvex::award {

namespace {

// A set of a handful of short texts (bands, mode classes): a plain vector
// searched in place is cheaper than a tree for what one reference collects,
// and it is sorted once when the result is built.
using smallSet = std::vector<std::string>;

// A text already present is dropped, so a reference worked ten times on one band lists that band
// once.
void insert(smallSet& set, const std::string& s) {
  if (std::find(set.begin(), set.end(), s) == set.end()) set.push_back(s);
}

// Takes its set by value: the sort works on a copy and leaves the caller's aggregate as it was.
// The order is plain string order, so "160m" comes before "20m".
std::vector<std::string> listOf(smallSet set) {
  std::sort(set.begin(), set.end());
  return set;
}

// What one reference collected within one award.
struct refAgg {
  // bands and modes grow with each contact that gave the reference; the other three grow only with
  // contacts that passed the confirm or validate check.
  smallSet bands, modes, confirmedModes, confirmedBands, validatedBands;
  bool anyConfirmed = false;
  bool anyValidated = false;
};

// One award during one computation: its prepared rules and list, and the
// references found so far in the order first found.
struct awardState {
  PreparedAward award;
  std::unordered_map<std::string, refAgg> aggs;
  std::vector<std::string> order;

  // Adds one contact to one reference. The two flags are handled separately, so a contact can
  // count as validated without being confirmed. A blank band or mode still marks the reference as
  // worked, but adds nothing to the lists.
  void add(const std::string& code, const std::string& band, const std::string& mode, bool conf, bool valid) {
    auto [it, isNew] = aggs.try_emplace(code);
    // The map has no stable order, so the code is also noted here, once, on its first contact.
    if (isNew) order.push_back(code);
    refAgg& a = it->second;
    if (!band.empty()) insert(a.bands, band);
    if (!mode.empty()) insert(a.modes, mode);
    if (conf) {
      a.anyConfirmed = true;
      if (!band.empty()) insert(a.confirmedBands, band);
      if (!mode.empty()) insert(a.confirmedModes, mode);
    }
    if (valid) {
      a.anyValidated = true;
      if (!band.empty()) insert(a.validatedBands, band);
    }
  }
};

// prepare: the award with its list when `lists` holds one for it (an
// empty one included: the award's list is known to hold nothing).
PreparedAward prepare(const Def& def, const std::map<std::string, const std::vector<RefMeta>*>& lists) {
  // Static, so a reference to it stays valid after this function returns.
  static const std::vector<RefMeta> kNone;
  auto it = lists.find(CodeKey(def.Code));
  if (it == lists.end()) return PreparedAward(def, kNone);
  return PreparedAward(def, *it->second, true);
}

// The award's own list comes first. The resolver is asked only when the name is still empty after
// that, which includes a listed reference whose name is blank; it never supplies a group or
// subgroup.
void takeListNames(Ref& row, const awardState& s, const NameResolver& resolver) {
  if (s.award.hasList()) {
    auto it = s.award.list().byCode.find(row.Code);
    if (it != s.award.list().byCode.end()) {
      row.Name = it->second.meta.Name;
      row.Group = it->second.meta.Group;
      row.SubGrp = it->second.meta.SubGrp;
    }
  }
  if (row.Name.empty() && resolver) row.Name = resolver(s.award.def().Field, row.Code);
}

// Turns the collected references into rows and totals, adds rows for listed references not yet
// worked, then sorts them all. An award with a bad pattern still gets a result, with the error
// text set.
Result resultOf(const awardState& s, const NameResolver& resolver) {
  const Def& def = s.award.def();
  Result r{def.Code, def.Name, def.Field, 0, 0, 0, def.Total, {}, {}, {}};
  if (!s.award.patternError().empty()) r.Error = "bad pattern: " + s.award.patternError();
  r.ListEmpty = s.award.listEmpty();
  std::map<std::string, BandCount> perBand;
  for (const auto& code : s.order) {
    const refAgg& a = s.aggs.at(code);
    ++r.Worked;
    // A bool adds 0 or 1, so a reference counts once however many of its contacts were confirmed.
    r.Confirmed += a.anyConfirmed;
    r.Validated += a.anyValidated;
    Ref row{code, {}, {}, {}, true, a.anyConfirmed, a.anyValidated, listOf(a.modes), listOf(a.confirmedModes),
            listOf(a.bands), listOf(a.confirmedBands), listOf(a.validatedBands)};
    takeListNames(row, s, resolver);
    r.Refs.push_back(std::move(row));
    // Counts references per band, not contacts: one worked on 20m and 40m adds one to each band
    // but only one to r.Worked, so the band counts need not sum to the total.
    for (const auto& b : a.bands) ++perBand[b].Worked;
    for (const auto& b : a.confirmedBands) ++perBand[b].Confirmed;
  }
  if (s.award.predefined()) {
    // For a predefined award the size of the list replaces the total given in the definition.
    r.Total = static_cast<std::int64_t>(s.award.list().codes.size());
    for (const auto& code : s.award.list().codes) {
      // at() throws for a missing key, so each entry of codes must also be in byCode.
      if (!s.award.list().byCode.at(code).meta.Valid || s.aggs.contains(code)) continue;
      // The modes are nullopt here, not empty lists: that keeps an unworked reference apart from
      // one worked with no known mode, and comes out as null in the JSON.
      Ref row{code, {}, {}, {}, false, false, false, std::nullopt, std::nullopt, {}, {}, {}};
      takeListNames(row, s, resolver);
      r.Refs.push_back(std::move(row));
    }
  }
  // Worked rows come first, confirmed ones ahead of the rest among them, and codes in natural
  // order within each group.
  std::stable_sort(r.Refs.begin(), r.Refs.end(), [](const Ref& a, const Ref& b) {
    if (a.Worked != b.Worked) return a.Worked;
    if (a.Confirmed != b.Confirmed) return a.Confirmed;
    return natLess(a.Code, b.Code);
  });
  std::vector<std::string> bands;
  for (const auto& [band, count] : perBand) bands.push_back(band);
  for (auto& band : sortedBands(std::move(bands))) {
    BandCount& c = perBand[band];
    r.Bands.push_back({band, c.Worked, c.Confirmed});
  }
  return r;
}

}  // namespace

// Returns one result per definition, in the order of defs. The log is read once, and each contact
// is offered to each award in turn.
std::vector<Result> Compute(const std::vector<Def>& defs, const std::vector<qso::QSO>& qsos, const RefLists& lists,
                            const NameResolver& resolver) {
  std::map<std::string, const std::vector<RefMeta>*> byAward;
  // The map holds pointers into lists, not copies. If two codes give the same key, emplace keeps
  // the first and ignores the later one.
  for (const auto& [code, rows] : lists) byAward.emplace(CodeKey(code), &rows);
  std::vector<awardState> states;
  states.reserve(defs.size());
  for (const auto& def : defs) states.push_back({prepare(def, byAward), {}, {}});

  for (const auto& q : qsos) {
    // Normalised once per contact for all awards, so " 20M" and "20m" count as the same band.
    const std::string band = ToLowerASCII(TrimSpace(q.band));
    const std::string mode = ModeClass(q.mode);
    for (auto& s : states) {
      if (!s.award.patternError().empty() || !inScopeWhy(s.award.def(), q)) continue;
      const auto refs = s.award.candidatesTrace(q, nullptr);
      if (refs.empty()) continue;
      // Checked only after a reference was found, so contacts that give none skip this work. An
      // award without a Confirm setting passes an empty list.
      const bool conf = confirmed(q, s.award.def().Confirm.value_or(std::vector<std::string>{}));
      const bool valid = confirmed(q, s.award.def().Validate);
      // One contact can give several references; each gets the same band, mode and flags.
      for (const auto& code : refs) s.add(code, band, mode, conf, valid);
    }
  }

  std::vector<Result> results;
  results.reserve(states.size());
  for (const auto& s : states) results.push_back(resultOf(s, resolver));
  return results;
}

// ---- JSON ----

namespace {

void putIfSet(nlohmann::ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const BandCount& b) {
  j = nlohmann::ordered_json{{"band", b.Band}, {"worked", b.Worked}, {"confirmed", b.Confirmed}};
}

void to_json(nlohmann::ordered_json& j, const Ref& r) {
  j = nlohmann::ordered_json::object();
  j["ref"] = r.Code;
  putIfSet(j, "name", r.Name);
  putIfSet(j, "group", r.Group);
  putIfSet(j, "subgrp", r.SubGrp);
  j["worked"] = r.Worked;
  j["confirmed"] = r.Confirmed;
  j["validated"] = r.Validated;
  // null means the reference was not worked, while [] means it was worked but no mode was
  // recorded.
  j["modes"] = r.Modes ? nlohmann::ordered_json(*r.Modes) : nlohmann::ordered_json(nullptr);
  j["confirmed_modes"] = r.ConfirmedModes ? nlohmann::ordered_json(*r.ConfirmedModes) : nlohmann::ordered_json(nullptr);
  j["bands"] = nlohmann::ordered_json(r.Bands);
  j["confirmed_bands"] = nlohmann::ordered_json(r.ConfirmedBands);
  j["validated_bands"] = nlohmann::ordered_json(r.ValidatedBands);
}

void to_json(nlohmann::ordered_json& j, const Result& r) {
  j = nlohmann::ordered_json{{"code", r.Code},   {"name", r.Name},           {"field", r.Field},
                             {"worked", r.Worked}, {"confirmed", r.Confirmed}, {"validated", r.Validated},
                             {"total", r.Total}};
  // Set to an array first, so that a result without bands is written as [] and the key is always
  // there.
  j["bands"] = nlohmann::ordered_json::array();
  for (const auto& b : r.Bands) j["bands"].push_back(b);
  j["refs"] = nlohmann::ordered_json::array();
  for (const auto& ref : r.Refs) j["refs"].push_back(ref);
  putIfSet(j, "error", r.Error);
  // Only when it is so: the page tells the operator to fill the list.
  if (r.ListEmpty) j["list_empty"] = true;
}

}  // namespace karvex::award
