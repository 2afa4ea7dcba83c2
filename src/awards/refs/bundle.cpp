/*
 * Turns award definitions and their references into the text of a bundle. EncodeBundle builds an
 * ordered JSON object in memory and passes it to WriteBundleJSON, which dumps it and then escapes
 * the markup characters. Each function turns a standard exception into an error result, so callers
 * check the Result instead of catching.
 */
#include "awards/refs/bundle.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/json_text.h"

namespace karvex::awardref {

Result<std::string> WriteBundleJSON(const nlohmann::ordered_json& value) {
  try {
    // Escaping can run over the finished text because JSON's own syntax uses none of the three
    // characters; they occur only inside strings.
    return EscapeMarkupInJSON(value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace));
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
      // An empty vector would be written as [], so the null has to be set by hand.
      if (a.references.empty()) {
        entry["references"] = nullptr;
      } else {
        entry["references"] = a.references;
      }
      list.push_back(std::move(entry));
    }
    nlohmann::ordered_json bundle;
    bundle["version"] = kBundleVersion;
    // Without the floor, the seconds would be printed with a fraction: 22.9 s is written as 22.
    bundle["exported_at"] = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(exportedAt));
    bundle["awards"] = std::move(list);
    return WriteBundleJSON(bundle);
  } catch (const std::exception& e) {
    return Fail(fmt::format("encode bundle: {}", e.what()));
  }
}

}  // namespace karvex::awardref
