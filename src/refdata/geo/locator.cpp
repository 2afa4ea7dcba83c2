/*
 * Turns locator text into coordinates and measures distance and bearing between coordinates on a
 * sphere; the functions keep no state, and text is trimmed and upper-cased before it is compared.
 */
#include "refdata/geo/locator.h"

#include <cmath>
#include <numbers>

#include "base/text.h"

namespace karvex::geo {
namespace {

constexpr double kEarthRadiusKm = 6371;

double Rad(double deg) { return deg * std::numbers::pi / 180; }

bool InRange(char c, char lo, char hi) { return c >= lo && c <= hi; }

}  // namespace

std::optional<LatLon> gridToLatLon(std::string_view grid) {
  std::string g = ToUpperASCII(TrimSpace(grid));
  if (g.size() < 4) return std::nullopt;
  if (!InRange(g[0], 'A', 'R') || !InRange(g[1], 'A', 'R') || !InRange(g[2], '0', '9') || !InRange(g[3], '0', '9')) {
    return std::nullopt;
  }
  // South-west corner of the square.
  double lat = (g[1] - 'A') * 10.0 - 90 + (g[3] - '0');
  // Letters step 20 degrees of longitude and 10 of latitude, digits 2 and 1. "JN58TD" has its
  // corner at 48, 10; T (19) and D (3) plus half a subsquare give about 48.146, 11.625.
  double lon = (g[0] - 'A') * 20.0 - 180 + (g[2] - '0') * 2.0;
  if (g.size() >= 6 && InRange(g[4], 'A', 'X') && InRange(g[5], 'A', 'X')) {
    return LatLon{lat + (g[5] - 'A') / 24.0 + 1.0 / 48, lon + (g[4] - 'A') / 12.0 + 1.0 / 24};
  }
  // Half of a square that is 1 degree high and 2 wide.
  return LatLon{lat + 0.5, lon + 1};
}

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  double p1 = Rad(lat1), p2 = Rad(lat2);
  double dp = Rad(lat2 - lat1), dl = Rad(lon2 - lon1);
  double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * kEarthRadiusKm * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

double initialBearingDeg(double lat1, double lon1, double lat2, double lon2) {
  double p1 = Rad(lat1), p2 = Rad(lat2), dl = Rad(lon2 - lon1);
  double theta = std::atan2(std::sin(dl) * std::cos(p2), std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
  double deg = theta * 180 / std::numbers::pi;
  // atan2 yields -180 to 180, so due west arrives as -90 and becomes 270.
  if (deg < 0) deg += 360;
  // A tiny negative angle plus 360 can round to exactly 360.
  return deg >= 360 ? 0 : deg;
}

std::string refineGrid(std::string_view current, std::string_view candidate) {
  std::string cur = ToUpperASCII(TrimSpace(current));
  std::string cand = ToUpperASCII(TrimSpace(candidate));
  if (cur.empty()) return cand;
  // "JN58" gives way to "JN58TD" but not to "JN59AA" or an equal "JN58".
  if (cur.size() < cand.size() && cand.starts_with(cur)) return cand;
  return cur;
}

}  // namespace karvex::geo
