/*
 * Converts references to and from JSON, and their DXCC lists to and from the text form kept in a
 * single field. Reading a reference tolerates missing keys, while decoding a DXCC list gives
 * either the whole list or nothing.
 */
#include "awardref/ref.h"

#include <limits>

#include "base/text.h"

namespace karvex::awardref {

namespace {

// A missing or null key leaves out as it was; a value of the wrong type throws.
template <class T>
void readIf(const nlohmann::json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
}

// A template, so both JSON types get the same keys. Optional fields are left out when empty or
// zero.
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
  // Without this reset, keys missing from j would keep the values r held before.
  r = Ref{};
  readIf(j, "code", r.Code);
  readIf(j, "name", r.Name);
  readIf(j, "dxcc", r.DXCC);
  readIf(j, "group", r.Group);
  readIf(j, "subgrp", r.SubGrp);
  readIf(j, "dxcc_list", r.DXCCList);
  readIf(j, "pattern", r.Pattern);
  readIf(j, "valid", r.Valid);
  readIf(j, "valid_from", r.ValidFrom);
  readIf(j, "valid_to", r.ValidTo);
  readIf(j, "score", r.Score);
  readIf(j, "bonus", r.Bonus);
  readIf(j, "gridsquare", r.GridSquare);
  readIf(j, "alias", r.Alias);
}

std::string EncodeDXCCList(const std::vector<std::int64_t>& list) {
  // Empty becomes "", not "[]", and DecodeDXCCList reads both as empty.
  if (list.empty()) return {};
  return nlohmann::json(list).dump();
}

std::vector<std::int64_t> DecodeDXCCList(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return {};
  // A parse error gives a discarded value, which fails the array check below.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<std::int64_t> out;
  out.reserve(parsed.size());
  for (const auto& v : parsed) {
    // Must be tested first, since is_number_integer is also true for unsigned values. One bad
    // element drops the whole list: [1,6] gives 1 and 6, [1,"6"] gives nothing.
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
