// What the own station's callsign and locator say of it, proposed to the
// page's Station Information: country, DXCC entity, zones and position.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace karvex::app {

// StationInfoComputed: the answer of ComputeStationInfo. An empty country and
// zeros mean "not known"; the page takes only what is known.
struct StationInfoComputed {
  std::string country;
  int dxcc = 0;
  int cqz = 0;
  int ituz = 0;
  double lat = 0;
  double lon = 0;

  bool operator==(const StationInfoComputed&) const = default;
};
void to_json(nlohmann::json& j, const StationInfoComputed& s);
void to_json(nlohmann::ordered_json& j, const StationInfoComputed& s);

// computeStationInfo completes `resolved` (what the country file gave for the
// callsign, or the empty record when it gave nothing) with the locator: the
// centre of a valid locator replaces the entity's position. The position is
// rounded to three decimals, halves away from zero, whatever its source.
StationInfoComputed computeStationInfo(StationInfoComputed resolved, std::string_view locator);

}  // namespace karvex::app
