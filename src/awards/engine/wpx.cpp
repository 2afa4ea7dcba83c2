#include "awards/engine/wpx.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"

namespace karvex::award {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// plainPrefix is the rule for a call without "/": up to the last digit, or
// the first two characters and "0" when the call has no digit at all.
std::string plainPrefix(std::string_view call) {
  auto last = call.find_last_of("0123456789");
  if (last != std::string_view::npos) return std::string(call.substr(0, last + 1));
  return std::string(call.substr(0, 2)) + "0";
}

// Parts that only say how the station operates, never where it is.
bool isConditionMarker(std::string_view part) {
  static constexpr std::array<std::string_view, 9> kMarkers = {"A", "B", "M", "P", "R", "AM", "LH", "MM", "QRP"};
  return std::find(kMarkers.begin(), kMarkers.end(), part) != kMarkers.end();
}

std::vector<std::string_view> splitSlash(std::string_view call) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = call.find('/', start);
    parts.push_back(call.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace

std::string wpxPrefix(std::string_view call) {
  std::string c = ToUpperASCII(TrimSpace(call));
  if (c.empty()) return {};
  if (c.find('/') != std::string::npos) return portablePrefix(c);
  return plainPrefix(c);
}

std::string portablePrefix(std::string_view call) {
  auto all = splitSlash(call);
  std::vector<std::string_view> parts;
  for (auto p : all) {
    if (!p.empty() && !isConditionMarker(p)) parts.push_back(p);
  }
  // A call made of markers only (P/M) still has to be read somehow.
  if (parts.empty()) parts = all;

  std::string_view base = parts.front();
  for (auto p : parts) {
    if (p.size() > base.size()) base = p;
  }

  for (auto p : parts) {
    if (p == base) continue;
    bool digitsOnly = !p.empty() && std::all_of(p.begin(), p.end(), IsDigitASCII);
    if (digitsOnly) {
      // The base prefix always ends in a digit (a "0" is added when the call
      // has none); the area number takes that digit's place.
      std::string prefix = plainPrefix(base);
      prefix.pop_back();
      return prefix + std::string(p);
    }
    if (p.size() <= 4 && std::any_of(p.begin(), p.end(), isLetter)) {
      bool hasDigit = std::any_of(p.begin(), p.end(), IsDigitASCII);
      return hasDigit ? std::string(p) : std::string(p) + "0";
    }
  }
  return plainPrefix(base);
}

}  // namespace karvex::award
