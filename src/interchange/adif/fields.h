// The ADIF 3.1.7 field catalogue: every field of the standard's field list
// that the program knows by name, in a fixed order grouped by category. It
// decides which extras of a contact count as standard fields when records are
// written, and feeds the export field picker of the page.
//
// The catalogue is a constant built into the program; it is safe to read from
// any thread.
#pragma once

#include <span>
#include <string_view>

namespace karvex::adif {

// The ADIF version the catalogue follows and the writer declares.
inline constexpr std::string_view kADIFVersion = "3.1.7";

enum class FieldKind { Text, Date, Time, Enum, Number, Boolean, Location };

// Text form of a kind: "text", "date", "time", "enum", "number", "boolean",
// "location".
std::string_view KindName(FieldKind kind);

struct FieldDef {
  std::string_view name;      // the ADIF name, upper case
  FieldKind kind;
  std::string_view category;  // display group ("Core", "Contacted", ...)
  bool promoted;              // the contact has a field of its own for it
  bool deprecated;            // no longer recommended by the standard
  bool intl;                  // an international-character variant (*_INTL)
};

// ADIFFields is the whole catalogue in its fixed order (182 rows).
std::span<const FieldDef> ADIFFields();

// FindField gives the row of an exact upper-case name, or nullptr.
const FieldDef* FindField(std::string_view upper_name);

// IsStandardField tells whether the name, trimmed and upper-cased, is a row of
// the catalogue.
bool IsStandardField(std::string_view name);

// IsValidFieldName tells whether a name can stand in a tag as one field of a
// record: not empty; printable ASCII without blanks, ",", ":", "<", ">", "{"
// or "}"; and not EOH or EOR in any letter case, which would end the header
// or the record where the field stands.
bool IsValidFieldName(std::string_view name);

// JSON form of a row, members in the order name, kind, category, promoted,
// deprecated, intl. Works with nlohmann::json and nlohmann::ordered_json; the
// page relies on the order, so serialise with ordered_json.
template <class Json>
void to_json(Json& j, const FieldDef& f) {
  j = Json::object();
  j["name"] = f.name;
  j["kind"] = KindName(f.kind);
  j["category"] = f.category;
  j["promoted"] = f.promoted;
  j["deprecated"] = f.deprecated;
  j["intl"] = f.intl;
}

}  // namespace karvex::adif
