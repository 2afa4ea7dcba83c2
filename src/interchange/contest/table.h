// The contests the contest view knows: code (the CONTEST_ID stamped on the
// contacts), name, and the kind of exchange, which picks how the running
// score counts multipliers.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::contest {

// Def is one contest. `exchange`: "cq-zone", "itu-zone", "serial", "state",
// "grid", "name", "dept", "class-section" or "rst".
struct Def {
  std::string code;
  std::string name;
  std::string exchange;

  bool operator==(const Def&) const = default;
};
// JSON members: code, name, exchange.
void to_json(nlohmann::ordered_json& j, const Def& d);
void to_json(nlohmann::json& j, const Def& d);

// List gives a fresh copy of the built-in table (43 contests) sorted by name
// in byte order; the caller may change it.
std::vector<Def> List();

}  // namespace karvex::contest
