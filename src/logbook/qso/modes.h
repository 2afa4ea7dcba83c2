// Mode classes: the three groups that slot keys, counts and the worked-before
// matrix share, and the grouping the cluster's entity slots use.
#pragma once

#include <string>
#include <string_view>

namespace karvex::qso {

// Mode classes as they appear in keys and in the page's JSON.
inline constexpr std::string_view kClassPhone = "PH";
inline constexpr std::string_view kClassCW = "CW";
inline constexpr std::string_view kClassDigital = "DIG";

// modeClass upper-cases the mode (ASCII only, without trimming: " SSB" is not
// SSB) and classes it: "PH" for AM, FM, LSB, SSB, USB, PHONE and
// DIGITALVOICE, "CW" for CW, "DIG" for every other mode, the empty mode
// included.
std::string_view modeClass(std::string_view mode);

// GroupDigitalMode gives "DIG" for every mode of class DIG and the mode
// upper-cased otherwise: SSB, USB, AM, PHONE and CW keep their names, FT8,
// RTTY, PSK31 and the empty mode become "DIG".
std::string GroupDigitalMode(std::string_view mode);

}  // namespace karvex::qso
