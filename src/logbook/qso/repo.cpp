#include "logbook/qso/repo.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "base/json_members.h"
#include "logbook/qso/batch_cache.h"
#include "logbook/qso/entity_cache.h"
#include "logbook/qso/fields.h"
#include "logbook/qso/ids.h"
#include "logbook/qso/indexes.h"
#include "logbook/qso/row.h"
#include "logbook/qso/text.h"
#include "logbook/qso/walk.h"

namespace karvex::qso {

namespace {

// Rows per multi-row insert on MySQL: 200 × 127 values stays far below the
// server's 65,535 placeholders per statement.
constexpr std::size_t kMySQLBatchRows = 200;
constexpr int kDefaultExtraKeyRows = 5000;

Error NoRows() { return Error{"sql: no rows in result set", ErrorKind::NoRows}; }

Time Now() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

// prepareForWrite normalises the callsign and fills an unset start with the
// current time; false when the callsign is blank.
bool prepareForWrite(QSO& q) {
  q.callsign = detail::NormaliseCallsign(q.callsign);
  if (q.callsign.empty()) return false;
  if (IsZero(q.qso_date)) q.qso_date = Now();
  return true;
}

// insertValuesFor fills `out` with the insert value list of `q` prepared as
// prepareForWrite would, without copying the record; false (and `out`
// unusable) when the callsign is blank.
bool insertValuesFor(const QSO& q, db::Args& out) {
  std::string call = detail::NormaliseCallsign(q.callsign);
  if (call.empty()) return false;
  writeInsertArgs(q, out);
  out[kArgCallsign] = std::move(call);
  if (IsZero(q.qso_date)) out[kArgQSODate] = FormatTimestamp(Now());
  return true;
}

const std::string& UpdateSetClause() {
  static const std::string text = [] {
    std::string out;
    for (std::size_t i = detail::kFirstWritten; i < detail::kFirstWritten + detail::kWrittenCount; ++i) {
      if (!out.empty()) out += ", ";
      out += fmt::format("{} = ?", detail::kFields[i].column);
    }
    return out;
  }();
  return text;
}

const std::string& InsertHead() {
  static const std::string text = "INSERT INTO qso (" + ColumnList() + ", created_at, updated_at) VALUES ";
  return text;
}

Status NoOpRow(const db::Row&) { return {}; }

// Writes of at least this many rows (an import, a bulk delete) may change
// the log enough for the planner's statistics to go stale; smaller ones
// cannot change it by the quarter RefreshStatistics looks for.
constexpr std::int64_t kLargeWriteRows = 1000;

// afterLargeWrite refreshes the statistics after a large write. Its failure
// costs speed only, and the write itself succeeded, so it is not reported.
void afterLargeWrite(db::DB& db, std::int64_t rows) {
  if (rows >= kLargeWriteRows) (void)RefreshStatistics(db);
}

}  // namespace

std::int64_t PageSize(std::int64_t limit) {
  if (limit < 1) return kDefaultPageSize;
  return std::min(limit, kMaxPageSize);
}

std::size_t PageReserve(std::int64_t limit) {
  return static_cast<std::size_t>(std::min<std::int64_t>(PageSize(limit), 16'384));
}

void from_json(const nlohmann::json& j, ListFilter& f) {
  f = ListFilter{};
  ReadMember(j, "callsign", f.callsign);
  ReadMember(j, "band", f.band);
  ReadMember(j, "mode", f.mode);
  ReadMember(j, "station_callsign", f.station_callsign);
  ReadMember(j, "limit", f.limit);
  ReadMember(j, "offset", f.offset);
}

Repo::Repo(std::shared_ptr<db::DB> db)
    : db_(std::move(db)),
      entity_cache_(std::make_shared<detail::EntityCache>()),
      journal_(std::make_shared<detail::ChangeJournal>()) {}

// ---- Shared walks. ----------------------------------------------------------

// walkOwned streams the rows of a full select to `visit`, which may take each
// record over (page() moves them into its list). The query's own failure
// (before any row arrived) is "query qso: …"; a read error or the visitor's
// error comes back unchanged, as does a cursor error after rows were read.
Status Repo::walkOwned(std::string_view sql, const db::Args& values,
                       const std::function<Status(QSO&)>& visit) const {
  return detail::WalkRows(*db_, sql, values, "query qso", scanQSOInto, visit);
}

Status Repo::walk(std::string_view sql, const db::Args& values, const Visitor& visit) const {
  return walkOwned(sql, values, [&](QSO& q) { return visit(q); });
}

Result<std::vector<QSO>> Repo::page(std::string_view sql, const db::Args& values, std::size_t reserve) const {
  // Each row is read straight into its place in the list: a record moved
  // there from a scratch one would cost as much again as reading it. Errors
  // as walkOwned gives them.
  std::vector<QSO> out;
  out.reserve(reserve);
  bool any_row = false;
  std::optional<Error> stopped;
  auto st = db_->Query(sql, values, [&](const db::Row& row) -> Status {
    any_row = true;
    if (auto s = scanQSOInto(row, out.emplace_back()); !s) {
      stopped = s.error();
      return s;
    }
    return {};
  });
  if (stopped) return std::unexpected(*stopped);
  if (!st) return any_row ? std::unexpected(st.error()) : FailWrap("query qso", st.error());
  return out;
}

// ---- Writing. ---------------------------------------------------------------

Result<std::int64_t> Repo::Add(const QSO& q) const {
  db::Args values;
  if (!insertValuesFor(q, values)) return Fail("empty callsign");
  const std::uint64_t before = db_->Generation();
  auto r = db_->Exec(InsertSQL(), values);
  if (!r) return FailWrap("insert qso", r.error());
  detail::NoteChange(*db_, *entity_cache_, before, std::nullopt,
                     detail::ContactOf(q, std::get<std::string>(values[kArgQSODate])));
  if (followsWorked()) noteWorkedChange(before, std::nullopt, r->last_insert_id);
  return r->last_insert_id;
}

Result<std::int64_t> Repo::AddBatch(std::span<const QSO> records) const {
  auto stored = AddBatchPart(records);
  if (stored && db::Dialect() != "mysql") afterLargeWrite(*db_, *stored);
  return stored;
}

Result<std::int64_t> Repo::AddBatchPart(std::span<const QSO> records) const {
  // Records are prepared one at a time while writing rather than copied up
  // front: a whole-log import should not hold the log twice in memory.
  bool any = std::any_of(records.begin(), records.end(),
                         [](const QSO& q) { return !detail::TrimSpace(q.callsign).empty(); });
  if (!any) return 0;
  if (db::Dialect() == "mysql") return addBatchMySQL(records);
  return addBatchSQLite(records);
}

Status Repo::RefreshStatistics() const { return qso::RefreshStatistics(*db_); }

// One prepared insert, run once per record, so each row's created_at is the
// time of its own insert.
Result<std::int64_t> Repo::addBatchSQLite(std::span<const QSO> records) const {
  auto tx = db_->Begin();
  if (!tx) return FailWrap("begin tx", tx.error());
  std::int64_t stored = 0;
  {
    // The statement and the larger cache must be gone before the commit
    // hands the connection back.
    detail::BatchPageCache cache((*tx)->Connection());
    auto stmt = (*tx)->Prepare(InsertSQL());
    if (!stmt) return FailWrap("prepare batch insert", stmt.error());
    db::Args values;
    for (const auto& q : records) {
      if (!insertValuesFor(q, values)) continue;
      if (auto r = (*stmt)->Run(values, NoOpRow); !r) {
        return FailWrap(fmt::format("insert qso {}", Quote(std::get<std::string>(values[kArgCallsign]))), r.error());
      }
      ++stored;
    }
  }
  if (auto st = (*tx)->Commit(); !st) return FailWrap("commit batch", st.error());
  return stored;
}

// Multi-row inserts of kMySQLBatchRows records each (the last holds the rest).
Result<std::int64_t> Repo::addBatchMySQL(std::span<const QSO> records) const {
  auto tx = db_->Begin();
  if (!tx) return FailWrap("begin tx", tx.error());
  const std::string group = "(" + InsertPlaceholders() + ")";
  std::int64_t stored = 0;
  std::size_t in_chunk = 0;
  std::string sql;
  db::Args values;
  auto flush = [&]() -> Status {
    if (in_chunk == 0) return {};
    if (auto r = (*tx)->Exec(sql, values); !r) return FailWrap("batch insert", r.error());
    stored += static_cast<std::int64_t>(in_chunk);
    in_chunk = 0;
    return {};
  };
  db::Args record;
  for (const auto& q : records) {
    if (!insertValuesFor(q, record)) continue;
    if (in_chunk == 0) {
      sql = InsertHead();
      values.clear();
    } else {
      sql += ",";
    }
    sql += group;
    for (auto& v : record) values.push_back(std::move(v));
    if (++in_chunk == kMySQLBatchRows) {
      if (auto st = flush(); !st) return std::unexpected(st.error());
    }
  }
  if (auto st = flush(); !st) return std::unexpected(st.error());
  if (auto st = (*tx)->Commit(); !st) return FailWrap("commit batch", st.error());
  return stored;
}

Status Repo::Update(const QSO& q) const {
  if (q.id == 0) return Fail("missing id");
  QSO rec = q;
  if (!prepareForWrite(rec)) return Fail("empty callsign");
  db::Args values = args(rec);
  values.emplace_back(db::NowISO());
  values.emplace_back(rec.id);
  const std::uint64_t before = db_->Generation();
  // What the edit takes out of a kept entity answer, read only when one is kept.
  auto old = entity_cache_->Holds(before) ? detail::ReadContact(*db_, rec.id) : std::nullopt;
  const bool follow = followsWorked();
  auto was = follow ? workedFactsOf(rec.id) : std::nullopt;
  auto r = db_->Exec("UPDATE qso SET " + UpdateSetClause() + ", updated_at = ? WHERE id = ?", values);
  if (!r) return FailWrap(fmt::format("update qso {}", rec.id), r.error());
  if (r->rows_affected == 0) return std::unexpected(NoRows());
  if (old) {
    detail::NoteChange(*db_, *entity_cache_, before, old,
                       detail::ContactOf(rec, std::get<std::string>(values[kArgQSODate])));
  }
  if (was) noteWorkedChange(before, std::move(was), rec.id);
  return {};
}

namespace {

// writtenIndex: the place of a column in the written value list.
constexpr std::size_t writtenIndex(std::string_view column) {
  for (std::size_t i = 0; i < detail::kWrittenCount; ++i) {
    if (detail::kFields[detail::kFirstWritten + i].column == column) return i;
  }
  return detail::kWrittenCount;
}

constexpr std::array<std::size_t, 5> kEntityColumns = {writtenIndex("country"), writtenIndex("cont"),
                                                       writtenIndex("dxcc"), writtenIndex("cqz"),
                                                       writtenIndex("ituz")};
static_assert(std::ranges::all_of(kEntityColumns, [](std::size_t i) { return i < detail::kWrittenCount; }));

}  // namespace

Result<std::int64_t> Repo::SetEntityBatch(std::span<const QSO> records) const {
  for (const QSO& rec : records) {
    if (rec.id == 0) return Fail("missing id");
  }
  if (records.empty()) return 0;
  auto tx = db_->Begin();
  if (!tx) return FailWrap("begin tx", tx.error());
  std::int64_t changed = 0;
  {
    // Only the entity columns are named, so only the indexes holding them
    // are rewritten: a whole-row update rewrote every index of the table.
    std::optional<detail::BatchPageCache> cache;
    if (db_->Backend() != "mysql") cache.emplace((*tx)->Connection());
    auto stmt = (*tx)->Prepare(
        "UPDATE qso SET country = ?, cont = ?, dxcc = ?, cqz = ?, ituz = ?, updated_at = ? WHERE id = ?");
    if (!stmt) return FailWrap("prepare batch update", stmt.error());
    db::Args all;
    db::Args values(kEntityColumns.size() + 2);
    values[kEntityColumns.size()] = db::NowISO();
    for (const QSO& rec : records) {
      writeArgs(rec, all);
      for (std::size_t i = 0; i < kEntityColumns.size(); ++i) values[i] = std::move(all[kEntityColumns[i]]);
      values.back() = rec.id;
      auto r = (*stmt)->Run(values, NoOpRow);
      if (!r) return FailWrap(fmt::format("update qso {}", rec.id), r.error());
      changed += r->rows_affected;
    }
  }
  if (auto st = (*tx)->Commit(); !st) return FailWrap("commit batch", st.error());
  return changed;
}

// ---- Reading. ---------------------------------------------------------------

Result<QSO> Repo::GetByID(std::int64_t id) const {
  auto row = db_->QueryRow(SelectFull() + " WHERE id = ?", {id});
  if (!row) return FailWrap("scan qso", row.error());
  return scanQSO(*row);
}

namespace {

// ListStatement is the select of one page of List.
std::pair<std::string, db::Args> ListStatement(const ListFilter& filter) {
  std::string sql = SelectFull() + " WHERE 1=1";
  db::Args values;
  if (!filter.callsign.empty()) {
    // Wildcards the user typed ("%", "_") stay wildcards.
    sql += " AND callsign LIKE ?";
    values.emplace_back(fmt::format("%{}%", filter.callsign));
  }
  if (!filter.band.empty()) {
    sql += " AND band = ?";
    values.emplace_back(filter.band);
  }
  if (!filter.mode.empty()) {
    sql += " AND mode = ?";
    values.emplace_back(filter.mode);
  }
  if (!filter.station_callsign.empty()) {
    sql += " AND station_callsign = ?";
    values.emplace_back(filter.station_callsign);
  }
  sql += " ORDER BY qso_date DESC, id DESC LIMIT ? OFFSET ?";
  values.emplace_back(PageSize(filter.limit));
  values.emplace_back(filter.offset);
  return {std::move(sql), std::move(values)};
}

}  // namespace

Result<std::vector<QSO>> Repo::List(const ListFilter& filter) const {
  auto [sql, values] = ListStatement(filter);
  return page(sql, values, PageReserve(filter.limit));
}

Status Repo::VisitList(const ListFilter& filter, const Visitor& visit) const {
  auto [sql, values] = ListStatement(filter);
  return walk(sql, values, visit);
}

Status Repo::IterateAll(const Visitor& visit) const {
  return walk(SelectFull() + " ORDER BY qso_date ASC, id ASC", {}, visit);
}

// ---- Deleting. --------------------------------------------------------------

Status Repo::Delete(std::int64_t id) const {
  const std::uint64_t before = db_->Generation();
  auto old = entity_cache_->Holds(before) ? detail::ReadContact(*db_, id) : std::nullopt;
  auto was = followsWorked() ? workedFactsOf(id) : std::nullopt;
  auto r = db_->Exec("DELETE FROM qso WHERE id = ?", {id});
  if (!r) return FailWrap(fmt::format("delete qso {}", id), r.error());
  if (r->rows_affected == 0) return std::unexpected(NoRows());
  if (old) detail::NoteChange(*db_, *entity_cache_, before, old, std::nullopt);
  if (was) noteWorkedChange(before, std::move(was), 0);
  return {};
}

Result<std::int64_t> Repo::DeleteMany(std::span<const std::int64_t> ids) const {
  auto n = ExecForIDs(*db_, "DELETE FROM qso WHERE id IN ", {}, ids);
  if (!n) return FailWrap("delete qsos", n.error());
  afterLargeWrite(*db_, *n);
  return *n;
}

Result<std::int64_t> Repo::DeleteAll() const {
  auto r = db_->Exec("DELETE FROM qso");
  if (!r) return FailWrap("delete all qso", r.error());
  if (db::Dialect() != "mysql") {
    if (auto st = db_->Exec("VACUUM"); !st) {
      return FailWrap(fmt::format("delete ok ({} rows) but vacuum failed", r->rows_affected), st.error());
    }
    afterLargeWrite(*db_, r->rows_affected);
  }
  return r->rows_affected;
}

// ---- Log-wide facts. --------------------------------------------------------

Result<std::string> Repo::Revision() const {
  // Two subqueries rather than "SELECT COUNT(*), MAX(id) FROM qso": SQLite
  // answers each alone from an index or the rowid (milliseconds on a million
  // rows), but the pair together only by reading every row.
  auto row = db_->QueryRow("SELECT (SELECT COUNT(*) FROM qso), (SELECT COALESCE(MAX(id), 0) FROM qso)");
  if (!row) return std::unexpected(row.error());
  return fmt::format("{}:{}", row->Int(0), row->Int(1));
}

Result<std::string> Repo::ChangeMark() const {
  if (db::Dialect() == "mysql") {
    // The latest updated_at alone would miss an edit stamped earlier than it
    // (another station's clock behind this one's): every row's stamp counts.
    auto row = db_->QueryRow(
        "SELECT COUNT(*), COALESCE(MAX(id), 0), COALESCE(BIT_XOR(CRC32(CONCAT(id, '|', updated_at))), 0) FROM qso");
    if (!row) return std::unexpected(row.error());
    return fmt::format("{}:{}:{}", row->Int(0), row->Int(1), row->Text(2));
  }
  // The handle's generation moves with each of this program's writes and,
  // once the engine's data version has been looked at, with every commit of
  // another program on the file.
  db_->NoticeOtherWriters();
  const std::uint64_t generation = db_->Generation();
  auto revision = Revision();
  if (!revision) return revision;
  return fmt::format("{}:{}", *revision, generation);
}

Result<std::vector<std::string>> Repo::DistinctExtraKeys(int limit) const {
  if (limit <= 0) limit = kDefaultExtraKeyRows;
  std::set<std::string> keys;
  auto st = db_->Query(
      "SELECT extras_json FROM qso WHERE extras_json IS NOT NULL AND extras_json <> '' AND extras_json <> '{}' "
      "ORDER BY id DESC LIMIT ?",
      {static_cast<std::int64_t>(limit)}, [&](const db::Row& row) -> Status {
        if (auto extras = decodeExtras(row.OptText(0))) {
          for (const auto& [key, value] : *extras) keys.insert(key);
        }
        return {};
      });
  if (!st) return std::unexpected(st.error());
  return std::vector<std::string>(keys.begin(), keys.end());
}

}  // namespace karvex::qso
