// The effective award definitions: the user's stored list merged with the
// built-in catalog on every read, so that copies of catalog awards nobody
// edited follow the catalog by themselves while an edited award keeps the
// user's definition. Nothing is kept between reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "awards/engine/def.h"

namespace karvex::award {

struct MergeResult {
  std::vector<Def> defs;
  // Code keys of stored definitions replaced by a newer catalog version.
  std::vector<std::string> updated;
  // A definition was replaced or a catalog award appended.
  bool changed = false;
};

// MergeCatalog: a stored definition that is not user-edited and has a lower
// version than its catalog award is replaced in place by the catalog's,
// keeping the stored Valid; catalog awards the list lacks are appended in
// catalog order; every other stored definition stays as it is.
MergeResult MergeCatalog(std::vector<Def> stored, const std::vector<Def>& catalog);

// DefByCode: the first definition whose trimmed code equals `code` without
// regard to case; an empty Def when none does.
Def DefByCode(const std::vector<Def>& defs, std::string_view code);

// EffectiveDefs builds the effective list from the stored "awards.defs"
// text: blank text, text that is not a JSON array of definitions, or an
// empty array give the catalog's definitions; otherwise the stored list is
// migrated and merged with the catalog.
std::vector<Def> EffectiveDefs(std::string_view stored, const std::vector<Def>& catalog);

}  // namespace karvex::award
