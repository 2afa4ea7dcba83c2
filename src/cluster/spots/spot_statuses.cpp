// The worked status of cluster spots. The page asks for every batch of new
// spots (every 50 ms while a node is busy), and each answer needs four sets
// read from the whole log; they are read once and kept. On a SQLite logbook
// the contacts this program logs, edits or deletes are then counted in and
// out of the kept sets in place, and any other change (another program's,
// a bulk edit) has them read again. On a shared MySQL logbook the log's
// change mark tells, and any change has them read again; this program's own
// edits also drop them at once through dropSpotStatusSets.
#include "cluster/spots/service.h"

#include <fmt/format.h>

#include "awards/engine/county_key.h"
#include "base/text.h"
#include "refdata/dxcc/entities.h"
#include "logbook/qso/modes.h"

namespace karvex::livespots {

namespace {

constexpr std::string_view kGroupDigitalKey = "ui.karvex.groupDigitalSlots";

std::string noSpaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!IsSpaceASCII(c)) out.push_back(c);
  }
  return out;
}

}  // namespace

void Service::dropSpotStatusSets() {
  std::lock_guard lock(spotSetsMu_);
  spotSets_.reset();
}

std::uint64_t Service::SpotSetReads() const { return spotSetReads_.load(); }

// catchUp brings kept sets to the log as it is now: on SQLite by counting in
// and out the contacts the store changed since, on MySQL by the change mark
// (read by the caller). False when they must be read again.
bool Service::catchUp(SpotStatusSets& sets, const qso::Repo& repo, const SpotFacts& how,
                      const std::optional<std::string>& mark) {
  if (!sets.generation) return mark && *mark == sets.mark;
  auto changes = repo.WorkedChangesSince(*sets.generation);
  if (!changes) return false;
  for (const auto& step : changes->steps) {
    if (step.removed) Count(sets, how, *step.removed, -1);
    if (step.added) Count(sets, how, *step.added, +1);
  }
  sets.generation = changes->generation;
  return true;
}

// readSpotSets reads the sets from the whole log. On SQLite they are kept
// under the generation read before the walk, and only when no write came in
// while it ran (the walk may or may not have seen it).
std::shared_ptr<SpotStatusSets> Service::readSpotSets(const qso::Repo& repo, const SpotFacts& how,
                                                      const std::string& key, bool grouped) {
  auto sets = std::make_shared<SpotStatusSets>();
  sets->key = key;
  sets->grouped = grouped;
  sets->generation = repo.WorkedGeneration();
  if (!sets->generation) {
    auto mark = repo.ChangeMark();
    if (!mark) {
      log(fmt::format("cluster: spot statuses: {}", mark.error().text));
      return nullptr;
    }
    sets->mark = std::move(*mark);
  }
  spotSetReads_.fetch_add(1);
  auto walked = repo.VisitWorkedFacts([&](const qso::WorkedFacts& contact) -> Status {
    Count(*sets, how, contact, +1);
    return {};
  });
  if (!walked) {
    log(fmt::format("cluster: spot statuses: {}", walked.error().text));
    return nullptr;
  }
  if (sets->generation && repo.WorkedGeneration() != sets->generation) sets->key.clear();  // this answer only
  return sets;
}

std::shared_ptr<const SpotStatusSets> Service::spotStatusSets() {
  auto repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo) return nullptr;
  bool grouped = false;
  if (auto store = deps_.settings ? deps_.settings() : nullptr) {
    grouped = store->Get(kGroupDigitalKey).value_or("") == "1";
  }
  auto countries = deps_.countries ? deps_.countries() : nullptr;
  // The entity of a contact without a number or a known country name comes
  // from the country file, so the loaded file is part of what the sets hold.
  const std::string key = fmt::format("{}|{}|{}", static_cast<const void*>(repo.get()), grouped,
                                      static_cast<const void*>(countries.get()));
  SpotFacts how;
  how.resolve = [countries](std::string_view call, std::int64_t dxcc, std::string_view country) -> std::int64_t {
    if (dxcc > 0) return dxcc;
    if (int n = dxcc::EntityDXCC(country); n > 0) return n;
    if (countries) {
      if (auto m = countries->Lookup(call); m && m->Entity) return dxcc::EntityDXCC(m->Entity->Name);
    }
    return 0;
  };
  if (grouped) how.group = [](std::string_view mode) { return qso::GroupDigitalMode(mode); };
  how.county = award::USCountyKey;

  // A shared logbook's change mark is a read of the whole table: never
  // under the lock.
  std::optional<std::string> mark;
  std::unique_lock lock(spotSetsMu_);
  bool kept = spotSets_ && spotSets_->key == key;
  if (kept && !spotSets_->generation) {
    lock.unlock();
    if (auto read = repo->ChangeMark()) mark = std::move(*read);
    lock.lock();
    kept = spotSets_ && spotSets_->key == key;
  }
  if (kept && catchUp(*spotSets_, *repo, how, mark)) return spotSets_;
  lock.unlock();

  auto sets = readSpotSets(*repo, how, key, grouped);
  if (!sets) return nullptr;
  lock.lock();
  spotSets_ = sets;
  return sets;
}

std::vector<SpotStatus> Service::ClusterSpotStatuses(const std::vector<SpotQuery>& queries) {
  std::vector<SpotStatus> out(queries.size());
  // What each spot asks is looked up first: the county table may make a
  // look-up wait, and the kept sets must not wait with it.
  struct Asked {
    std::string call;
    std::string park;
    std::optional<std::string> county;
    std::int64_t entity = 0;
  };
  std::vector<Asked> asked(queries.size());
  auto countries = deps_.countries ? deps_.countries() : nullptr;
  auto counties = deps_.counties ? deps_.counties() : nullptr;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const SpotQuery& q = queries[i];
    SpotStatus& s = out[i];
    Asked& a = asked[i];
    s.Call = q.Call;
    s.Band = ToLowerASCII(q.Band);
    s.Mode = ToUpperASCII(q.Mode);
    a.call = ToUpperASCII(q.Call);
    a.park = ToUpperASCII(noSpaces(q.POTARef));
    if (counties) {
      if (auto loc = counties->Resolve(q.Call)) a.county = award::USCountyKey(loc->State, loc->County);
    }
    if (!countries) continue;
    auto m = countries->Lookup(q.Call);
    if (!m || !m->Entity) continue;
    s.Country = m->Entity->Name;
    s.Continent = m->Continent;
    a.entity = dxcc::EntityDXCC(m->Entity->Name);
  }

  auto sets = spotStatusSets();
  if (!sets) return std::vector<SpotStatus>(queries.size());
  std::lock_guard lock(spotSetsMu_);  // the sets change in place
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SpotStatus& s = out[i];
    const Asked& a = asked[i];
    s.WorkedCall = sets->calls.contains(a.call);
    s.NewPOTA = !a.park.empty() && !sets->parks.contains(a.park);
    s.NewCounty = a.county && !a.county->empty() && !sets->counties.contains(*a.county);
    if (a.entity == 0) continue;
    std::string mode = s.Mode.empty() || !sets->grouped ? s.Mode : qso::GroupDigitalMode(s.Mode);
    s.Status = EntityStatus(*sets, a.entity, s.Band, mode);
  }
  return out;
}

}  // namespace karvex::livespots
