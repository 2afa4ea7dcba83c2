#include "awards/stats/names.h"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "base/text.h"
#include "refdata/dxcc/entities.h"

namespace karvex::awardstats {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kContinents = {{
    {"AF", "Africa"},
    {"AN", "Antarctica"},
    {"AS", "Asia"},
    {"EU", "Europe"},
    {"NA", "North America"},
    {"OC", "Oceania"},
    {"SA", "South America"},
}};

// decimal reads an optional sign and digits, nothing else; nullopt for any
// other text and for numbers beyond int.
std::optional<int> decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars would take a second sign ("--5"); only digits may follow.
  if (s.empty() || !IsDigitASCII(s.front())) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::string continentName(std::string_view code) {
  const std::string upper = ToUpperASCII(code);
  for (const auto& [c, name] : kContinents) {
    if (upper == c) return std::string(name);
  }
  return {};
}

std::string ResolveRefName(std::string_view field, std::string_view code) {
  if (field == "cont") return continentName(code);
  if (field == "dxcc") {
    auto n = decimal(code);
    return n ? dxcc::DXCCName(*n) : std::string();
  }
  return {};
}

}  // namespace karvex::awardstats
