/*
 * Folds the spellings of a US county into one "ST/NAME" key: USCountyKey settles which state and
 * county are meant, then normaliseCounty reduces the county's name.
 */
#include "awards/engine/county_key.h"

#include <array>

#include "base/text.h"
#include "base/unicase.h"

namespace karvex::award {

namespace {

constexpr std::array<std::string_view, 5> kSuffixes = {" COUNTY", " PARISH", " BOROUGH", " CENSUS AREA",
                                                       " MUNICIPALITY"};
constexpr std::string_view kEnye = "\xC3\x91";  // U+00D1 in UTF-8

// Hyphens become spaces first and spaces go last, since the suffix and Saint steps match on them:
// "St. Mary's Parish" ends as "STMARYS".
std::string normaliseCounty(std::string_view county) {
  std::string up = ToUpperUnicode(county);
  std::string name;
  name.reserve(up.size());
  for (std::size_t i = 0; i < up.size(); ++i) {
    const char c = up[i];
    if (c == '.' || c == '\'') continue;
    // Ñ (upper-cased ñ) folds to N: "Doña Ana" and the "Dona Ana" of logs
    // typed on plain keyboards are one county.
    if (std::string_view(up).substr(i).starts_with(kEnye)) {
      name.push_back('N');
      // Ñ takes two bytes; this skips the second.
      ++i;
      continue;
    }
    name.push_back(c == '-' ? ' ' : c);
  }
  for (std::string_view suffix : kSuffixes) {
    if (name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  if (name.starts_with("SAINTE ")) {
    name.replace(0, 7, "STE ");
  } else if (name.starts_with("SAINT ")) {
    name.replace(0, 6, "ST ");
  }
  std::erase(name, ' ');
  return name;
}

}  // namespace

std::string USCountyKey(std::string_view state, std::string_view county) {
  county = TrimSpace(county);
  if (county.empty() || county == "0") return {};
  // A state inside the county text wins over the argument: "MA,Middlesex" gives "MA/MIDDLESEX"
  // whatever state is passed.
  if (auto comma = county.find(','); comma != std::string_view::npos) {
    state = TrimSpace(county.substr(0, comma));
    county = TrimSpace(county.substr(comma + 1));
  } else {
    state = TrimSpace(state);
  }
  std::string name = normaliseCounty(county);
  std::string st = ToUpperASCII(state);
  // An empty key means no usable county, as when the state is a full name.
  if (st.size() != 2 || name.empty()) return {};
  return st + "/" + name;
}

}  // namespace karvex::award
