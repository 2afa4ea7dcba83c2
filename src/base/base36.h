// Base36 writes a number with the digits 0-9 and a-z, no sign, no padding
// ("0" for zero): the short, case-stable form of the stores' clock-based ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace karvex {

inline std::string Base36(std::uint64_t n) {
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (n == 0) return "0";
  std::string out;
  while (n > 0) {
    out.insert(out.begin(), kDigits[n % 36]);
    n /= 36;
  }
  return out;
}

}  // namespace karvex
