// The award snapshot: every contact of the log with the fields award
// matching reads, already enriched, held in memory in compact form (see
// records.h) for as long as the log's revision text stays the same and
// nobody drops it. The award tables, the statistics and the missing-contact
// list are computed from it, so asking again on an unchanged log does not
// read the log again.
//
// Contacts logged since the snapshot was read are read alone and merged
// into the held one in place; any other change of the revision (a contact
// deleted, the log replaced) drops it before the log is read again, so the
// old and the new one never take the memory twice.
//
// Thread rules: any thread may call Get and Drop at the same time. The
// snapshot's lock is held only to compare, hand out, store or drop it, never
// while the log is read. A Contacts handed out keeps the records unchanged
// while it lives: a merge waits for it (for a few seconds at most, then the
// log is read into a new snapshot instead); it must be released on the
// thread that got it.
#pragma once

#include <cstddef>
#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "awards/engine/def.h"
#include "awards/engine/engine.h"
#include "awards/stats/records.h"
#include "base/error.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"

namespace karvex::awardstats {

// Held: the records of one snapshot with the revision they are of; both
// change only under the exclusive lock. `columns` are the columns of the
// log its records were read with, fixed for its life: the fields of the
// others are empty.
struct Held {
  std::shared_timed_mutex mu;
  Records records;
  std::string rev;  // "" when it is of no revision (not kept)
  qso::AwardColumns columns = qso::kEveryAwardColumn;
};

// ColumnsFor: the columns of the log that matching the awards reads: the
// fields their rules name, and those every award and the enrichment read
// (the call, band, mode, continent, zones, entity, QSL flags, dates and
// extras).
qso::AwardColumns ColumnsFor(const std::vector<award::Def>& defs);

// FieldsRead: the fields of the contacts a pass reads, so that the others
// are not filled for it.
struct FieldsRead {
  std::bitset<kRecordTexts.size()> texts;  // bit t: kRecordTexts[t]
  std::vector<std::string> extrasKeys;     // the keys of the extras it reads; none: all
};
// FieldsMatched: what matching the awards and counting them read: the
// fields their rules name, the band, mode and QSL flags, the manual
// references among the extras (the numbers and the date are always filled).
FieldsRead FieldsMatched(const std::vector<award::Def>& defs);

// Contacts: the snapshot's records as one caller reads them.
class Contacts {
 public:
  Contacts(std::shared_ptr<Held> held, std::shared_lock<std::shared_timed_mutex> lock)
      : held_(std::move(held)), lock_(std::move(lock)) {}

  std::size_t size() const { return held_->records.size(); }
  bool empty() const { return held_->records.empty(); }
  const Records& records() const { return held_->records; }
  // At: contact i as a record of its own.
  qso::QSO At(std::size_t i) const { return held_->records.At(i); }
  // Range gives the contacts to the award engine; it may read them from
  // several threads at once.
  award::QSORange Range() const;
  // The same filling only `fields`: the others read empty, the extras as
  // none unless they may hold a key of `fields` (any extras when it names
  // none).
  award::QSORange Range(const FieldsRead& fields) const;

 private:
  std::shared_ptr<Held> held_;
  std::shared_lock<std::shared_timed_mutex> lock_;
};

using QSOList = std::shared_ptr<const Contacts>;

class Snapshot {
 public:
  // Enrich is called once per contact read, one contact after the other;
  // a whole read calls it on a thread of its own.
  using Enrich = std::function<void(qso::QSO&)>;

  // Get gives the held snapshot when the log's revision equals the one it
  // is of. When the log only gained contacts since then, those are read
  // (IterateForAwards after the greatest id held), enriched, merged in
  // place, and "awardSnapshot: added …" is logged. Otherwise the held one
  // is dropped and the log is read whole (oldest first), every record
  // enriched, "awardSnapshot: pulled …" logged and the new one kept. It
  // keeps nothing when the revision could not be read (the next call reads
  // again; the held one stays) or when the log is empty. A read error is
  // returned; a failed merge leaves the held one for the next call to
  // complete. Running out of memory throws std::bad_alloc, which the page
  // call answers as its error.
  //
  // `columns` are the columns the caller reads: a first read takes only
  // those, and a held snapshot read with fewer is read again whole with
  // every column, so that it serves any caller after that.
  Result<QSOList> Get(const qso::Repo& log, const Enrich& enrich,
                      const qso::AwardColumns& columns = qso::kEveryAwardColumn) {
    return Get(log.Revision(), log, enrich, columns);
  }
  // The same with the revision already read (rev: the answer of Revision).
  Result<QSOList> Get(const Result<std::string>& rev, const qso::Repo& log, const Enrich& enrich,
                      const qso::AwardColumns& columns = qso::kEveryAwardColumn);

  // Drop forgets the held snapshot: edits change stored contacts without
  // changing the revision text.
  void Drop();

 private:
  // merge brings `held` from its revision to `rev` when the log only gained
  // contacts; false when it cannot (then the log is read whole).
  Result<bool> merge(const std::shared_ptr<Held>& held, const std::string& rev, const qso::Repo& log,
                     const Enrich& enrich);
  Result<QSOList> readWhole(const Result<std::string>& rev, const qso::Repo& log, const Enrich& enrich,
                            const qso::AwardColumns& columns);
  void dropIf(const std::shared_ptr<Held>& held);

  std::mutex mu_;
  std::shared_ptr<Held> held_;  // null: none held
};

}  // namespace karvex::awardstats
