// The county rows of the county award as compiled into the program; the
// table itself is generated (scripts/awards/us_counties.py).
#pragma once

#include <array>
#include <string_view>

namespace karvex::awardref {

struct CountyRow {
  std::string_view state;  // two-letter abbreviation
  std::string_view name;   // with its kind, without the state: "Aleutians East Borough"
};

extern const std::array<CountyRow, 3102> kCountyRows;

}  // namespace karvex::awardref
