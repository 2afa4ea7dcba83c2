// An award is described by data, not by code: a Def says which QSOs count,
// which QSO field holds the reference and how to find it there, which QSL
// sources confirm and validate a QSO, and how many references exist.
//
// The JSON form is the one written to settings, bundle and catalog files and
// sent to the page: keys in field order; "code", "name", "valid", "field",
// "pattern", "dxcc_filter", "confirm", "total" and "builtin" are always
// written (an absent list as null), every other key is left out when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::award {

// OrRule is a fallback rule, tried only while no earlier rule found a
// reference; its fields mean what the same fields of Def mean.
struct OrRule {
  std::string Field;
  std::string MatchBy;
  bool ExactMatch = false;
  std::string Pattern;
  std::string LeadingStr;
  std::string TrailingStr;
  // Put in front of every candidate the rule finds ("D" + "74" = "D74").
  std::string Prefix;

  bool operator==(const OrRule&) const = default;
};

struct Def {
  std::string Code;
  std::string Name;
  std::string Description;
  bool Valid = false;
  bool Protected = false;
  std::string URL;
  std::string DownloadURL;
  std::string RefURL;
  std::string ValidFrom;
  std::string ValidTo;
  std::string Alias;
  std::string RefDisplay;
  std::string Type;
  std::string Field;
  std::string MatchBy;
  bool ExactMatch = false;
  std::string Pattern;
  std::string LeadingStr;
  std::string TrailingStr;
  bool Dynamic = false;
  std::vector<OrRule> OrRules;
  // Absent (null in JSON) and empty ([]) are kept apart for the two lists
  // that are always written.
  std::optional<std::vector<std::int64_t>> DXCCFilter;
  std::vector<std::string> ValidBands;
  std::vector<std::string> ValidModes;
  std::vector<std::string> Emission;
  std::optional<std::vector<std::string>> Confirm;
  std::vector<std::string> Validate;
  std::string GrantCodes;
  bool ExportCreditGranted = false;
  std::int64_t Total = 0;
  bool Builtin = false;
  std::int64_t Version = 0;
  bool UserEdited = false;

  bool operator==(const Def&) const = default;

  // SameContent: equal in everything but Version, UserEdited and Builtin,
  // compared through the JSON form (so null and [] differ only where the
  // key is always written).
  bool SameContent(const Def& other) const;
};

// CatalogEntry is one award of the built-in catalog: its definition and its
// reference rows as raw JSON text (empty when the file has none). Whoever
// seeds a reference list parses the rows.
struct CatalogEntry {
  Def def;
  std::string references;
};

// CodeKey is how awards are compared: the code trimmed, in upper case.
std::string CodeKey(std::string_view code);

// Writing keeps the key order, so it goes to ordered_json; reading takes
// any object (a member of the wrong type throws nlohmann's type_error, a
// missing or null member leaves the field empty).
void to_json(nlohmann::ordered_json& j, const OrRule& r);
void from_json(const nlohmann::json& j, OrRule& r);
void to_json(nlohmann::ordered_json& j, const Def& d);
void from_json(const nlohmann::json& j, Def& d);
void to_json(nlohmann::ordered_json& j, const CatalogEntry& e);

// DecodeDefs reads a JSON array of definitions; anything else is an error.
std::optional<std::vector<Def>> DecodeDefs(std::string_view text);

// EncodeDefs writes a list of definitions as one JSON array text.
std::string EncodeDefs(const std::vector<Def>& defs);

}  // namespace karvex::award
