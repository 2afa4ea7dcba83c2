#include <algorithm>
#include <string>

#include "awards/engine/county_key.h"
#include "awards/refs/builtin.h"
#include "awards/refs/us_counties_table.h"

namespace karvex::awardref {

namespace {

// Alaska and Hawaii are entities of their own for DXCC.
std::int64_t stateDXCC(std::string_view state) {
  if (state == "AK") return 6;
  if (state == "HI") return 110;
  return 291;
}

}  // namespace

std::vector<Ref> usCounties() {
  std::vector<Ref> out;
  out.reserve(kCountyRows.size());
  for (const CountyRow& c : kCountyRows) {
    Ref r;
    // The code is the key the award matcher builds from a contact's state
    // and county, so a row and the contacts in that county always meet.
    r.Code = award::USCountyKey(c.state, c.name);
    r.Name = std::string(c.name) + ", " + std::string(c.state);
    r.DXCC = stateDXCC(c.state);
    r.Valid = true;
    out.push_back(std::move(r));
  }
  std::ranges::sort(out, {}, &Ref::Code);
  return out;
}

}  // namespace karvex::awardref
