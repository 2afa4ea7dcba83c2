/*
 * Overlays a locator's centre on a country record's position, rounds both coordinates to three
 * decimals, and writes the record as JSON.
 */
#include "app/station_info.h"

#include <cmath>

#include "geo/locator.h"

namespace karvex::app {

namespace {

// One body serves both JSON types: ordered_json keeps the keys in the order written here, while
// json sorts them.
template <class J>
void stationInfoJSON(J& j, const StationInfoComputed& s) {
  j = J{{"country", s.country}, {"dxcc", s.dxcc}, {"cqz", s.cqz}, {"ituz", s.ituz}, {"lat", s.lat}, {"lon", s.lon}};
}

// std::round takes halves away from zero.
double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

}  // namespace

void to_json(nlohmann::json& j, const StationInfoComputed& s) { stationInfoJSON(j, s); }
void to_json(nlohmann::ordered_json& j, const StationInfoComputed& s) { stationInfoJSON(j, s); }

StationInfoComputed computeStationInfo(StationInfoComputed resolved, std::string_view locator) {
  if (auto pos = geo::gridToLatLon(locator)) {
    resolved.lat = pos->lat;
    resolved.lon = pos->lon;
  }
  resolved.lat = round3(resolved.lat);
  resolved.lon = round3(resolved.lon);
  return resolved;
}

}  // namespace karvex::app
