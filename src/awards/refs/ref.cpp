/*
 * Converts a Ref to and from JSON, and its list of further entities to and from the text of one
 * database column. Both JSON writers share one template, so their keys cannot drift apart. Reading
 * JSON throws on a wrong type, while decoding the column falls back to an empty list.
 */
#include "awards/refs/ref.h"

#include <limits>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::awardref {

namespace {

// An ordered_json keeps keys as they are inserted, so the order of these statements is the order
// in a file; plain json sorts them.
template <class Json>
void writeRef(Json& j, const Ref& r) {
  j = Json::object();
  j["code"] = r.Code;
  j["name"] = r.Name;
  j["dxcc"] = r.DXCC;
  j["group"] = r.Group;
  j["subgrp"] = r.SubGrp;
  if (!r.DXCCList.empty()) j["dxcc_list"] = r.DXCCList;
  if (!r.Pattern.empty()) j["pattern"] = r.Pattern;
  j["valid"] = r.Valid;
  if (!r.ValidFrom.empty()) j["valid_from"] = r.ValidFrom;
  if (!r.ValidTo.empty()) j["valid_to"] = r.ValidTo;
  if (r.Score != 0) j["score"] = r.Score;
  if (r.Bonus != 0) j["bonus"] = r.Bonus;
  if (!r.GridSquare.empty()) j["gridsquare"] = r.GridSquare;
  if (!r.Alias.empty()) j["alias"] = r.Alias;
}

}  // namespace

void to_json(nlohmann::json& j, const Ref& r) { writeRef(j, r); }
void to_json(nlohmann::ordered_json& j, const Ref& r) { writeRef(j, r); }

void from_json(const nlohmann::json& j, Ref& r) {
  // Clears what the caller's object held, so a key missing from the JSON leaves a default and not
  // an old value.
  r = Ref{};
  // The entity numbers, score and bonus go through the checked reads: a
  // fraction was cut and a number beyond the field cast as it came.
  ReadMember(j, "code", r.Code);
  ReadMember(j, "name", r.Name);
  ReadMember(j, "dxcc", r.DXCC);
  ReadMember(j, "group", r.Group);
  ReadMember(j, "subgrp", r.SubGrp);
  ReadMember(j, "dxcc_list", r.DXCCList);
  ReadMember(j, "pattern", r.Pattern);
  ReadMember(j, "valid", r.Valid);
  ReadMember(j, "valid_from", r.ValidFrom);
  ReadMember(j, "valid_to", r.ValidTo);
  ReadMember(j, "score", r.Score);
  ReadMember(j, "bonus", r.Bonus);
  ReadMember(j, "gridsquare", r.GridSquare);
  ReadMember(j, "alias", r.Alias);
}

std::string EncodeDXCCList(const std::vector<std::int64_t>& list) {
  if (list.empty()) return {};
  return nlohmann::json(list).dump();
}

std::vector<std::int64_t> DecodeDXCCList(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return {};
  // With exceptions off, broken text gives a discarded value, which is no array.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<std::int64_t> out;
  out.reserve(parsed.size());
  for (const auto& v : parsed) {
    // This test comes first because is_number_integer is also true for unsigned numbers, and
    // 18446744073709551615 would then turn into -1.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
      out.push_back(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    } else if (v.is_number_integer()) {
      out.push_back(v.get<std::int64_t>());
    } else {
      return {};
    }
  }
  return out;
}

}  // namespace karvex::awardref
