/*
 * Turns a rule into the form the matcher uses, tests spots against it, and writes and reads rules
 * as JSON. Building a Compiled folds the lists and compiles the wildcards; a FoldedSpot folds the
 * spot's fields the same way, so ruleMatches compares list entries by plain equality and leaves
 * the calls to the patterns. The comparisons in detail run the same code on single values.
 */
#include <algorithm>

#include "cluster/alerts/alerts.h"
#include "cluster/alerts/compiled.h"
#include "base/base36.h"
#include "base/json_members.h"
#include "base/unicase.h"

namespace karvex::alerts {

namespace {

// Leaving an empty list out loses nothing: a missing key reads back as an empty list, which
// accepts every spot.
template <class J>
void putList(J& j, const char* key, const std::vector<std::string>& list) {
  if (!list.empty()) j[key] = list;
}

std::vector<std::string> foldAll(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(Fold(s));
  return out;
}

// contains: an empty value is never contained, so a rule naming a country
// never fires for a spot whose country is unknown.
bool contains(const std::vector<std::string>& folded, const std::string& value) {
  return !value.empty() && std::find(folded.begin(), folded.end(), value) != folded.end();
}

template <class J>
void fill(J& j, const Rule& r) {
  // Starts from an empty object, dropping whatever j held. ordered_json keeps the order of the
  // lines below; nlohmann::json sorts its keys.
  j = J::object();
  j["id"] = r.ID;
  j["name"] = r.Name;
  j["enabled"] = r.Enabled;
  putList(j, "calls", r.Calls);
  putList(j, "countries", r.Countries);
  putList(j, "continents", r.Continents);
  putList(j, "bands", r.Bands);
  putList(j, "modes", r.Modes);
  if (!r.SpotterCall.empty()) j["spotter_call"] = r.SpotterCall;
  putList(j, "spotter_continents", r.SpotterContinents);
  putList(j, "spotter_countries", r.SpotterCountries);
  j["sound"] = r.Sound;
  j["visual"] = r.Visual;
  j["email"] = r.Email;
  j["again_after_min"] = r.AgainAfterMin;
  j["skip_worked"] = r.SkipWorked;
}

}  // namespace

void to_json(nlohmann::json& j, const Rule& r) { fill(j, r); }
void to_json(nlohmann::ordered_json& j, const Rule& r) { fill(j, r); }

void from_json(const nlohmann::json& j, Rule& r) {
  // The interval goes through the checked read: 1e30 cast as it comes
  // gives a negative interval, "fire on every spot".
  ReadMember(j, "id", r.ID);
  ReadMember(j, "name", r.Name);
  ReadMember(j, "enabled", r.Enabled);
  ReadMember(j, "calls", r.Calls);
  ReadMember(j, "countries", r.Countries);
  ReadMember(j, "continents", r.Continents);
  ReadMember(j, "bands", r.Bands);
  ReadMember(j, "modes", r.Modes);
  ReadMember(j, "spotter_call", r.SpotterCall);
  ReadMember(j, "spotter_continents", r.SpotterContinents);
  ReadMember(j, "spotter_countries", r.SpotterCountries);
  ReadMember(j, "sound", r.Sound);
  ReadMember(j, "visual", r.Visual);
  ReadMember(j, "email", r.Email);
  ReadMember(j, "again_after_min", r.AgainAfterMin);
  ReadMember(j, "skip_worked", r.SkipWorked);
}

// Upper case first, then lower: "ſ" becomes "S" and then "s", while lowering alone would leave it
// as it is.
std::string Fold(std::string_view s) { return ToLowerUnicode(ToUpperUnicode(TrimUnicodeSpace(s))); }

Wildcard::Wildcard(std::string_view pattern) {
  std::string_view p = TrimUnicodeSpace(pattern);
  // An empty expression would match only an empty text, so this case is kept apart.
  if (p.empty()) {
    any_ = true;
    return;
  }
  // Literal runs are quoted, so a pattern such as "VP2E+" or "(K1" means
  // exactly those characters; "." also matches a line break, "?" is one
  // character of any kind.
  std::string expr;
  std::string literal;
  auto flush = [&] {
    expr += RE2::QuoteMeta(literal);
    literal.clear();
  };
  // Going byte by byte is enough, since "*" and "?" are ASCII and never part of a longer UTF-8
  // character. "IW3*" gives "IW3(?s:.*)".
  for (char c : p) {
    if (c == '*' || c == '?') {
      flush();
      expr += c == '*' ? "(?s:.*)" : "(?s:.)";
    } else {
      literal += c;
    }
  }
  flush();
  RE2::Options opts;
  opts.set_case_sensitive(false);
  // A failed compile is handled below, so RE2 need not log it.
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(expr, opts);
  if (re->ok()) {
    re_ = std::move(re);
  } else {
    // Only text that is not UTF-8 gets here; compare it as it stands.
    foldedPattern_ = Fold(p);
  }
}

bool Wildcard::Matches(std::string_view text) const {
  if (any_) return true;
  std::string_view t = TrimUnicodeSpace(text);
  // The whole text must match: the pattern "W3ABC" does not accept "IW3ABC".
  if (re_) return RE2::FullMatch(t, *re_);
  // Here "*" and "?" in the pattern stand for themselves.
  return Fold(t) == foldedPattern_;
}

Store::Compiled::Compiled(const Rule& r)
    : countries(foldAll(r.Countries)),
      continents(foldAll(r.Continents)),
      bands(foldAll(r.Bands)),
      modes(foldAll(r.Modes)),
      spotterContinents(foldAll(r.SpotterContinents)),
      spotterCountries(foldAll(r.SpotterCountries)),
      hasSpotterCall(!TrimUnicodeSpace(r.SpotterCall).empty()),
      spotterCall(r.SpotterCall) {
  calls.reserve(r.Calls.size());
  for (const auto& c : r.Calls) calls.emplace_back(c);
}

// Keeps a reference, so the Spot must outlive this object. The two calls are not folded, because
// Wildcard trims the text and ignores case itself.
FoldedSpot::FoldedSpot(const Spot& s)
    : spot(s),
      country(Fold(s.Country)),
      continent(Fold(s.Continent)),
      band(Fold(s.Band)),
      mode(Fold(s.Mode)),
      spotterContinent(Fold(s.SpotterContinent)),
      spotterCountry(Fold(s.SpotterCountry)) {}

// Every criterion that is set must hold, but one fitting entry is enough within a list: bands 20m
// and 40m with mode CW accept CW on either band. The first criterion that fails ends the test.
bool ruleMatches(const Store::Compiled& r, const FoldedSpot& s) {
  if (!r.calls.empty() &&
      std::none_of(r.calls.begin(), r.calls.end(), [&](const Wildcard& w) { return w.Matches(s.spot.DXCall); })) {
    return false;
  }
  if (!r.countries.empty() && !contains(r.countries, s.country)) return false;
  if (!r.continents.empty() && !contains(r.continents, s.continent)) return false;
  if (!r.bands.empty() && !contains(r.bands, s.band)) return false;
  if (!r.modes.empty() && !contains(r.modes, s.mode)) return false;
  if (r.hasSpotterCall && !r.spotterCall.Matches(s.spot.Spotter)) return false;
  if (!r.spotterContinents.empty() && !contains(r.spotterContinents, s.spotterContinent)) return false;
  if (!r.spotterCountries.empty() && !contains(r.spotterCountries, s.spotterCountry)) return false;
  return true;
}

namespace detail {

std::string newID(std::int64_t unixNanos) {
  // A negative value cast to unsigned would become a huge number.
  if (unixNanos <= 0) return "0";
  return Base36(static_cast<std::uint64_t>(unixNanos));
}

// Folds the whole list on each call; ruleMatches works on lists folded beforehand.
bool containsFold(const std::vector<std::string>& list, std::string_view value) {
  return contains(foldAll(list), Fold(value));
}

bool matchWildcard(std::string_view pattern, std::string_view text) { return Wildcard(pattern).Matches(text); }

}  // namespace detail

}  // namespace karvex::alerts
