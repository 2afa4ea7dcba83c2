// The band table of the whole program: which amateur band a frequency lies
// in. Rig control names the band of the radio's frequency with it, and the
// logbook's bulk frequency edit derives the band of the new frequency.
#pragma once

#include <cstdint>
#include <string>

namespace karvex::cat {

// BandFromHz gives the band name ("20m", "70cm", "2190m", …) of a frequency
// in Hz, or the empty text when it lies in no band. Both band edges belong to
// the band (14.35 MHz is still 20m).
std::string BandFromHz(std::int64_t hz);

}  // namespace karvex::cat
