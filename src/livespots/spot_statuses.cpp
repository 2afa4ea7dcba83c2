// The worked status of cluster spots. The page asks for every batch of new
// spots (every 50 ms while a node is busy), and each answer needs four sets
// read from the whole log; they are read once and kept until the log changes.
// The log's change mark moves with an insert, a delete or an edit, made here
// or by another station on a shared logbook; this program's own edits also
// drop them at once through dropSpotStatusSets.
#include "livespots/service.h"

#include <fmt/format.h>

#include "award/county_key.h"
#include "base/text.h"
#include "dxcc/entities.h"
#include "qso/modes.h"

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

std::shared_ptr<const SpotStatusSets> Service::spotStatusSets() {
  auto repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo) return nullptr;
  auto mark = repo->ChangeMark();
  if (!mark) return nullptr;
  bool grouped = false;
  if (auto store = deps_.settings ? deps_.settings() : nullptr) {
    grouped = store->Get(kGroupDigitalKey).value_or("") == "1";
  }
  auto countries = deps_.countries ? deps_.countries() : nullptr;
  // The entity of a contact without a number or a known country name comes
  // from the country file, so the loaded file is part of what the sets hold.
  const std::string key = fmt::format("{}|{}|{}|{}", static_cast<const void*>(repo.get()), *mark, grouped,
                                      static_cast<const void*>(countries.get()));
  {
    std::lock_guard lock(spotSetsMu_);
    if (spotSets_ && spotSets_->key == key) return spotSets_;
  }

  auto sets = std::make_shared<SpotStatusSets>();
  sets->key = key;
  sets->grouped = grouped;
  qso::EntityResolver resolve = [countries](std::string_view call, std::int64_t dxcc,
                                            std::string_view country) -> std::int64_t {
    if (dxcc > 0) return dxcc;
    if (int n = dxcc::EntityDXCC(country); n > 0) return n;
    if (countries) {
      if (auto m = countries->Lookup(call); m && m->Entity) return dxcc::EntityDXCC(m->Entity->Name);
    }
    return 0;
  };
  qso::ModeGrouping group;
  if (grouped) group = [](std::string_view mode) { return qso::GroupDigitalMode(mode); };
  auto slots = repo->EntitySlotMap(resolve, group);
  if (!slots) {
    log(fmt::format("cluster: spot statuses: {}", slots.error().text));
    return nullptr;
  }
  sets->slots = std::move(*slots);
  // Each of the other three only adds flags: one that fails counts as empty.
  if (auto calls = repo->WorkedCallsigns()) sets->calls = std::move(*calls);
  if (auto counties = repo->WorkedCountyKeys(award::USCountyKey)) sets->counties = std::move(*counties);
  if (auto parks = repo->WorkedPOTARefs()) sets->parks = std::move(*parks);

  std::lock_guard lock(spotSetsMu_);
  spotSets_ = sets;
  return sets;
}

std::vector<SpotStatus> Service::ClusterSpotStatuses(const std::vector<SpotQuery>& queries) {
  std::vector<SpotStatus> out(queries.size());
  auto sets = spotStatusSets();
  if (!sets) return out;
  auto countries = deps_.countries ? deps_.countries() : nullptr;
  auto counties = deps_.counties ? deps_.counties() : nullptr;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const SpotQuery& q = queries[i];
    SpotStatus& s = out[i];
    s.Call = q.Call;
    s.Band = ToLowerASCII(q.Band);
    s.Mode = ToUpperASCII(q.Mode);
    s.WorkedCall = sets->calls.contains(ToUpperASCII(q.Call));
    std::string park = ToUpperASCII(noSpaces(q.POTARef));
    s.NewPOTA = !park.empty() && !sets->parks.contains(park);
    if (counties) {
      if (auto loc = counties->Resolve(q.Call)) {
        std::string county = award::USCountyKey(loc->State, loc->County);
        s.NewCounty = !county.empty() && !sets->counties.contains(county);
      }
    }
    if (!countries) continue;
    auto m = countries->Lookup(q.Call);
    if (!m || !m->Entity) continue;
    s.Country = m->Entity->Name;
    s.Continent = m->Continent;
    const std::int64_t n = dxcc::EntityDXCC(m->Entity->Name);
    if (n == 0) continue;
    std::string mode = s.Mode.empty() || !sets->grouped ? s.Mode : qso::GroupDigitalMode(s.Mode);
    s.Status = EntityStatus(*sets, n, s.Band, mode);
  }
  return out;
}

}  // namespace karvex::livespots
