// One reference of an award's list (a park, a summit, a county, a zone...),
// the shape shared by the reference table, the page and every file that
// carries references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::awardref {

struct Ref {
  std::string Code;                 // trimmed, upper case once stored
  std::string Name;
  std::int64_t DXCC = 0;            // primary entity, 0 when none
  std::string Group;
  std::string SubGrp;
  std::vector<std::int64_t> DXCCList;  // further entities of a reference that spans several
  std::string Pattern;
  bool Valid = false;
  std::string ValidFrom;            // as the source gives it, never interpreted
  std::string ValidTo;
  std::int64_t Score = 0;
  std::int64_t Bonus = 0;
  std::string GridSquare;
  std::string Alias;

  bool operator==(const Ref&) const = default;
};

// "code", "name", "dxcc", "group", "subgrp" and "valid" are always written;
// the rest only when set. Reading, a missing "valid" is false: a file that
// does not say a reference counts has not vouched for it.
void to_json(nlohmann::json& j, const Ref& r);
// The same keys in field order, for files (bundles, the catalog form).
void to_json(nlohmann::ordered_json& j, const Ref& r);
void from_json(const nlohmann::json& j, Ref& r);

// The dxcc_list column: "" for no entities, else a JSON array without blanks
// ("[291,110]"). Text that is no array of integers reads as an empty list,
// so one damaged cell cannot make the whole list unreadable.
std::string EncodeDXCCList(const std::vector<std::int64_t>& list);
std::vector<std::int64_t> DecodeDXCCList(std::string_view text);

}  // namespace karvex::awardref
