// Maidenhead locators and great-circle measures: the position of a locator,
// distance and initial bearing between two positions, and the choice of the
// more precise of two locators. Pure functions, safe on any thread.
// Positions are degrees, latitude north positive, longitude east positive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace karvex::geo {

struct LatLon {
  double lat = 0;
  double lon = 0;
};

// gridToLatLon gives the centre of a locator's subsquare (6 characters) or
// square (4 or 5, or a subsquare pair outside A-X); characters beyond the
// sixth are ignored. nullopt for a text that is not a locator.
std::optional<LatLon> gridToLatLon(std::string_view grid);

// haversineKm: great-circle distance on a sphere of radius 6371 km.
double haversineKm(double lat1, double lon1, double lat2, double lon2);

// initialBearingDeg: the bearing from the first point towards the second,
// in [0, 360).
double initialBearingDeg(double lat1, double lon1, double lat2, double lon2);

// refineGrid keeps `current` unless it is empty or `candidate` is a longer
// locator of the same square; both are trimmed and upper-cased.
std::string refineGrid(std::string_view current, std::string_view candidate);

}  // namespace karvex::geo
