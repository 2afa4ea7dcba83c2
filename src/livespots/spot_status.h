// The worked status of cluster spots as the page asks for it: whether a
// spot's entity, band, mode, callsign, county or park is new in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "qso/sets.h"

namespace karvex::livespots {

// SpotQuery is one spot the page asks about.
struct SpotQuery {
  std::string Call;
  std::string Band;
  std::string Mode;
  std::string POTARef;
};
void from_json(const nlohmann::json& j, SpotQuery& q);

// SpotStatus answers one query; Status is "new", "new-band", "new-mode",
// "new-slot", "worked" or empty when the call names no entity.
struct SpotStatus {
  std::string Call;
  std::string Band;
  std::string Mode;
  std::string Country;
  std::string Continent;
  std::string Status;
  bool WorkedCall = false;
  bool NewCounty = false;
  bool NewPOTA = false;

  bool operator==(const SpotStatus&) const = default;
};
// "country" and "continent" left out when empty; the rest always written.
void to_json(nlohmann::ordered_json& j, const SpotStatus& s);

// SpotStatusSets: what the log says, read once per change of the log. `key`
// names the log's change mark, the mode grouping and the reference data it was read
// with.
struct SpotStatusSets {
  std::string key;
  bool grouped = false;  // every digital mode counted as "DIG"
  std::unordered_map<std::int64_t, qso::EntitySlot> slots;
  std::unordered_set<std::string> calls;
  std::unordered_set<std::string> counties;
  std::unordered_set<std::string> parks;
};

// EntityStatus decides the status of a spot of entity `dxcc` on `band`
// (lower case) in `mode` (upper case, already grouped when grouping is on),
// in the order: new, new-band, worked (no mode), new-mode, worked, new-slot.
std::string EntityStatus(const SpotStatusSets& sets, std::int64_t dxcc, const std::string& band,
                         const std::string& mode);

}  // namespace karvex::livespots
