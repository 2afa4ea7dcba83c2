#include "cat/bands.h"

#include <array>
#include <string_view>

namespace karvex::cat {

namespace {

struct BandRange {
  std::string_view name;
  double from_mhz;
  double to_mhz;
};

// Searched in this order; the first range holding the frequency wins.
constexpr std::array<BandRange, 30> kBands{{
    {"2190m", 0.1357, 0.1378},
    {"630m", 0.472, 0.479},
    {"560m", 0.501, 0.504},
    {"160m", 1.8, 2.0},
    {"80m", 3.5, 4.0},
    {"60m", 5.3, 5.5},
    {"40m", 7.0, 7.3},
    {"30m", 10.1, 10.15},
    {"20m", 14.0, 14.35},
    {"17m", 18.068, 18.168},
    {"15m", 21.0, 21.45},
    {"12m", 24.89, 24.99},
    {"10m", 28.0, 29.7},
    {"6m", 50, 54},
    {"4m", 70, 70.5},
    {"2m", 144, 148},
    {"1.25m", 222, 225},
    {"70cm", 420, 450},
    {"33cm", 902, 928},
    {"23cm", 1240, 1300},
    {"13cm", 2300, 2450},
    {"9cm", 3300, 3500},
    {"6cm", 5650, 5925},
    {"3cm", 10000, 10500},
    {"1.25cm", 24000, 24250},
    {"6mm", 47000, 47200},
    {"4mm", 75500, 81000},
    {"2.5mm", 119980, 123000},
    {"2mm", 134000, 149000},
    {"1mm", 241000, 250000},
}};

}  // namespace

std::string BandFromHz(std::int64_t hz) {
  // Megahertz as a double: the division is correctly rounded, so a frequency
  // exactly on a band edge compares equal to the edge written above.
  const double mhz = static_cast<double>(hz) / 1'000'000.0;
  for (const auto& band : kBands) {
    if (mhz >= band.from_mhz && mhz <= band.to_mhz) return std::string(band.name);
  }
  return {};
}

}  // namespace karvex::cat
