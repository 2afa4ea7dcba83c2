/*
 * Encodes award definitions with their references as one indented JSON text. EncodeBundle builds
 * the document and passes it to WriteBundleJSON, which dumps it and then escapes the markup
 * characters. Exceptions thrown on the way become failed results.
 */
#include "awardref/bundle.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace karvex::awardref {

namespace {

// The dump leaves "<", ">" and "&" raw only inside strings (keys included),
// so replacing them in the whole text escapes exactly those.
std::string EscapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> WriteBundleJSON(const nlohmann::ordered_json& value) {
  try {
    // With the replace handler, bytes that are not UTF-8 become the replacement character instead
    // of making dump throw.
    return EscapeMarkup(value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace));
  } catch (const std::exception& e) {
    return Fail(fmt::format("encode bundle: {}", e.what()));
  }
}

Result<std::string> EncodeBundle(const std::vector<BundleEntry>& awards,
                                 std::chrono::system_clock::time_point exportedAt) {
  try {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& a : awards) {
      nlohmann::ordered_json entry;
      entry["def"] = a.def;
      // An award without references is written as null, not as [].
      if (a.references.empty()) {
        entry["references"] = nullptr;
      } else {
        entry["references"] = a.references;
      }
      list.push_back(std::move(entry));
    }
    nlohmann::ordered_json bundle;
    bundle["version"] = kBundleVersion;
    // Without the floor, %S would also print the fraction; 12:30:45.9 gives 12:30:45Z.
    bundle["exported_at"] = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(exportedAt));
    bundle["awards"] = std::move(list);
    return WriteBundleJSON(bundle);
  } catch (const std::exception& e) {
    return Fail(fmt::format("encode bundle: {}", e.what()));
  }
}

}  // namespace karvex::awardref
