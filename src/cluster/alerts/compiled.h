// A rule as the matcher uses it: its wildcard patterns compiled and its
// lists trimmed and case-folded once, when the rule is stored, so that the
// spot worker compares thousands of spots without building anything.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "cluster/alerts/alerts.h"

namespace karvex::alerts {

// Fold gives the trimmed text under Unicode simple case folding, so that
// two texts that differ only in case compare equal ("ſ", "S" and "s" too).
std::string Fold(std::string_view s);

// Wildcard is one compiled pattern of matchWildcard.
class Wildcard {
 public:
  explicit Wildcard(std::string_view pattern);
  bool Matches(std::string_view text) const;

 private:
  bool any_ = false;              // empty pattern: every text
  std::unique_ptr<RE2> re_;       // null when the expression did not compile
  std::string foldedPattern_;     // the fallback's comparison
};

struct Store::Compiled {
  explicit Compiled(const Rule& r);

  std::vector<Wildcard> calls;
  std::vector<std::string> countries, continents, bands, modes, spotterContinents, spotterCountries;
  bool hasSpotterCall = false;
  Wildcard spotterCall;
};

// The spot's compared fields folded once per evaluation.
struct FoldedSpot {
  explicit FoldedSpot(const Spot& s);
  const Spot& spot;
  std::string country, continent, band, mode, spotterContinent, spotterCountry;
};

// ruleMatches: every criterion the rule sets holds for the spot.
bool ruleMatches(const Store::Compiled& rule, const FoldedSpot& spot);

}  // namespace karvex::alerts
