// The band of a contact logged with a frequency but no band, as the award
// views see it. This is the award engine's own table, not the rig control's
// or the cluster's: it has the microwave bands the awards count and no
// 33cm row, so a contact on 915 MHz stays without a band.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace karvex::awardstats {

struct BandRange {
  std::string_view band;
  std::int64_t lowHz;   // inclusive
  std::int64_t highHz;  // inclusive
};

// bandRanges is searched in this order; the first row that encloses the
// frequency names the band.
inline constexpr std::array<BandRange, 28> bandRanges = {{
    {"2190m", 135700, 137800},
    {"630m", 472000, 479000},
    {"160m", 1800000, 2000000},
    {"80m", 3500000, 4000000},
    {"60m", 5060000, 5450000},
    {"40m", 7000000, 7300000},
    {"30m", 10100000, 10150000},
    {"20m", 14000000, 14350000},
    {"17m", 18068000, 18168000},
    {"15m", 21000000, 21450000},
    {"12m", 24890000, 24990000},
    {"10m", 28000000, 29700000},
    {"6m", 50000000, 54000000},
    {"4m", 70000000, 71000000},
    {"2m", 144000000, 148000000},
    {"1.25m", 222000000, 225000000},
    {"70cm", 420000000, 450000000},
    {"23cm", 1240000000, 1300000000},
    {"13cm", 2300000000, 2450000000},
    {"9cm", 3300000000, 3500000000},
    {"6cm", 5650000000, 5925000000},
    {"3cm", 10000000000, 10500000000},
    {"1.25cm", 24000000000, 24250000000},
    {"6mm", 47000000000, 47200000000},
    {"4mm", 75500000000, 81000000000},
    {"2.5mm", 119980000000, 123000000000},
    {"2mm", 134000000000, 149000000000},
    {"1mm", 241000000000, 250000000000},
}};

// BandOfFrequency: the band of the first row enclosing hz, "" when none.
std::string_view BandOfFrequency(std::int64_t hz);

}  // namespace karvex::awardstats
