/*
 * Builds the award list in use from the stored text and the built-in catalog: decode, migrate,
 * then merge, falling back to the catalog alone when no stored list can be used.
 */
#include "awards/engine/effective.h"

#include <unordered_map>

#include "awards/engine/catalog.h"
#include "base/text.h"

namespace karvex::award {

MergeResult MergeCatalog(std::vector<Def> stored, const std::vector<Def>& catalog) {
  MergeResult r;
  std::unordered_map<std::string, std::size_t> index;
  // The map holds positions, which stay valid when the vector grows below. If a code is stored
  // twice, the later position wins and only that copy can be updated.
  for (std::size_t i = 0; i < stored.size(); ++i) index[CodeKey(stored[i].Code)] = i;

  for (const Def& c : catalog) {
    std::string key = CodeKey(c.Code);
    auto it = index.find(key);
    if (it == index.end()) {
      stored.push_back(c);
      r.changed = true;
      continue;
    }
    Def& mine = stored[it->second];
    if (mine.UserEdited || mine.Version >= c.Version) continue;
    // Taken out first because the assignment below overwrites the whole definition, the user's
    // switch included.
    bool valid = mine.Valid;
    mine = c;
    mine.Valid = valid;
    r.updated.push_back(std::move(key));
    r.changed = true;
  }
  r.defs = std::move(stored);
  return r;
}

Def DefByCode(const std::vector<Def>& defs, std::string_view code) {
  std::string want = ToUpperASCII(code);
  for (const auto& d : defs) {
    if (CodeKey(d.Code) == want) return d;
  }
  return {};
}

std::vector<Def> EffectiveDefs(std::string_view stored, const std::vector<Def>& catalog) {
  if (TrimSpace(stored).empty()) return catalog;
  auto defs = DecodeDefs(stored);
  if (!defs || defs->empty()) return catalog;
  auto [migrated, changed] = Migrate(*defs, catalog);
  (void)changed;
  return MergeCatalog(std::move(migrated), catalog).defs;
}

}  // namespace karvex::award
