// The band table of the whole program: which amateur band a frequency lies
// in. Rig control names the band of the radio's frequency with it, and the
// logbook's bulk frequency edit derives the band of the new frequency.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace karvex::cat {

// BandFromHz gives the band name ("20m", "70cm", "2190m", …) of a frequency
// in Hz, or the empty text when it lies in no band. Both band edges belong to
// the band (14.35 MHz is still 20m).
std::string BandFromHz(std::int64_t hz);

// Band: one row of the table, its edges in Hz, both inside the band.
struct Band {
  std::string_view name;
  std::int64_t lowHz;
  std::int64_t highHz;
};

// Bands: the whole table, lowest band first.
std::span<const Band> Bands();

// CheckBandHoldsFrequency refuses a contact whose band, a band of the table,
// does not hold its frequency: a contact on 7.155 MHz logged as 20m would
// count for the wrong band in every award. A frequency of 0 or a band the
// table does not know passes, as contacts without a frequency and bands of
// a user's own list must still be saved.
Status CheckBandHoldsFrequency(std::string_view band, std::int64_t hz);

}  // namespace karvex::cat
