/*
 * Reads the page's spot queries from JSON, writes the answers back, and ranks a spot against sets
 * already read from the log, without keeping state or touching the log itself.
 */
#include "livespots/spot_status.h"

#include "base/json_members.h"

namespace karvex::livespots {

void from_json(const nlohmann::json& j, SpotQuery& q) {
  // Start from empty fields, so that nothing of an earlier query stays in a reused q.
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

std::string EntityStatus(const SpotStatusSets& sets, std::int64_t dxcc, const std::string& band,
                         const std::string& mode) {
  auto it = sets.slots.find(dxcc);
  if (it == sets.slots.end()) return "new";
  const qso::EntitySlot& e = it->second;
  if (!e.bands.contains(band)) return "new-band";
  if (mode.empty()) return "worked";
  if (!e.modes.contains(mode)) return "new-mode";
  auto slot = e.slots.find(band);
  // Band and mode can each be worked without ever having met: 20m CW and 40m FT8 in the log make
  // 20m FT8 a new slot.
  if (slot != e.slots.end() && slot->second.contains(mode)) return "worked";
  return "new-slot";
}

}  // namespace karvex::livespots
