/*
 * Checks BandFromHz against a table of frequencies, with at least one inside each band and several
 * on or just beyond an edge.
 */
#include "rig/cat/bands.h"

#include <gtest/gtest.h>

namespace karvex::cat {
namespace {

TEST(BandFromHzTest, EdgesBelongToTheBandAndOutsideIsEmpty) {
  struct Case {
    std::int64_t hz;
    const char* band;
  };
  // Both comparisons in the lookup are inclusive, so 137,800 Hz still gives 2190m and 137,801 Hz
  // gives nothing. The rows from 5.76 GHz on need the 64-bit field, as they do not fit in 32 bits.
  const Case cases[] = {
      {0, ""},
      {-7'155'000, ""},
      {135'700, "2190m"},        // lower edge of the lowest band
      {137'800, "2190m"},
      {137'801, ""},
      {475'000, "630m"},
      {502'000, "560m"},
      {1'800'000, "160m"},
      {3'573'000, "80m"},
      {5'357'000, "60m"},
      {7'155'000, "40m"},
      {7'300'000, "40m"},
      {7'300'100, ""},           // 7.3001 MHz: just above 40m
      {10'136'000, "30m"},
      {14'000'000, "20m"},
      {14'350'000, "20m"},       // upper edge exactly
      {14'350'001, ""},          // one hertz above it
      {18'100'000, "17m"},
      {21'074'000, "15m"},
      {24'915'000, "12m"},
      {28'074'000, "10m"},
      {29'700'000, "10m"},
      {50'313'000, "6m"},
      {70'500'000, "4m"},        // upper edge exactly
      {70'500'001, ""},
      {144'300'000, "2m"},
      {223'500'000, "1.25m"},
      {432'100'000, "70cm"},
      {915'000'000, "33cm"},
      {1'296'000'000, "23cm"},
      {2'400'000'000, "13cm"},
      {3'400'000'000, "9cm"},
      {5'760'000'000, "6cm"},
      {10'368'000'000, "3cm"},
      {24'048'000'000, "1.25cm"},
      {47'088'000'000, "6mm"},
      {76'032'000'000, "4mm"},
      {122'250'000'000, "2.5mm"},
      {134'928'000'000, "2mm"},
      {241'920'000'000, "1mm"},
      {250'000'000'001, ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the printed frequency tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(BandFromHz(c.hz), c.band) << c.hz << " Hz";
}

}  // namespace
}  // namespace karvex::cat
