// The worked status of cluster spots as the page asks for it: whether a
// spot's entity, band, mode, callsign, county or park is new in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "logbook/qso/changes.h"
#include "logbook/qso/sets.h"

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

// SpotStatusSets: what the log says, as counts of the contacts behind each
// member, so that a contact can be counted in or out in place when it is
// logged, edited or deleted. A member is worked while its count is above 0.
// `key` names the logbook, the mode grouping and the reference data the sets
// were read with; `mark` the log's state they hold (see spot_statuses.cpp).
using Counts = std::unordered_map<std::string, std::int64_t>;
struct EntityCounts {
  Counts bands;                           // lower case
  Counts modes;                           // upper case, or as grouped
  std::unordered_map<std::string, Counts> slots;  // modes per band
};
struct SpotStatusSets {
  std::string key;
  std::string mark;
  std::optional<std::uint64_t> generation;  // SQLite: the handle's generation the sets hold
  bool grouped = false;  // every digital mode counted as "DIG"
  std::unordered_map<std::int64_t, EntityCounts> slots;
  Counts calls;
  Counts counties;
  Counts parks;
};

// SpotFacts turns a contact's facts into members of the sets: the resolver
// names its entity (0: none), `group` replaces its mode when grouping is on,
// `county` makes the key of a US county.
struct SpotFacts {
  qso::EntityResolver resolve;
  qso::ModeGrouping group;
  qso::CountyKeyFunc county;
};
// Count adds (by +1) or takes out (by -1) one contact's members.
void Count(SpotStatusSets& sets, const SpotFacts& how, const qso::WorkedFacts& contact, int by);

// EntityStatus decides the status of a spot of entity `dxcc` on `band`
// (lower case) in `mode` (upper case, already grouped when grouping is on),
// in the order: new, new-band, worked (no mode), new-mode, worked, new-slot.
std::string EntityStatus(const SpotStatusSets& sets, std::int64_t dxcc, const std::string& band,
                         const std::string& mode);

}  // namespace karvex::livespots
