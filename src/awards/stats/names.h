// Names for reference rows that no reference list names: continents and
// DXCC entities are known to the program itself.
#pragma once

#include <string>
#include <string_view>

namespace karvex::awardstats {

// continentName: "EU" (any case) -> "Europe"; "" for anything but the
// seven continent codes.
std::string continentName(std::string_view code);

// ResolveRefName is the award engine's name resolver: by the award's match
// field as the definition spells it (case-sensitive), "cont" names
// continents and "dxcc" names entities by their number; anything else "".
std::string ResolveRefName(std::string_view field, std::string_view code);

}  // namespace karvex::awardstats
