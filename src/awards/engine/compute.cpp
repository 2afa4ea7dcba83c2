// Compute: every award over the whole log, summed into one Result each.
#include <algorithm>
#include <exception>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "awards/engine/engine.h"
#include "awards/engine/qso_values.h"
#include "base/text.h"

namespace karvex::award {

namespace {

// A set of a handful of short texts (bands, mode classes): a plain vector
// searched in place is cheaper than a tree for what one reference collects,
// and it is sorted once when the result is built.
using smallSet = std::vector<std::string>;

void insert(smallSet& set, const std::string& s) {
  if (std::find(set.begin(), set.end(), s) == set.end()) set.push_back(s);
}

std::vector<std::string> listOf(smallSet set) {
  std::sort(set.begin(), set.end());
  return set;
}

// What one reference collected within one award.
struct refAgg {
  smallSet bands, modes, confirmedModes, confirmedBands, validatedBands;
  bool anyConfirmed = false;
  bool anyValidated = false;
};

// What one award collected over the contacts counted so far: the
// references found, in the order first found.
struct tally {
  std::unordered_map<std::string, refAgg> aggs;
  std::vector<std::string> order;

  void add(const std::string& code, const std::string& band, const std::string& mode, bool conf, bool valid) {
    auto [it, isNew] = aggs.try_emplace(code);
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

  // absorb adds what a later piece of the log collected: references it
  // found first come after those found here, as one pass would have them.
  void absorb(tally&& later) {
    for (auto& code : later.order) {
      refAgg& from = later.aggs.at(code);
      auto [it, isNew] = aggs.try_emplace(code);
      if (isNew) {
        it->second = std::move(from);
        order.push_back(std::move(code));
        continue;
      }
      refAgg& a = it->second;
      for (const auto& b : from.bands) insert(a.bands, b);
      for (const auto& m : from.modes) insert(a.modes, m);
      for (const auto& m : from.confirmedModes) insert(a.confirmedModes, m);
      for (const auto& b : from.confirmedBands) insert(a.confirmedBands, b);
      for (const auto& b : from.validatedBands) insert(a.validatedBands, b);
      a.anyConfirmed = a.anyConfirmed || from.anyConfirmed;
      a.anyValidated = a.anyValidated || from.anyValidated;
    }
  }
};

// One award during one computation: its prepared rules and list, and what
// the whole log earned.
struct awardState {
  PreparedAward award;
  tally found;
};

// prepare: the award with its list when `lists` holds one for it (an
// empty one included: the award's list is known to hold nothing).
PreparedAward prepare(const Def& def, const std::map<std::string, const std::vector<RefMeta>*>& lists) {
  static const std::vector<RefMeta> kNone;
  auto it = lists.find(CodeKey(def.Code));
  if (it == lists.end()) return PreparedAward(def, kNone);
  return PreparedAward(def, *it->second, true);
}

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

Result resultOf(const awardState& s, const NameResolver& resolver) {
  const Def& def = s.award.def();
  Result r{def.Code, def.Name, def.Field, 0, 0, 0, def.Total, {}, {}, {}};
  if (!s.award.patternError().empty()) r.Error = "bad pattern: " + s.award.patternError();
  r.ListEmpty = s.award.listEmpty();
  std::map<std::string, BandCount> perBand;
  for (const auto& code : s.found.order) {
    const refAgg& a = s.found.aggs.at(code);
    ++r.Worked;
    r.Confirmed += a.anyConfirmed;
    r.Validated += a.anyValidated;
    Ref row{code, {}, {}, {}, true, a.anyConfirmed, a.anyValidated, listOf(a.modes), listOf(a.confirmedModes),
            listOf(a.bands), listOf(a.confirmedBands), listOf(a.validatedBands)};
    takeListNames(row, s, resolver);
    r.Refs.push_back(std::move(row));
    for (const auto& b : a.bands) ++perBand[b].Worked;
    for (const auto& b : a.confirmedBands) ++perBand[b].Confirmed;
  }
  if (s.award.predefined()) {
    r.Total = static_cast<std::int64_t>(s.award.list().codes.size());
    for (const auto& code : s.award.list().codes) {
      if (!s.award.list().byCode.at(code).meta.Valid || s.found.aggs.contains(code)) continue;
      Ref row{code, {}, {}, {}, false, false, false, std::nullopt, std::nullopt, {}, {}, {}};
      takeListNames(row, s, resolver);
      r.Refs.push_back(std::move(row));
    }
  }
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

// The smallest piece of the log worth a thread of its own.
constexpr std::size_t kMinPiece = 20'000;

void RunInPieces(std::size_t size, unsigned threads, const std::function<void(std::size_t pieces)>& start,
                 const std::function<void(std::size_t piece, std::size_t begin, std::size_t end)>& count) {
  const std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(std::max(threads, 1u), size / kMinPiece));
  start(pieces);
  std::vector<std::exception_ptr> failed(pieces);
  auto run = [&](std::size_t p) {
    try {
      count(p, size * p / pieces, size * (p + 1) / pieces);
    } catch (...) {
      failed[p] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(pieces);
    for (std::size_t p = 1; p < pieces; ++p) {
      try {
        workers.emplace_back(run, p);
      } catch (const std::system_error&) {
        run(p);  // no thread to be had: counted here instead
      }
    }
    run(0);
  }
  for (const auto& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

namespace {

// countPiece matches the contacts [begin, end) against every award.
std::vector<tally> countPiece(const std::vector<awardState>& states, const QSORange& qsos, std::size_t begin,
                              std::size_t end) {
  std::vector<tally> out(states.size());
  std::vector<std::vector<std::string>> confirmSources;
  confirmSources.reserve(states.size());
  for (const auto& s : states) confirmSources.push_back(s.award.def().Confirm.value_or(std::vector<std::string>{}));
  qsos.read(begin, end, [&](const qso::QSO& q) {
    const std::string band = ToLowerASCII(TrimSpace(q.band));
    const std::string mode = ModeClass(q.mode);
    for (std::size_t i = 0; i < states.size(); ++i) {
      const PreparedAward& award = states[i].award;
      if (!award.patternError().empty() || !inScopeWhy(award.def(), q)) continue;
      const auto refs = award.candidatesTrace(q, nullptr);
      if (refs.empty()) continue;
      const bool conf = confirmed(q, confirmSources[i]);
      const bool valid = confirmed(q, award.def().Validate);
      for (const auto& code : refs) out[i].add(code, band, mode, conf, valid);
    }
  });
  return out;
}

// countAll counts the log in pieces and sums them in the log's order.
void countAll(std::vector<awardState>& states, const QSORange& qsos, unsigned threads) {
  std::vector<std::vector<tally>> counted;
  RunInPieces(qsos.size, threads, [&](std::size_t pieces) { counted.resize(pieces); },
              [&](std::size_t piece, std::size_t begin, std::size_t end) {
                counted[piece] = countPiece(states, qsos, begin, end);
              });
  for (auto& piece : counted) {
    for (std::size_t i = 0; i < states.size(); ++i) states[i].found.absorb(std::move(piece[i]));
  }
}

}  // namespace

QSORange RangeOf(const std::vector<qso::QSO>& qsos) {
  return {qsos.size(), [&qsos](std::size_t begin, std::size_t end, const QSOVisit& visit) {
            for (std::size_t i = begin; i < end; ++i) visit(qsos[i]);
          }};
}

std::vector<Result> Compute(const std::vector<Def>& defs, const QSORange& qsos, const RefLists& lists,
                            const NameResolver& resolver, unsigned threads) {
  std::map<std::string, const std::vector<RefMeta>*> byAward;
  for (const auto& [code, rows] : lists) byAward.emplace(CodeKey(code), &rows);
  std::vector<awardState> states;
  states.reserve(defs.size());
  for (const auto& def : defs) states.push_back({prepare(def, byAward), {}});

  countAll(states, qsos, threads);

  std::vector<Result> results;
  results.reserve(states.size());
  for (const auto& s : states) results.push_back(resultOf(s, resolver));
  return results;
}

std::vector<Result> Compute(const std::vector<Def>& defs, const std::vector<qso::QSO>& qsos, const RefLists& lists,
                            const NameResolver& resolver) {
  return Compute(defs, RangeOf(qsos), lists, resolver, 1);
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
  j["bands"] = nlohmann::ordered_json::array();
  for (const auto& b : r.Bands) j["bands"].push_back(b);
  j["refs"] = nlohmann::ordered_json::array();
  for (const auto& ref : r.Refs) j["refs"].push_back(ref);
  putIfSet(j, "error", r.Error);
  // Only when it is so: the page tells the operator to fill the list.
  if (r.ListEmpty) j["list_empty"] = true;
}

}  // namespace karvex::award
