/*
 * Looks frequencies up in one fixed table of amateur bands and checks a named band against a
 * frequency. BandFromHz scans the rows by their edges; CheckBandHoldsFrequency finds its row by
 * name and calls BandFromHz only to word a refusal. The table is constant, so lookups share no
 * changing state.
 */
#include "rig/cat/bands.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::cat {

namespace {

// Searched in this order; the first range holding the frequency wins.
constexpr std::array<Band, 30> kBands{{
    {"2190m", 135'700, 137'800},
    {"630m", 472'000, 479'000},
    {"560m", 501'000, 504'000},
    {"160m", 1'800'000, 2'000'000},
    {"80m", 3'500'000, 4'000'000},
    {"60m", 5'300'000, 5'500'000},
    {"40m", 7'000'000, 7'300'000},
    {"30m", 10'100'000, 10'150'000},
    {"20m", 14'000'000, 14'350'000},
    {"17m", 18'068'000, 18'168'000},
    {"15m", 21'000'000, 21'450'000},
    {"12m", 24'890'000, 24'990'000},
    {"10m", 28'000'000, 29'700'000},
    {"6m", 50'000'000, 54'000'000},
    {"4m", 70'000'000, 70'500'000},
    {"2m", 144'000'000, 148'000'000},
    {"1.25m", 222'000'000, 225'000'000},
    {"70cm", 420'000'000, 450'000'000},
    {"33cm", 902'000'000, 928'000'000},
    {"23cm", 1'240'000'000, 1'300'000'000},
    {"13cm", 2'300'000'000, 2'450'000'000},
    {"9cm", 3'300'000'000, 3'500'000'000},
    {"6cm", 5'650'000'000, 5'925'000'000},
    {"3cm", 10'000'000'000, 10'500'000'000},
    {"1.25cm", 24'000'000'000, 24'250'000'000},
    {"6mm", 47'000'000'000, 47'200'000'000},
    {"4mm", 75'500'000'000, 81'000'000'000},
    {"2.5mm", 119'980'000'000, 123'000'000'000},
    {"2mm", 134'000'000'000, 149'000'000'000},
    {"1mm", 241'000'000'000, 250'000'000'000},
}};

}  // namespace

std::string BandFromHz(std::int64_t hz) {
  for (const auto& band : kBands) {
    if (hz >= band.lowHz && hz <= band.highHz) return std::string(band.name);
  }
  return {};
}

std::span<const Band> Bands() { return kBands; }

Status CheckBandHoldsFrequency(std::string_view band, std::int64_t hz) {
  // Negative values pass unchecked, just as 0 does.
  if (hz <= 0) return {};
  for (const auto& row : kBands) {
    // Equal length plus a matching start makes a whole-name comparison that ignores ASCII case:
    // "20M" finds 20m, while "6mm" is not taken for 6m.
    if (row.name.size() != band.size() || !StartsWithNoCaseASCII(band, row.name)) continue;
    if (hz >= row.lowHz && hz <= row.highHz) return {};
    std::string holder = BandFromHz(hz);
    std::string mhz = fmt::format("{:.6f}", static_cast<double>(hz) / 1e6);
    // Six decimals show every hertz, then the padding goes: 7155000 Hz gives 7.155000 and then
    // 7.155, while 14000000 Hz leaves "14." and loses the point too.
    mhz.erase(mhz.find_last_not_of('0') + 1);
    if (mhz.back() == '.') mhz.pop_back();
    return Fail(fmt::format("band {} does not hold {} MHz{}", row.name, mhz,
                            holder.empty() ? std::string(" (no band does)") : " (" + holder + " does)"));
  }
  return {};
}

}  // namespace karvex::cat
