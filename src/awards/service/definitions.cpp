// Award definitions as the program works with them: the user's list from
// the settings merged with the built-in catalog on every read, so that a
// change of "awards.defs" is seen by the next read and copies of catalog
// awards that nobody edited follow the catalog by themselves.
#include <string_view>

#include "awards/service/service.h"
#include "awards/engine/catalog.h"
#include "base/text.h"

namespace karvex::awards {

namespace {

constexpr std::string_view kDefsKey = "awards.defs";


}  // namespace

std::string Service::storedAwardDefs() {
  auto store = settings();
  if (!store) return "";
  // The global list is the user's; the profile's is read only when there is
  // no global one (lists kept before definitions became global). A read
  // error counts as no list.
  std::string stored = store->GetGlobal(kDefsKey).value_or(std::string());
  if (TrimSpace(stored).empty()) stored = store->Get(kDefsKey).value_or(std::string());
  return stored;
}

std::vector<award::Def> Service::awardDefs() {
  if (!settings()) return award::Defaults();
  return award::EffectiveDefs(storedAwardDefs(), award::Defaults());
}

award::MergeResult Service::mergeCatalog(std::vector<award::Def> stored) {
  return award::MergeCatalog(std::move(stored), award::Defaults());
}

award::Def Service::defByCode(const std::vector<award::Def>& defs, std::string_view code) {
  return award::DefByCode(defs, code);
}

}  // namespace karvex::awards
