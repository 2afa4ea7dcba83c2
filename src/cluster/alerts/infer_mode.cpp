#include <array>
#include <utility>

#include "cluster/alerts/alerts.h"
#include "base/text.h"

namespace karvex::alerts {

namespace {

struct KHzRange {
  double lo, hi;
};

// From 1 kHz below to 3 kHz above each FT8 dial frequency: the dial plus the
// audio passband the signals sit in.
constexpr std::array<KHzRange, 10> kFT8Windows{{
    {1839, 1843}, {3572, 3576}, {7073, 7077}, {10135, 10139}, {14073, 14077},
    {18099, 18103}, {21073, 21077}, {24914, 24918}, {28073, 28077}, {50312, 50316},
}};

constexpr std::array<KHzRange, 9> kCWSegments{{
    {1810, 1840}, {3500, 3570}, {7000, 7040}, {10100, 10130}, {14000, 14070},
    {18068, 18095}, {21000, 21070}, {24890, 24910}, {28000, 28070},
}};

// In the order searched: the first text found gives the mode, so a comment
// naming FT8 and CW is an FT8 spot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kCommentModes{{
    {"FT8", "FT8"}, {"FT4", "FT4"}, {"RTTY", "RTTY"}, {"PSK", "PSK"}, {"JS8", "JS8"},
    {"CW", "CW"}, {"SSB", "SSB"}, {"USB", "SSB"}, {"LSB", "SSB"}, {"PH", "SSB"},
}};

template <std::size_t N>
bool within(const std::array<KHzRange, N>& ranges, double khz) {
  for (const auto& r : ranges) {
    if (khz >= r.lo && khz <= r.hi) return true;
  }
  return false;
}

}  // namespace

std::string InferMode(std::string_view comment, std::int64_t freqHz) {
  std::string upper = ToUpperASCII(comment);
  for (const auto& [text, mode] : kCommentModes) {
    if (upper.find(text) != std::string::npos) return std::string(mode);
  }
  double khz = static_cast<double>(freqHz) / 1000.0;
  if (within(kFT8Windows, khz)) return "FT8";
  if (within(kCWSegments, khz)) return "CW";
  return "SSB";
}

}  // namespace karvex::alerts
