/*
 * Converts award definitions between structs, JSON values and JSON text. Writing goes through
 * ordered_json, so the order of statements in the to_json functions is the key order of the
 * output; reading looks members up by name and ignores their order. nlohmann finds to_json and
 * from_json through the namespace of the types, so they have to stay in karvex::award. SameContent
 * compares through the writing half, which ties its idea of equality to what to_json puts out.
 */
#include "awards/engine/def.h"

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::award {

namespace {

using OJ = nlohmann::ordered_json;

// The "if set" keys: written only when the value is not empty.
void putText(OJ& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void putFlag(OJ& j, const char* key, bool v) {
  if (v) j[key] = true;
}
void putInt(OJ& j, const char* key, std::int64_t v) {
  if (v != 0) j[key] = v;
}
// Leaving out an empty list loses nothing for these fields, as a missing key reads back as an
// empty vector.
template <class T>
void putList(OJ& j, const char* key, const std::vector<T>& v) {
  if (!v.empty()) j[key] = v;
}
// The "always" lists: null when absent.
template <class T>
void putAlways(OJ& j, const char* key, const std::optional<std::vector<T>>& v) {
  if (v) {
    j[key] = *v;
  } else {
    j[key] = nullptr;
  }
}

}  // namespace

std::string CodeKey(std::string_view code) { return ToUpperASCII(TrimSpace(code)); }

void to_json(OJ& j, const OrRule& r) {
  j = OJ::object();
  // Written even when empty, so a rule never becomes an empty object: one with nothing but Field
  // "address" gives {"field":"address"}.
  j["field"] = r.Field;
  putText(j, "match_by", r.MatchBy);
  putFlag(j, "exact_match", r.ExactMatch);
  putText(j, "pattern", r.Pattern);
  putText(j, "leading_str", r.LeadingStr);
  putText(j, "trailing_str", r.TrailingStr);
  putText(j, "prefix", r.Prefix);
}

void from_json(const nlohmann::json& j, OrRule& r) {
  MustBeObject(j, "or rule");
  ReadMember(j, "field", r.Field);
  ReadMember(j, "match_by", r.MatchBy);
  ReadMember(j, "exact_match", r.ExactMatch);
  ReadMember(j, "pattern", r.Pattern);
  ReadMember(j, "leading_str", r.LeadingStr);
  ReadMember(j, "trailing_str", r.TrailingStr);
  ReadMember(j, "prefix", r.Prefix);
}

// A field added to Def needs a line here and one in from_json. Without the line here EncodeDefs
// loses the value and SameContent cannot see a difference in it.
void to_json(OJ& j, const Def& d) {
  j = OJ::object();
  j["code"] = d.Code;
  j["name"] = d.Name;
  putText(j, "description", d.Description);
  j["valid"] = d.Valid;
  putFlag(j, "protected", d.Protected);
  putText(j, "url", d.URL);
  putText(j, "download_url", d.DownloadURL);
  putText(j, "ref_url", d.RefURL);
  putText(j, "valid_from", d.ValidFrom);
  putText(j, "valid_to", d.ValidTo);
  putText(j, "alias", d.Alias);
  putText(j, "ref_display", d.RefDisplay);
  putText(j, "type", d.Type);
  j["field"] = d.Field;
  putText(j, "match_by", d.MatchBy);
  putFlag(j, "exact_match", d.ExactMatch);
  j["pattern"] = d.Pattern;
  putText(j, "leading_str", d.LeadingStr);
  putText(j, "trailing_str", d.TrailingStr);
  putFlag(j, "dynamic", d.Dynamic);
  putList(j, "or_rules", d.OrRules);
  // putList would drop an empty list, and null and [] would then read back as the same thing.
  putAlways(j, "dxcc_filter", d.DXCCFilter);
  putList(j, "valid_bands", d.ValidBands);
  putList(j, "valid_modes", d.ValidModes);
  putList(j, "emission", d.Emission);
  putAlways(j, "confirm", d.Confirm);
  putList(j, "validate", d.Validate);
  putText(j, "grant_codes", d.GrantCodes);
  putFlag(j, "export_credit_granted", d.ExportCreditGranted);
  j["total"] = d.Total;
  j["builtin"] = d.Builtin;
  putInt(j, "version", d.Version);
  putFlag(j, "user_edited", d.UserEdited);
}

void from_json(const nlohmann::json& j, Def& d) {
  // Turns away an element that is no object before any member is looked up, so DecodeDefs refuses
  // [1] as a whole.
  MustBeObject(j, "award definition");
  ReadMember(j, "code", d.Code);
  ReadMember(j, "name", d.Name);
  ReadMember(j, "description", d.Description);
  ReadMember(j, "valid", d.Valid);
  ReadMember(j, "protected", d.Protected);
  ReadMember(j, "url", d.URL);
  ReadMember(j, "download_url", d.DownloadURL);
  ReadMember(j, "ref_url", d.RefURL);
  ReadMember(j, "valid_from", d.ValidFrom);
  ReadMember(j, "valid_to", d.ValidTo);
  ReadMember(j, "alias", d.Alias);
  ReadMember(j, "ref_display", d.RefDisplay);
  ReadMember(j, "type", d.Type);
  ReadMember(j, "field", d.Field);
  ReadMember(j, "match_by", d.MatchBy);
  ReadMember(j, "exact_match", d.ExactMatch);
  ReadMember(j, "pattern", d.Pattern);
  ReadMember(j, "leading_str", d.LeadingStr);
  ReadMember(j, "trailing_str", d.TrailingStr);
  ReadMember(j, "dynamic", d.Dynamic);
  ReadMember(j, "or_rules", d.OrRules);
  ReadOptional(j, "dxcc_filter", d.DXCCFilter);
  ReadMember(j, "valid_bands", d.ValidBands);
  ReadMember(j, "valid_modes", d.ValidModes);
  ReadMember(j, "emission", d.Emission);
  ReadOptional(j, "confirm", d.Confirm);
  ReadMember(j, "validate", d.Validate);
  ReadMember(j, "grant_codes", d.GrantCodes);
  ReadMember(j, "export_credit_granted", d.ExportCreditGranted);
  ReadMember(j, "total", d.Total);
  ReadMember(j, "builtin", d.Builtin);
  ReadMember(j, "version", d.Version);
  ReadMember(j, "user_edited", d.UserEdited);
}

void to_json(OJ& j, const CatalogEntry& e) {
  j = OJ::object();
  j["def"] = e.def;
  // The rows are raw text and are parsed here so that they nest as JSON instead of appearing as
  // one quoted string. Text that is not valid JSON makes parse throw, and the exception goes on to
  // the caller.
  if (!e.references.empty()) j["references"] = OJ::parse(e.references);
}

bool Def::SameContent(const Def& other) const {
  Def a = *this;
  Def b = other;
  // Works on the copies, so neither operand changes. Giving the three fields the same values on
  // both sides takes them out of the comparison.
  for (Def* d : {&a, &b}) {
    d->Version = 0;
    d->UserEdited = false;
    d->Builtin = false;
  }
  // Text that is not UTF-8 cannot be encoded; such definitions are never
  // the same, as the comparison has nothing to compare.
  try {
    // dump throws on text that is not UTF-8, so a definition holding such text is not even the
    // same as itself. List order counts, as the texts are compared: [291,6] differs from [6,291].
    return OJ(a).dump() == OJ(b).dump();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::string EncodeDefs(const std::vector<Def>& defs) {
  // The replace handler writes U+FFFD for invalid UTF-8 instead of throwing, so one bad byte does
  // not stop the whole list from being written; that text reads back changed. The -1 gives compact
  // output.
  return OJ(defs).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// All or nothing: one element that cannot be read makes the whole list nullopt, and no partial
// list is returned.
std::optional<std::vector<Def>> DecodeDefs(std::string_view text) {
  try {
    auto j = nlohmann::json::parse(text);
    if (!j.is_array()) return std::nullopt;
    return DecodeJson<std::vector<Def>>(j, JsonPlace{"awards.defs"});
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace karvex::award
