// The award bundle: the file in which award definitions travel with their
// reference lists. The awards folder keeps one bundle per award and the
// bundle exports write the same format, so both go through EncodeBundle
// (package awardref).
//
// The text is indented two spaces per level, keys in field order, with no
// line break after the closing brace, and "<", ">" and "&" inside strings
// written as \u003c, \u003e and \u0026, so a file pasted into a web page or
// a mail can never open a tag there.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "awards/engine/def.h"
#include "awards/refs/ref.h"
#include "base/error.h"

namespace karvex::awardref {

inline constexpr std::int64_t kBundleVersion = 1;

struct BundleEntry {
  award::Def def;
  // The whole list in reference-code order; an empty list is written as
  // null, the key itself is always there.
  std::vector<Ref> references;
};

// EncodeBundle writes {"version": 1, "exported_at": <UTC, to the second,
// "Z">, "awards": [{"def", "references"}...]}. Text that is not UTF-8 is
// written with U+FFFD in place of the bad bytes; any other failure of the
// encoder is returned as "encode bundle: <cause>".
Result<std::string> EncodeBundle(const std::vector<BundleEntry>& awards,
                                 std::chrono::system_clock::time_point exportedAt);

// WriteBundleJSON applies the bundle's writing rules to any JSON value (the
// single-award catalog form uses them too).
Result<std::string> WriteBundleJSON(const nlohmann::ordered_json& value);

}  // namespace karvex::awardref
