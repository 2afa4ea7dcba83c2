// The reference lists the award engine matches against, read from the
// reference store for the awards that are not dynamic.
#pragma once

#include <vector>

#include "awards/engine/def.h"
#include "awards/engine/engine.h"
#include "awards/refs/repo.h"

namespace karvex::awardstats {

// RefMetas gives, under each upper-case award code, the stored list of every
// given definition that is not dynamic. Such an award matches its values
// against its list, so an empty stored list is given as an empty entry and
// the award counts nothing until the list is filled. A list that cannot be
// read gets no entry (matched without a list). Without a store: an empty map.
award::RefLists RefMetas(const awardref::Repo* store, const std::vector<award::Def>& defs);

// ListFor is the one list of `lists` for the definition, empty when none.
const std::vector<award::RefMeta>& ListFor(const award::RefLists& lists, const award::Def& def);

// Prepare is the definition with its list of `lists`, given as the award's
// own when `lists` holds an entry for it, an empty one included.
award::PreparedAward Prepare(const award::RefLists& lists, const award::Def& def);

}  // namespace karvex::awardstats
