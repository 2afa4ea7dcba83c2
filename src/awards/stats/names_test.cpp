// The band of a frequency and the names the program gives references itself.
#include <gtest/gtest.h>

#include "awards/stats/bands.h"
#include "awards/stats/names.h"

namespace karvex::awardstats {
namespace {

// The 20m row is tried at both ends and one hertz beyond each, so a bound turned from inclusive to
// exclusive fails here. 10368000000 does not fit in 32 bits, so a narrowed frequency would show
// too.
TEST(BandOfFrequency, FirstEnclosingRowWithBothEndsIncluded) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {14074000, "20m"},      {14000000, "20m"},      {14350000, "20m"}, {14350001, ""},
      {13999999, ""},         {135700, "2190m"},      {137800, "2190m"}, {5357000, "60m"},
      {915000000, ""},  // no 33cm row
      {1296000000, "23cm"},   {10368000000, "3cm"},   {250000000000, "1mm"},
      {250000000001, ""},     {0, ""},                {-14074000, ""},
  };
  for (const auto& [hz, band] : cases) EXPECT_EQ(BandOfFrequency(hz), band) << hz;
}

TEST(ResolveRefName, ContinentsAndEntitiesByTheFieldAsSpelled) {
  struct Case {
    std::string_view field, code, name;
  };
  // DXCC codes are compared as parsed numbers, so +291 and 0291 both find entity 291, while a
  // trailing letter, a leading space or a second sign gives an empty name. The twenty nines
  // overflow int; -291 parses but names no entity.
  const Case cases[] = {
      {"cont", "EU", "Europe"},
      {"cont", "eu", "Europe"},
      {"cont", "Oc", "Oceania"},
      {"cont", "XX", ""},
      {"cont", "EUR", ""},
      {"cont", " EU", ""},
      {"CONT", "EU", ""},  // the field is compared exactly
      {"dxcc", "291", "United States"},
      {"dxcc", "+291", "United States"},
      {"dxcc", "0291", "United States"},
      {"dxcc", "29x", ""},
      {"dxcc", "abc", ""},
      {"dxcc", "", ""},
      {"dxcc", "+", ""},
      {"dxcc", "--291", ""},
      {"dxcc", " 291", ""},
      {"dxcc", "99999999999999999999", ""},
      {"dxcc", "-291", ""},
      {"DXCC", "291", ""},
      {"state", "EU", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveRefName(c.field, c.code), c.name) << c.field << " " << c.code;
}

TEST(ContinentName, SevenCodesInAnyCase) {
  EXPECT_EQ(continentName("af"), "Africa");
  EXPECT_EQ(continentName("AN"), "Antarctica");
  EXPECT_EQ(continentName("as"), "Asia");
  EXPECT_EQ(continentName("na"), "North America");
  EXPECT_EQ(continentName("SA"), "South America");
  EXPECT_EQ(continentName(""), "");
  // Bytes that are not valid UTF-8 match no code after upper-casing, so they end like the empty
  // code above.
  EXPECT_EQ(continentName("\xff\xfe"), "");
}

}  // namespace
}  // namespace karvex::awardstats
