// The reference lists the program knows by itself (continents, US states,
// CQ zones, French departments, DXCC entities, US counties) and the two
// named lists the user can load into any award. Only lists are built here;
// writing them into the table is the callers' work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/refs/ref.h"

namespace karvex::awardref {

struct Preset {
  std::string Key;    // how a preset is asked for
  std::string Name;   // title on the page
  std::string Field;  // the contact field an award using the list reads
  std::int64_t DXCC = 0;
  std::vector<Ref> Refs;
};
void to_json(nlohmann::json& j, const Preset& p);

// BuiltinRefs gives the built-in list of an award code, or nothing when the
// code has none. The code is compared exactly as given ("WAS" has a list,
// "was" has none): callers pass it trimmed and upper-cased. Every call
// builds a new list that the caller owns.
std::optional<std::vector<Ref>> BuiltinRefs(std::string_view awardCode);

// Presets: "ca_provinces" and "us_states", built anew on each call.
std::vector<Preset> Presets();

// usCounties: the 3,102 counties and county equivalents of the 50 states,
// in code order, with length and capacity 3,102, built anew on each call.
std::vector<Ref> usCounties();

}  // namespace karvex::awardref
