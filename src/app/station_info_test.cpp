/*
 * Checks that a valid locator wins over the entity position, how both are rounded, and the key
 * order of the JSON form.
 */
#include "app/station_info.h"

#include <gtest/gtest.h>

namespace karvex::app {
namespace {

TEST(StationInfo, LocatorCentreReplacesTheEntityPositionRoundedToThreeDecimals) {
  const StationInfoComputed entity{"France", 227, 14, 27, 46.123456, 2.987654};
  struct Case {
    const char* locator;
    StationInfoComputed want;
  };
  // JN18EU starts at 48.8333 north, 2.3333 east; half a subsquare more gives 48.854166 and 2.375,
  // hence 48.854. The square JN18 alone has its centre at 48.5, 3.
  for (const Case& c : {
           Case{"JN18EU", {"France", 227, 14, 27, 48.854, 2.375}},
           Case{" jn18 ", {"France", 227, 14, 27, 48.5, 3}},
           // Not a locator: the entity's own position, rounded the same way.
           Case{"", {"France", 227, 14, 27, 46.123, 2.988}},
           Case{"ZZ99", {"France", 227, 14, 27, 46.123, 2.988}},
           Case{"JN1", {"France", 227, 14, 27, 46.123, 2.988}},
       }) {
    EXPECT_EQ(computeStationInfo(entity, c.locator), c.want) << c.locator;
  }
}

TEST(StationInfo, NothingKnownWithoutCallsignOrLocator) {
  EXPECT_EQ(computeStationInfo({}, "nonsense"), StationInfoComputed{});
  // Southern and western positions round away from zero like the others.
  EXPECT_EQ(computeStationInfo({}, "GF15VC").lat, -34.896);
  EXPECT_EQ(computeStationInfo({}, "GF15VC").lon, -56.208);
}

TEST(StationInfo, PageFormKeepsTheRecordOrder) {
  // ordered_json is needed for this comparison, since plain json would sort the keys and put cqz
  // before dxcc.
  nlohmann::ordered_json j = StationInfoComputed{"", 0, 0, 0, 48.5, 3};
  EXPECT_EQ(j.dump(), R"({"country":"","dxcc":0,"cqz":0,"ituz":0,"lat":48.5,"lon":3.0})");
}

}  // namespace
}  // namespace karvex::app
