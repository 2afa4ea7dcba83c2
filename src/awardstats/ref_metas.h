// The reference lists the award engine matches against, read from the
// reference store for the awards that are not dynamic.
#pragma once

#include <vector>

#include "award/def.h"
#include "award/engine.h"
#include "awardref/repo.h"

namespace karvex::awardstats {

// RefMetas gives, under each upper-case award code, the stored list of every
// given definition that is not dynamic. An award whose list is empty or
// cannot be read gets no entry: it is matched without a list, which is what
// an award with no list at all would be. Without a store: an empty map.
award::RefLists RefMetas(const awardref::Repo* store, const std::vector<award::Def>& defs);

// ListFor is the one list of `lists` for the definition, empty when none.
const std::vector<award::RefMeta>& ListFor(const award::RefLists& lists, const award::Def& def);

}  // namespace karvex::awardstats
