// A whole read of the log into the award snapshot's records.
#pragma once

#include <functional>

#include "awards/stats/records.h"
#include "base/error.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"

namespace karvex::awardstats {

// ReadLog appends every contact of the log to `records` in the award walk's
// order, each enriched by `enrich` (when given) before it is compacted.
// `enrich` is called once per contact, one contact after the other, on a
// thread of its own. The log's statement runs on the calling thread; reading
// the rows into records and compacting them each run on a thread of their
// own beside it (all on the calling thread when no thread can be started).
// Only `columns` of the log are read: the fields of the others are empty.
// Errors: those of IterateForAwards; running out of memory throws.
Status ReadLog(const qso::Repo& log, const std::function<void(qso::QSO&)>& enrich, Records& records,
               const qso::AwardColumns& columns = qso::kEveryAwardColumn);

}  // namespace karvex::awardstats
