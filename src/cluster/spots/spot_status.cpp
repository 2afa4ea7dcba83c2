/*
 * Turns contacts into counted set members and decides a spot's status from those counts, with the
 * JSON forms of question and answer beside them. Count changes the sets through bump and eachPark;
 * EntityStatus only reads them. A contact has to be counted out with the same facts and the same
 * SpotFacts it was counted in with, or its old members stay behind. Neither function takes a lock,
 * so the caller guards sets that are shared.
 */
#include "cluster/spots/spot_status.h"

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::livespots {

void from_json(const nlohmann::json& j, SpotQuery& q) {
  q = SpotQuery{};
  ReadMember(j, "call", q.Call);
  ReadMember(j, "band", q.Band);
  ReadMember(j, "mode", q.Mode);
  ReadMember(j, "pota_ref", q.POTARef);
}

void to_json(nlohmann::ordered_json& j, const SpotStatus& s) {
  j = nlohmann::ordered_json::object();
  j["call"] = s.Call;
  j["band"] = s.Band;
  j["mode"] = s.Mode;
  if (!s.Country.empty()) j["country"] = s.Country;
  if (!s.Continent.empty()) j["continent"] = s.Continent;
  j["status"] = s.Status;
  j["worked_call"] = s.WorkedCall;
  j["new_county"] = s.NewCounty;
  j["new_pota"] = s.NewPOTA;
}

namespace {

// bump moves a member's count; a member whose count reaches 0 goes.
void bump(Counts& counts, const std::string& member, int by) {
  // Only the sign of by matters; the step is one.
  if (by > 0) {
    ++counts[member];
    return;
  }
  auto it = counts.find(member);
  if (it != counts.end() && --it->second <= 0) counts.erase(it);
}

// The parks of a contact: one may hold several (a two-fer), "K-1234, K-5678".
template <class F>
void eachPark(std::string_view text, F&& each) {
  while (true) {
    auto comma = text.find(',');
    auto piece = TrimSpace(text.substr(0, comma));
    if (!piece.empty()) each(ToUpperASCII(piece));
    // The last piece must leave here: npos + 1 wraps to 0, so the step below would remove nothing
    // and loop for ever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

bool inUSCounties(std::int64_t dxcc) { return dxcc == 291 || dxcc == 110 || dxcc == 6; }

}  // namespace

void Count(SpotStatusSets& sets, const SpotFacts& how, const qso::WorkedFacts& c, int by) {
  if (!c.upper_callsign.empty()) bump(sets.calls, c.upper_callsign, by);
  if (!c.pota_ref.empty()) eachPark(c.pota_ref, [&](const std::string& park) { bump(sets.parks, park, by); });
  if (how.county && inUSCounties(c.dxcc) && !c.cnty.empty()) {
    if (std::string key = how.county(c.state, c.cnty); !key.empty()) bump(sets.counties, key, by);
  }
  // Call, parks and county are counted by now; only the entity part needs both band and mode.
  if (c.band.empty() || c.mode.empty()) return;
  const std::int64_t entity = how.resolve ? how.resolve(c.callsign, c.dxcc, c.country) : c.dxcc;
  if (entity == 0) return;
  const std::string mode = how.group ? how.group(c.mode) : c.mode;
  auto it = sets.slots.find(entity);
  if (it == sets.slots.end()) {
    if (by < 0) return;
    it = sets.slots.try_emplace(entity).first;
  }
  EntityCounts& e = it->second;
  bump(e.bands, c.band, by);
  bump(e.modes, mode, by);
  auto on_band = e.slots.find(c.band);
  if (on_band == e.slots.end()) {
    if (by < 0) return;
    on_band = e.slots.try_emplace(c.band).first;
  }
  bump(on_band->second, mode, by);
  if (on_band->second.empty()) e.slots.erase(on_band);
  // An entity without bands must be absent, or EntityStatus would say new-band where new is due.
  if (e.bands.empty()) sets.slots.erase(it);
}

std::string EntityStatus(const SpotStatusSets& sets, std::int64_t dxcc, const std::string& band,
                         const std::string& mode) {
  auto it = sets.slots.find(dxcc);
  if (it == sets.slots.end()) return "new";
  const EntityCounts& e = it->second;
  if (!e.bands.contains(band)) return "new-band";
  if (mode.empty()) return "worked";
  if (!e.modes.contains(mode)) return "new-mode";
  auto slot = e.slots.find(band);
  // Band and mode can both be known but not together: after 20m CW and 40m SSB, 20m SSB is
  // new-slot.
  if (slot != e.slots.end() && slot->second.contains(mode)) return "worked";
  return "new-slot";
}

}  // namespace karvex::livespots
