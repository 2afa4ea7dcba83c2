// The selecting side of the store: filtered pages, counts and walks, walks
// over given ids, and the small log-wide reads other subsystems ask for.
#include <algorithm>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "logbook/qso/ids.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/row.h"
#include "logbook/qso/text.h"
#include "logbook/qso/walk.h"

namespace karvex::qso {

namespace {

constexpr std::string_view kNewestFirst = " ORDER BY qso_date DESC, id DESC";
constexpr std::string_view kOldestFirst = " ORDER BY qso_date ASC, id ASC";

db::Args IDValues(std::span<const std::int64_t> ids) { return db::Args(ids.begin(), ids.end()); }

std::string SelectByIDs(std::size_t n) {
  return fmt::format("{} WHERE id IN ({}){}", SelectFull(), Placeholders(n), kOldestFirst);
}

}  // namespace

namespace {

// FilteredPage is the select of one page of ListFiltered.
Result<std::pair<std::string, db::Args>> FilteredPage(const QueryFilter& filter) {
  auto where = buildWhere(filter, db::Dialect());
  if (!where) return std::unexpected(where.error());
  db::Args values = std::move(where->values);
  values.emplace_back(PageSize(filter.limit));
  values.emplace_back(filter.offset);
  return std::pair{fmt::format("{} WHERE {}{} LIMIT ? OFFSET ?", SelectFull(), where->sql, kNewestFirst),
                   std::move(values)};
}

}  // namespace

Result<std::vector<QSO>> Repo::ListFiltered(const QueryFilter& filter) const {
  auto statement = FilteredPage(filter);
  if (!statement) return std::unexpected(statement.error());
  return page(statement->first, statement->second, PageReserve(filter.limit));
}

Status Repo::VisitFiltered(const QueryFilter& filter, const Visitor& visit) const {
  auto statement = FilteredPage(filter);
  if (!statement) return std::unexpected(statement.error());
  return walk(statement->first, statement->second, visit);
}

Result<std::int64_t> Repo::CountFiltered(const QueryFilter& filter) const {
  auto where = buildWhere(filter, db::Dialect());
  if (!where) return std::unexpected(where.error());
  auto row = db_->QueryRow("SELECT COUNT(*) FROM qso WHERE " + where->sql, where->values);
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

Status Repo::IterateFiltered(const QueryFilter& filter, const Visitor& visit) const {
  auto where = buildWhere(filter, db::Dialect());
  if (!where) return std::unexpected(where.error());
  return walk(fmt::format("{} WHERE {}{}", SelectFull(), where->sql, kOldestFirst), where->values, visit);
}

Status Repo::IterateFilteredColumns(const QueryFilter& filter, std::span<const std::string_view> columns,
                                   const Visitor& visit) const {
  auto fields = FieldIndexes(columns);
  if (!fields) return std::unexpected(fields.error());
  auto where = buildWhere(filter, db::Dialect());
  if (!where) return std::unexpected(where.error());
  const std::string sql =
      fmt::format("SELECT {} FROM qso WHERE {}{}", fmt::join(columns, ", "), where->sql, kOldestFirst);
  return detail::WalkRows(
      *db_, sql, where->values, "query qso",
      [&](const db::Row& row, QSO& q) { return scanFieldsInto(row, *fields, q); }, visit);
}

// A list that fits one statement is one select. A longer one is read in two
// passes, so the walk keeps its oldest-first order across chunks: the start
// time of every listed row first (small), then the full rows chunk by chunk
// in that order.
Status Repo::IterateByIDs(std::span<const std::int64_t> ids, const Visitor& visit) const {
  if (ids.empty()) return {};
  std::vector<std::int64_t> unique = UniqueIDs(ids);
  if (unique.size() <= kIDChunkSize) return walk(SelectByIDs(unique.size()), IDValues(unique), visit);

  struct WalkKey {
    std::string qso_date;
    std::int64_t id;
    bool operator<(const WalkKey& o) const { return std::tie(qso_date, id) < std::tie(o.qso_date, o.id); }
  };
  std::vector<WalkKey> keys;
  keys.reserve(unique.size());
  for (auto chunk : splitIdsIntoChunks(unique)) {
    auto st = db_->Query(fmt::format("SELECT qso_date, id FROM qso WHERE id IN ({})", Placeholders(chunk.size())),
                         IDValues(chunk), [&](const db::Row& row) -> Status {
                           keys.push_back({row.Text(0), row.Int(1)});
                           return {};
                         });
    if (!st) return FailWrap("query qso", st.error());
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::int64_t> ordered;
  ordered.reserve(keys.size());
  for (const auto& k : keys) ordered.push_back(k.id);
  keys = {};
  for (auto chunk : splitIdsIntoChunks(ordered)) {
    if (auto st = walk(SelectByIDs(chunk.size()), IDValues(chunk), visit); !st) return st;
  }
  return {};
}

Result<std::int64_t> Repo::Count() const {
  auto row = db_->QueryRow("SELECT COUNT(*) FROM qso");
  if (!row) return std::unexpected(row.error());
  return row->Int(0);
}

// An operator's contacts are found through the index on the column: first
// the operator's spellings as stored (few, read from the index, with any
// case and blanks around them), then the newest dated contact of each
// spelling read backwards from it. The trimmed, upper-case comparison stays
// in the second statement, so the answer is that of comparing every row.
//
// The spellings: MySQL reads the distinct values from the index and compares
// them itself (in the column's collation, as the comparison of the rows
// would). SQLite skips from value to value through the index only for a
// plain DISTINCT, so it gives all of them and they are compared here, the
// way its TRIM (blanks) and UPPER (ASCII letters) would.
namespace {

std::string sqliteUpperTrim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return detail::ToUpperASCII(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::vector<std::string> Repo::operatorSpellings(const std::string& op) const {
  std::vector<std::string> spellings;
  const bool mysql = db::Dialect() == "mysql";
  auto listed = db_->Query(
      mysql ? "SELECT spelling FROM (SELECT DISTINCT operator AS spelling FROM qso WHERE operator IS NOT NULL) AS "
              "spellings WHERE UPPER(TRIM(spelling)) = ?"
            : "SELECT DISTINCT operator FROM qso WHERE operator IS NOT NULL",
      mysql ? db::Args{op} : db::Args{}, [&](const db::Row& row) -> Status {
        std::string spelling = row.Text(0);
        if (mysql || sqliteUpperTrim(spelling) == op) spellings.push_back(std::move(spelling));
        return {};
      });
  if (!listed) return {};
  return spellings;
}

std::optional<Time> Repo::LastQSOTime(std::string_view callsign) const {
  const std::string op = detail::NormaliseCallsign(callsign);
  std::int64_t newest_id = -1;
  std::string newest_date;
  for (const auto& spelling : operatorSpellings(op)) {
    auto row = db_->QueryRow(
        "SELECT id, qso_date FROM qso WHERE operator = ? AND UPPER(TRIM(operator)) = ? AND qso_date IS NOT NULL "
        "AND qso_date <> '' ORDER BY id DESC LIMIT 1",
        {spelling, op});
    if (!row || row->Int(0) <= newest_id) continue;
    newest_id = row->Int(0);
    newest_date = row->Text(1);
  }
  if (newest_id < 0) return std::nullopt;
  Time t = parseTimeLoose(newest_date);
  if (IsZero(t)) return std::nullopt;
  return t;
}

// The indexed column holds the id cut to 100 characters (see the migration
// that made it); the whole id is compared besides. Nearly every contact has
// no id, and SQLite's statistics count all those as one value repeated, from
// which its planner concludes that the index narrows nothing and reads the
// table: it is told to use the index.
Result<bool> Repo::ExistsByQueueID(std::string_view queue_id) const {
  auto id = detail::TrimSpace(queue_id);
  if (id.empty()) return false;
  const std::string dialect = db::Dialect();
  auto row = db_->QueryRow(fmt::format("SELECT COUNT(*) FROM qso{} WHERE queue_id = SUBSTR(?, 1, 100) AND {} = ?",
                                       dialect == "mysql" ? "" : " INDEXED BY idx_qso_queue_id",
                                       extrasKeyExpr("APP_KARVEX_QUEUEID", dialect)),
                           {std::string(id), std::string(id)});
  if (!row) return std::unexpected(row.error());
  return row->Int(0) > 0;
}

}  // namespace karvex::qso
