// The decoder's Morse table: a pattern of "." and "-" to its character. It
// is the decoder's own, on purpose: what it accepts on receive ("!" among
// them) need not match what the keyers agree to send.
#pragma once

#include <optional>
#include <string_view>

namespace karvex::cwdecode {

// LookupMorse gives the character of a pattern, or nothing when the table
// has none.
std::optional<char> LookupMorse(std::string_view pattern);

}  // namespace karvex::cwdecode
