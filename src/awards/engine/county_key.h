// The key that names one US county across the program: the county award's
// reference codes, the spot status of worked counties and the county repair
// of logged contacts all compare contacts through it, so "Ste. Genevieve
// County" and "ST,Sainte Genevieve" meet as one county.
#pragma once

#include <string>
#include <string_view>

namespace karvex::award {

// USCountyKey gives "ST/COUNTYNAME" for a state and a county, or empty text
// when either is unusable. A county written "ST,County" (the ADIF form)
// brings its own state and the state argument is then ignored. The name is
// upper-cased; points and apostrophes go, hyphens become blanks, one trailing
// COUNTY, PARISH, BOROUGH, CENSUS AREA or MUNICIPALITY goes, a leading SAINTE
// or SAINT becomes STE or ST, ñ and Ñ become N, and then every blank goes.
// The state must have exactly two characters.
std::string USCountyKey(std::string_view state, std::string_view county);

}  // namespace karvex::award
