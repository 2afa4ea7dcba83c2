// Award definitions as the program works with them: the user's list from
// the settings merged with the built-in catalog on every read, so that a
// change of "awards.defs" is seen by the next read and copies of catalog
// awards that nobody edited follow the catalog by themselves.
#include <array>
#include <string_view>

#include "app/app.h"
#include "app/app_ops.h"
#include "award/catalog.h"
#include "base/text.h"

namespace karvex::app {

namespace {

constexpr std::string_view kDefsKey = "awards.defs";

// The QSO fields an award rule may read, in the order the editor offers them.
constexpr std::array<std::string_view, 20> kAwardFields = {
    "dxcc", "cqz", "ituz", "prefix",   "callsign", "state", "us_county", "cont", "country", "grid",
    "grid4", "iota", "sota_ref", "pota_ref", "wwff", "name", "qth", "address", "comment", "note",
};

}  // namespace

std::string App::storedAwardDefs() {
  auto store = settings;
  if (!store) return "";
  // The global list is the user's; the profile's is read only when there is
  // no global one (lists kept before definitions became global). A read
  // error counts as no list.
  std::string stored = store->GetGlobal(kDefsKey).value_or(std::string());
  if (TrimSpace(stored).empty()) stored = store->Get(kDefsKey).value_or(std::string());
  return stored;
}

std::vector<award::Def> App::awardDefs() {
  if (!settings) return award::Defaults();
  return award::EffectiveDefs(storedAwardDefs(), award::Defaults());
}

award::MergeResult App::mergeCatalog(std::vector<award::Def> stored) {
  return award::MergeCatalog(std::move(stored), award::Defaults());
}

award::Def App::defByCode(const std::vector<award::Def>& defs, std::string_view code) {
  return award::DefByCode(defs, code);
}

void registerAwardOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetAwardDefs", [&app] { return app.awardDefs(); });
  table.Add("AwardFields", [] { return std::vector<std::string>(kAwardFields.begin(), kAwardFields.end()); });
}

}  // namespace karvex::app
