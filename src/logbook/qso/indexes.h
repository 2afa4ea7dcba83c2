// Indexes of table qso that the store's frequent reads need on a large log
// (the worked-before answer asked on every keystroke, the oldest-first walk
// of an export). They are not part of the numbered migrations: the logbook
// connection makes sure they exist each time a logbook is connected.
#pragma once

#include <memory>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::qso {

// EnsureIndexes creates those of the indexes that are missing, on a SQLite
// or a MySQL logbook (db.Backend()), and leaves existing ones alone. The
// first run on a large log builds them, which takes a few seconds for a
// million contacts; later runs find them at once. A failure costs speed, not
// correctness: the caller may log it and carry on. Error: "create index
// <name>: …" (MySQL also "look for index <name>: …").
// On SQLite it then drops the indexes of the migrations that its own make
// redundant (error "drop index <name>: …") and refreshes the statistics as
// RefreshStatistics does.
Status EnsureIndexes(db::DB& db);

// CreateMissingIndexes is EnsureIndexes without the statistics, for a caller
// that refreshes them later (RefreshStatistics): a full ANALYZE of a large
// log takes seconds, and what comes first need not wait for it. Errors as
// EnsureIndexes's.
Status CreateMissingIndexes(db::DB& db);

// RefreshStatistics gathers the query planner's statistics of table qso
// (ANALYZE) on a SQLite logbook that has none or whose size changed by a
// quarter since they were gathered; otherwise, and on MySQL, it does
// nothing. Without them SQLite takes a filter on a common value (a band) for
// a rare one, picks the index of that column and sorts every match instead
// of reading the start-time index in order. A full ANALYZE of a million
// contacts takes a few seconds, so it runs only when the log has changed
// that much: when a logbook is connected and after large writes. A failure
// costs speed, not correctness. Errors: "count qso: …", "analyze qso: …".
Status RefreshStatistics(db::DB& db);

// IndexPause sets the secondary indexes of table qso aside while an import
// fills an empty SQLite logbook. Every row of an import lands at a random
// place of each index keyed by a value in no order (the call, the grid,
// the entity); once the indexes outgrow the page cache nearly every insert
// reads a page back and writes one out, and the import grows faster than
// the log (an empty log of a million contacts took twice as long as the
// rows alone and the indexes built once afterwards). Building each index
// once from the finished table sorts its entries instead.
//
// The statements of the indexes set aside are kept in the table
// qso_paused_indexes of the same file, written in the transaction that
// drops them and dropped again once they are all made: a program stopped
// before End leaves them there, and the next EnsureIndexes makes them
// again. The rows themselves are never touched.
class IndexPause {
 public:
  // Begin drops the indexes when the logbook is SQLite and table qso holds
  // no row; otherwise (and on any failure, which costs speed only) the pause
  // is inactive and nothing changed. Error: "pause indexes: …".
  static Result<IndexPause> Begin(std::shared_ptr<db::DB> db);

  IndexPause() = default;
  IndexPause(IndexPause&& other) noexcept;
  IndexPause& operator=(IndexPause&& other) noexcept;
  IndexPause(const IndexPause&) = delete;
  IndexPause& operator=(const IndexPause&) = delete;
  // An active pause still open makes the indexes again.
  ~IndexPause();

  bool Active() const { return db_ != nullptr; }
  // End makes the indexes again, one transaction each, then refreshes the
  // planner's statistics; the pause is over whatever the outcome (what
  // failed stays for the next EnsureIndexes). Errors as
  // RestorePausedIndexes's, and RefreshStatistics's.
  Status End();

 private:
  explicit IndexPause(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}
  std::shared_ptr<db::DB> db_;
};

// RestorePausedIndexes makes the indexes an IndexPause left set aside (a
// program stopped in the middle of an import) and empties its table; an
// index that exists again meanwhile is passed over. EnsureIndexes calls it
// first. Errors: "read paused indexes: …", "make index <name>: …".
Status RestorePausedIndexes(db::DB& db);

}  // namespace karvex::qso
