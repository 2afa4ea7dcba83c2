/*
 * Grows one string byte by byte, with a blank before each byte but the first, so an empty span
 * gives "" from HexBytes and "[]" from DecimalList.
 */
#include "station/link/bytes_text.h"

#include <fmt/format.h>

namespace karvex::devlink {

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

std::string DecimalList(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += fmt::format("{}", bytes[i]);
  }
  return out + "]";
}

}  // namespace karvex::devlink
