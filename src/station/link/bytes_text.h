// Bytes as the accessory clients write them into the log.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace karvex::devlink {

// HexBytes: two upper-case hexadecimal digits a byte, blank-separated ("F5 00 FA").
std::string HexBytes(std::span<const std::uint8_t> bytes);
// DecimalList: the decimal values in square brackets ("[245 0 250]").
std::string DecimalList(std::span<const std::uint8_t> bytes);

}  // namespace karvex::devlink
