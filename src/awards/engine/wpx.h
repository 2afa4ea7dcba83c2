// The WPX prefix of a callsign: what the prefix awards and the contests that
// score prefixes count as one multiplier. A plain call's prefix runs up to
// its last digit; a call with "/" is decided by its parts (a country prefix
// in front, a call-area digit behind, operating-condition markers ignored).
#pragma once

#include <string>
#include <string_view>

namespace karvex::award {

// wpxPrefix gives the prefix of a callsign, trimmed and upper-cased first:
// empty for an empty call, portablePrefix for a call holding "/", else the
// call up to and including its last digit, or, without a digit, its first
// two characters (one for a one-character call) followed by "0".
std::string wpxPrefix(std::string_view call);

// portablePrefix gives the prefix of an upper-case call holding "/": the
// longest part (condition markers such as P, MM or QRP dropped) is the base;
// the first other part that decides wins: digits replace the base prefix's
// last digit, a short part with a letter is a prefix of its own (with "0"
// added when it has no digit); else the base's own prefix.
std::string portablePrefix(std::string_view call);

}  // namespace karvex::award
