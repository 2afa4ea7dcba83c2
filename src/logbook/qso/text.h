// Text helpers of the store's files: the shared ASCII helpers under the names
// the store uses, and the stored form of a callsign.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace karvex::qso::detail {

using karvex::ToLowerASCII;
using karvex::ToUpperASCII;
using karvex::TrimSpace;

// NormaliseCallsign gives the stored form of a callsign: trimmed, upper case.
inline std::string NormaliseCallsign(std::string_view call) { return ToUpperASCII(TrimSpace(call)); }

}  // namespace karvex::qso::detail
