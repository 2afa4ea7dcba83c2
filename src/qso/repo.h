// Repo is the only way into table qso. It holds the logbook's database handle
// and nothing else: no cache, no lock. Each operation is one statement or one
// transaction on the shared handle, so any thread may call it at any time.
// Operations whose SQL differs between engines read db::Dialect() at each call.
//
// A read of one row that finds none fails with the database layer's no-rows
// error ("sql: no rows in result set", kind NoRows), possibly wrapped; callers
// test e.error().Is(ErrorKind::NoRows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "db/db.h"
#include "qso/filter.h"
#include "qso/qso.h"

namespace karvex::qso {

// ListFilter is the page's simple list query: callsign substring; band, mode
// and station callsign equal; limit (below 1: 500, at most 1,000,000);
// offset. JSON members: callsign, band, mode, station_callsign, limit,
// offset; a missing member counts as empty or 0.
struct ListFilter {
  std::string callsign;
  std::string band;
  std::string mode;
  std::string station_callsign;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};
void from_json(const nlohmann::json& j, ListFilter& f);

// PageSize is the number of rows List and ListFiltered return at most for a
// requested limit: 500 when below 1, never above 1,000,000.
inline constexpr std::int64_t kDefaultPageSize = 500;
inline constexpr std::int64_t kMaxPageSize = 1'000'000;
std::int64_t PageSize(std::int64_t limit);

// Visitor receives each record of a walk as soon as its row is read; its
// first error stops the walk and becomes the walk's result, unchanged.
using Visitor = std::function<Status(const QSO&)>;

class Repo {
 public:
  explicit Repo(std::shared_ptr<db::DB> db);

  // ---- Writing and reading. ---------------------------------------------------

  // Add stores one record (callsign trimmed and upper-cased; an unset start
  // becomes now) and gives the new id; the caller's record is not changed.
  // Errors: "empty callsign"; "insert qso: <cause>".
  Result<std::int64_t> Add(const QSO& q) const;

  // AddBatch stores records in one transaction, prepared like Add; records
  // whose callsign is blank are dropped silently. Gives the number stored.
  // All or nothing. Errors: "begin tx: …", "prepare batch insert: …",
  // "insert qso \"<call>\": …" (SQLite), "batch insert: …" (MySQL, 200 rows
  // per statement), "commit batch: …".
  Result<std::int64_t> AddBatch(std::span<const QSO> records) const;

  // Update writes all 125 columns of the row with the record's id (fields
  // left empty are cleared; award_refs and created_at stay). Errors: "missing
  // id", "empty callsign", "update qso <id>: …", the no-rows error when no
  // row has the id.
  Status Update(const QSO& q) const;

  // GetByID: "scan qso: sql: no rows in result set" when there is no such row.
  Result<QSO> GetByID(std::int64_t id) const;

  // List gives a page newest first (then higher id first). Errors: "query
  // qso: …", "scan qso: …", or the cursor's error after the last row.
  Result<std::vector<QSO>> List(const ListFilter& filter) const;

  // IterateAll walks the whole log oldest first (then lower id first),
  // holding one record at a time. Errors: "query qso: …", "scan qso: …", the
  // visitor's error unchanged.
  Status IterateAll(const Visitor& visit) const;

  // Delete removes one row. Errors: "delete qso <id>: …", the no-rows error.
  Status Delete(std::int64_t id) const;

  // DeleteMany removes the rows of any number of ids in one transaction and
  // gives the number removed; an empty list runs nothing. Error: "delete
  // qsos: …" (and nothing removed).
  Result<std::int64_t> DeleteMany(std::span<const std::int64_t> ids) const;

  // DeleteAll empties the table and, on SQLite, compacts the file (VACUUM).
  // Errors: "delete all qso: …"; "delete ok (<n> rows) but vacuum failed: …",
  // in which case the rows stay deleted.
  Result<std::int64_t> DeleteAll() const;

  // Revision is "<row count>:<highest id>" ("0:0" for an empty table): it
  // changes when rows are added or deleted, not when one is updated.
  Result<std::string> Revision() const;

  // DistinctExtraKeys gives the extras keys used by the newest `limit` rows
  // that have extras (limit <= 0: 5000), in no particular order.
  Result<std::vector<std::string>> DistinctExtraKeys(int limit) const;

  // ---- Filtered reads. ----------------------------------------------------------
  // Filter errors ("unknown filter field …", "unknown operator …") stop the
  // call before any statement runs.

  // ListFiltered gives one page of matches, newest first. Errors: "query
  // qso: …", "scan qso: …".
  Result<std::vector<QSO>> ListFiltered(const QueryFilter& filter) const;

  // CountFiltered counts every match (limit and offset play no part).
  Result<std::int64_t> CountFiltered(const QueryFilter& filter) const;

  // IterateFiltered walks every match oldest first.
  Status IterateFiltered(const QueryFilter& filter, const Visitor& visit) const;

  // IterateByIDs walks the rows of the given ids oldest first, each once;
  // unknown ids are not visited, an empty list visits nothing. Any number of
  // ids is accepted.
  Status IterateByIDs(std::span<const std::int64_t> ids, const Visitor& visit) const;

  // Count is the number of contacts in the log.
  Result<std::int64_t> Count() const;

  // LastQSOTime gives the start of the newest stored (highest id) contact
  // whose operator is `callsign` (trimmed, case ignored); nullopt when there
  // is none, its time is unreadable, or the database fails.
  std::optional<Time> LastQSOTime(std::string_view callsign) const;

  // ExistsByQueueID tells whether a contact carries the outbox queue id in
  // its extras; a blank id answers false without a statement.
  Result<bool> ExistsByQueueID(std::string_view queue_id) const;

 private:
  Status walk(std::string_view sql, const db::Args& values, const Visitor& visit) const;
  // walkOwned is walk whose visitor may take the record over.
  Status walkOwned(std::string_view sql, const db::Args& values, const std::function<Status(QSO&)>& visit) const;
  Result<std::vector<QSO>> page(std::string_view sql, const db::Args& values, std::size_t expected) const;
  Result<std::int64_t> addBatchSQLite(std::span<const QSO> records) const;
  Result<std::int64_t> addBatchMySQL(std::span<const QSO> records) const;

  std::shared_ptr<db::DB> db_;
};

}  // namespace karvex::qso
