// Helpers of the text CAT protocols (two upper-case letters, parameters, ";"),
// which the Kenwood and Yaesu drivers both speak.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace karvex::cat {

// cmdPrefix gives the prefix the radio's answer to a command begins with: the
// command upper-cased and trimmed, cut before its first character outside
// A–Z ("SM0;" gives "SM", "ID;" gives "ID").
inline std::string cmdPrefix(std::string_view command) {
  std::string up = ToUpperASCII(TrimSpace(command));
  std::size_t n = 0;
  while (n < up.size() && up[n] >= 'A' && up[n] <= 'Z') ++n;
  up.resize(n);
  return up;
}

}  // namespace karvex::cat
