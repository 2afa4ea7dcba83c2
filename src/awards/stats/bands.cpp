/*
 * Scans bandRanges from the top and returns the first enclosing row's band.
 */
#include "awards/stats/bands.h"

namespace karvex::awardstats {

std::string_view BandOfFrequency(std::int64_t hz) {
  for (const auto& r : bandRanges) {
    if (hz >= r.lowHz && hz <= r.highHz) return r.band;
  }
  return {};
}

}  // namespace karvex::awardstats
