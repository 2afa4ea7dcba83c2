// The award tables of the page: the snapshot of the log they are computed
// from, the reference lists and names they need, the table of every award
// or one, its band statistics, the contacts behind a cell, the contacts that
// earn nothing, and the definitions editor's test of an award's rules.
#include <algorithm>
#include <thread>

#include "awards/service/service.h"
#include "awards/engine/qso_values.h"
#include "awards/stats/enrich.h"
#include "awards/stats/names.h"
#include "awards/stats/ref_metas.h"
#include "base/text.h"
#include "base/unicase.h"

namespace karvex::awards {

namespace {

std::unexpected<Error> dbMissing() { return Fail("db not initialized"); }
std::unexpected<Error> unknownAward(std::string_view code) { return Failf("unknown award {}", Quote(code)); }

// findDef: the first definition whose code equals `code` without regard to
// case; with `trim`, both sides trimmed first.
const award::Def* findDef(const std::vector<award::Def>& defs, std::string_view code, bool trim) {
  const std::string want = ToUpperUnicode(trim ? TrimSpace(code) : code);
  for (const auto& d : defs) {
    if (ToUpperUnicode(trim ? TrimSpace(d.Code) : std::string_view(d.Code)) == want) return &d;
  }
  return nullptr;
}

// nameFromStore fills from the reference store the total and the names of the
// results of awards that had no reference list: dynamic awards, and awards
// whose list is not stored. Failures leave the results as they are.
void nameFromStore(const awardref::Repo& store, const award::RefLists& lists, std::vector<award::Result>& results) {
  const auto counts = store.Counts().value_or(std::map<std::string, std::int64_t>{});
  for (auto& r : results) {
    const std::string key = award::CodeKey(r.Code);
    if (lists.contains(key)) continue;
    if (auto it = counts.find(key); it != counts.end() && it->second > 0) r.Total = it->second;

    std::vector<std::string> unnamed;
    for (const auto& row : r.Refs) {
      if (row.Name.empty()) unnamed.push_back(row.Code);
    }
    if (unnamed.empty()) continue;
    auto names = store.NamesFor(r.Code, unnamed);
    if (!names) continue;
    for (auto& row : r.Refs) {
      if (!row.Name.empty()) continue;
      if (auto it = names->find(ToUpperASCII(row.Code)); it != names->end()) row.Name = it->second;
    }
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AwardExplain& e) {
  j = nlohmann::ordered_json{{"qso", e.qso}, {"explanation", e.explanation}};
}

// ---- Snapshot, enrichment, reference lists. -----------------------------------------

namespace {

Result<awardstats::QSOList> snapshotOf(awardstats::Snapshot& snap, const std::shared_ptr<qso::Repo>& repo,
                                       std::shared_ptr<dxcc::Manager> manager, const qso::AwardColumns& columns) {
  if (!repo) return dbMissing();
  return snap.Get(
      *repo, [manager](qso::QSO& q) { awardstats::EnrichForAwards(q, manager.get()); }, columns);
}

}  // namespace

Result<awardstats::QSOList> Service::awardSnapshot() {
  // The country file is taken once for the whole read, not once a contact.
  return snapshotOf(awardSnap, logbook(), deps_.countryFile ? deps_.countryFile() : nullptr,
                    qso::kEveryAwardColumn);
}

Result<awardstats::QSOList> Service::awardSnapshot(const std::vector<award::Def>& defs) {
  return snapshotOf(awardSnap, logbook(), deps_.countryFile ? deps_.countryFile() : nullptr,
                    awardstats::ColumnsFor(defs));
}

void Service::enrichQSOForAwards(qso::QSO& q) {
  auto manager = deps_.countryFile ? deps_.countryFile() : nullptr;
  awardstats::EnrichForAwards(q, manager.get());
}

award::RefLists Service::awardRefMetas(const std::vector<award::Def>& defs) {
  return awardstats::RefMetas(awardRefs().get(), defs);
}

// ---- The award tables. -----------------------------------------------------------------

Result<std::vector<award::Result>> Service::computeAwards(const std::vector<award::Def>& defs, bool wholeRead) {
  if (!logbook()) return dbMissing();
  auto snap = wholeRead ? awardSnapshot() : awardSnapshot(defs);
  if (!snap) return std::unexpected(snap.error());
  const auto lists = awardRefMetas(defs);
  auto results = award::Compute(defs, (*snap)->Range(awardstats::FieldsMatched(defs)), lists,
                                awardstats::ResolveRefName,
                                std::max(1u, std::thread::hardware_concurrency()));
  if (auto refs = awardRefs()) nameFromStore(*refs, lists, results);
  return results;
}

// Every award together reads nearly every field, and the contacts that earn
// nothing are handed out with all of them: a first read for the whole table
// takes them all, once.
Result<std::vector<award::Result>> Service::GetAwards() { return computeAwards(awardDefs(), true); }

Result<award::Result> Service::GetAward(const std::string& code) {
  const auto defs = awardDefs();
  const award::Def* def = findDef(defs, code, false);
  if (def == nullptr) return unknownAward(code);
  auto results = computeAwards({*def}, false);
  if (!results) return std::unexpected(results.error());
  return std::move(results->front());
}

Result<awardstats::StatsResult> Service::GetAwardStats(const std::string& code) {
  if (!logbook()) return dbMissing();
  const auto defs = awardDefs();
  const award::Def* def = findDef(defs, code, false);
  if (def == nullptr) return unknownAward(code);
  const auto lists = awardRefMetas({*def});
  const award::PreparedAward prepared = awardstats::Prepare(lists, *def);
  auto snap = awardSnapshot({*def});
  if (!snap) return std::unexpected(snap.error());
  return awardstats::CountStats(prepared, (*snap)->Range(awardstats::FieldsMatched({*def})),
                                std::max(1u, std::thread::hardware_concurrency()));
}

// ---- Contacts behind the tables. ---------------------------------------------------------

Result<std::vector<AwardExplain>> Service::ExplainAward(const std::string& code, const std::string& callsign) {
  auto repo = logbook();
  if (!repo) return dbMissing();
  const std::string call = ToUpperASCII(TrimSpace(callsign));
  if (call.empty()) return Fail("enter a callsign to test against");
  const auto defs = awardDefs();
  const award::Def* def = findDef(defs, code, true);
  if (def == nullptr) return unknownAward(code);

  qso::ListFilter filter;
  filter.callsign = call;
  filter.limit = 20;
  auto found = repo->List(filter);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return Failf("no QSO with {} in the log", call);

  const auto lists = awardRefMetas({*def});
  const auto& rows = awardstats::ListFor(lists, *def);
  const bool listGiven = lists.contains(award::CodeKey(def->Code));
  std::vector<AwardExplain> out;
  out.reserve(found->size());
  // As stored, not enriched: the test shows what the rules see in the log.
  for (auto& q : *found) {
    auto e = award::Explain(*def, q, rows, listGiven);
    out.push_back({std::move(q), std::move(e)});
  }
  return out;
}

Result<std::vector<qso::QSO>> Service::AwardCellQSOs(const std::string& code, const std::string& ref,
                                                 const std::string& band) {
  auto repo = logbook();
  if (!repo) return dbMissing();
  const auto defs = awardDefs();
  const award::Def* def = findDef(defs, code, false);
  if (def == nullptr) return unknownAward(code);
  const auto lists = awardRefMetas({*def});
  const award::PreparedAward prepared = awardstats::Prepare(lists, *def);

  const std::string wantRef = award::normalizeRef(ref);
  const std::string wantBand = ToLowerASCII(TrimSpace(band));
  std::vector<qso::QSO> out;
  if (wantRef.empty()) return out;
  const auto countryData = deps_.countryFile ? deps_.countryFile() : nullptr;
  auto st = repo->IterateAll([&](const qso::QSO& stored) -> Status {
    // The band as the table counted it: a contact logged with a frequency
    // and no band is worked on its frequency's band, so it is listed in that
    // band's cell too, not only under every band.
    if (!wantBand.empty() &&
        ToLowerASCII(TrimSpace(awardstats::BandForAwards(stored, countryData.get()))) != wantBand) {
      return {};
    }
    qso::QSO q = stored;
    awardstats::EnrichForAwards(q, countryData.get());
    const auto earned = prepared.Match(q);
    if (std::ranges::any_of(earned, [&](const std::string& c) { return ToUpperASCII(c) == wantRef; })) {
      out.push_back(std::move(q));
    }
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<std::vector<qso::QSO>> Service::AwardMissingQSOs(const std::string& code) {
  if (!logbook()) return dbMissing();
  const auto defs = awardDefs();
  const award::Def* def = findDef(defs, code, false);
  if (def == nullptr) return unknownAward(code);
  std::vector<qso::QSO> out;
  // Only awards bound to entities have a scope narrow enough for contacts
  // outside every reference to mean something is missing.
  if (!def->DXCCFilter || def->DXCCFilter->empty()) return out;
  const auto lists = awardRefMetas({*def});
  const award::PreparedAward prepared = awardstats::Prepare(lists, *def);
  auto snap = awardSnapshot();
  if (!snap) return std::unexpected(snap.error());
  const auto contacts = (*snap)->Range();
  contacts.read(0, contacts.size, [&](const qso::QSO& q) {
    if (award::inScopeWhy(*def, q) && prepared.Match(q).empty()) out.push_back(q);
  });
  return out;
}

}  // namespace karvex::awards
