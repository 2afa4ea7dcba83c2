// The award snapshot: every contact of the log with the fields award
// matching reads, already enriched, held in memory for as long as the log's
// revision text stays the same and nobody drops it. The award tables, the
// statistics and the missing-contact list are computed from it, so asking
// again on an unchanged log does not read the log again.
//
// Thread rules: any thread may call Get and Drop at the same time. The lock
// is held only to compare, hand out, store or drop the list, never while the
// log is read: two callers that both miss both read, and the list stored
// last wins. A list handed out is never changed and stays valid for whoever
// holds it after it was dropped or replaced.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "qso/qso.h"
#include "qso/repo.h"

namespace karvex::awardstats {

using QSOList = std::shared_ptr<const std::vector<qso::QSO>>;

class Snapshot {
 public:
  // Get gives the held list when the log's revision equals the one it was
  // read at; otherwise it reads the log (IterateForAwards, oldest first),
  // enriches every record, logs "awardSnapshot: pulled …" and keeps the new
  // list. It keeps nothing when the revision could not be read (the next
  // call reads again) or when the log is empty. A read error is returned and
  // leaves the held list as it was.
  Result<QSOList> Get(const qso::Repo& log, const std::function<void(qso::QSO&)>& enrich) {
    return Get(log.Revision(), log, enrich);
  }
  // The same with the revision already read (rev: the answer of Revision).
  Result<QSOList> Get(const Result<std::string>& rev, const qso::Repo& log,
                      const std::function<void(qso::QSO&)>& enrich);

  // Drop forgets the held list: edits change stored contacts without
  // changing the revision text.
  void Drop();

 private:
  std::mutex mu_;
  QSOList list_;     // null: none held
  std::string rev_;  // the revision read before list_ was read
};

}  // namespace karvex::awardstats
