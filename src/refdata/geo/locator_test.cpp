/*
 * Checks the grid and great-circle functions against fixed values, mostly as tables whose failing
 * row is named in the message. Grids go in by centre, by spelling and by length; distances and
 * bearings are tested at poles, on the equator and close to due north.
 */
#include "refdata/geo/locator.h"

#include <cmath>

#include <gtest/gtest.h>

namespace karvex::geo {
namespace {

TEST(GridToLatLon, CentresOfSquaresAndSubsquares) {
  struct Case {
    const char* grid;
    double lat, lon;
  };
  // JN58 traced: J and N give 0 east and 40 north, 5 and 8 add 10 and 8 degrees, and half a square
  // gives 11.0 and 48.5. An incomplete or out-of-range subsquare falls back to that centre.
  const Case cases[] = {
      {"JN58", 48.5, 11.0},
      {"jn58td", 48.145833, 11.625},
      {" JN58TD ", 48.145833, 11.625},
      {"JN58tD", 48.145833, 11.625},
      {"AA00AA", -89.979167, -179.958333},
      {"RR99XX", 89.979167, 179.958333},
      {"JN58T", 48.5, 11.0},
      {"JN58ZZ", 48.5, 11.0},
      {"JN58TD12", 48.145833, 11.625},
  };
  for (const auto& c : cases) {
    auto p = gridToLatLon(c.grid);
    ASSERT_TRUE(p.has_value()) << c.grid;
    EXPECT_NEAR(p->lat, c.lat, 5e-7) << c.grid;
    EXPECT_NEAR(p->lon, c.lon, 5e-7) << c.grid;
  }
  for (const char* bad : {"SN58", "J158", "JN5", "", "   ", "JNA8", "5N58"}) {
    EXPECT_FALSE(gridToLatLon(bad).has_value()) << bad;
  }
}

TEST(GreatCircle, DistanceAndBearing) {
  EXPECT_DOUBLE_EQ(haversineKm(48.1, 11.6, 48.1, 11.6), 0);
  EXPECT_EQ(std::lround(haversineKm(90, 0, -90, 0)), 20015);
  EXPECT_NEAR(initialBearingDeg(0, 0, 0, 10), 90, 1e-9);
  EXPECT_NEAR(initialBearingDeg(0, 0, 0, -10), 270, 1e-9);
  EXPECT_NEAR(initialBearingDeg(0, 0, 10, 0), 0, 1e-9);
  EXPECT_NEAR(initialBearingDeg(10, 0, 0, 0), 180, 1e-9);
  // A longitude just west of zero gives a tiny negative angle, which has to wrap below 360.
  for (double lon : {-179.0, -1e-12, 0.0, 1e-12}) {
    double b = initialBearingDeg(10, 0, 20, lon);
    EXPECT_GE(b, 0);
    EXPECT_LT(b, 360);
  }
}

TEST(RefineGrid, KeepsTheMorePreciseOfTheSameSquare) {
  struct Case {
    const char* current;
    const char* candidate;
    const char* want;
  };
  // JO60 is another square, so it cannot replace JN58, however the two compare in length.
  const Case cases[] = {
      {"JN58", "jn58td", "JN58TD"}, {"JN58TD", "JN58", "JN58TD"}, {"JN58", "JO60", "JN58"},
      {"", "JO60", "JO60"},         {"", "", ""},                 {" jn58 ", "", "JN58"},
  };
  for (const auto& c : cases) EXPECT_EQ(refineGrid(c.current, c.candidate), c.want) << c.current << "|" << c.candidate;
}

}  // namespace
}  // namespace karvex::geo
