#include "logbook/qso/indexes.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/db/mysql.h"

namespace karvex::qso {

namespace {

using Columns = std::vector<std::string_view>;

// Each index is named after its table and columns: idx_qso_<columns>.
std::string indexName(const Columns& columns) { return fmt::format("idx_qso_{}", fmt::join(columns, "_")); }

// SQLite. Every index ends in the rowid (id), which the planner uses for
// the "then by id" part of an order.
const std::vector<Columns>& sqliteIndexes() {
  static const std::vector<Columns> list = {
      // The newest contacts of one call, its oldest start, its newest entity.
      {"callsign", "qso_date"},
      // An entity's newest country text, its count and first and last start.
      {"dxcc", "qso_date"},
      // An entity's bands, modes and band-mode cells with the call and the
      // confirmations, read from the index alone.
      {"dxcc", "band", "mode", "callsign", "lotw_rcvd", "qsl_rcvd", "eqsl_rcvd"},
      // Oldest first (and newest first) then by id without sorting: the
      // migrations' start index is descending, which gives the id part
      // the wrong way round.
      {"qso_date"},
      // One contest's contacts oldest first, without walking the whole log
      // (the contest view's scoreboard reads them every few seconds).
      {"contest_id", "qso_date"},
  };
  return list;
}

// Indexes of the migrations that one of the list above makes redundant on
// SQLite: each leads with the same column (the start-time one in the other
// direction, whose id part runs the wrong way round for the store's order).
// Every read they served is served as well by the longer one, while every
// insert had to find its place in both: on a log of 100k contacts they were
// a fifth of the index upkeep of an import and the largest index of all.
constexpr std::array<std::string_view, 4> kSupersededSQLite = {
    "idx_qso_callsign",    // by idx_qso_callsign_qso_date
    "idx_qso_dxcc",        // by idx_qso_dxcc_qso_date
    "idx_qso_contest_id",  // by idx_qso_contest_id_qso_date
    "idx_qso_date",        // qso_date DESC, by idx_qso_qso_date
};

// MySQL: a key may hold at most 3072 bytes, and each text column indexed is
// VARCHAR(255) in utf8mb4 (1020 bytes), so no index can cover the whole
// band-status read; the entity's bands and modes still come from the index.
// The list order (qso_date, id) is the server's own index (db/mysql_schema).
const std::vector<Columns>& mysqlIndexes() {
  static const std::vector<Columns> list = {
      {"callsign", "qso_date"},
      {"dxcc", "qso_date"},
      {"dxcc", "band", "mode"},
      {"contest_id", "qso_date"},
  };
  return list;
}

// statisticsStale: the log has grown or shrunk by a quarter since its
// statistics were gathered (or they were gathered on an empty table).
bool statisticsStale(std::int64_t analysed, std::int64_t now) {
  if (analysed <= 0) return now > 0;
  return now * 4 > analysed * 5 || now * 5 < analysed * 4;
}

std::string createStatement(std::string_view head, const std::string& name, const Columns& columns) {
  return fmt::format("{} {} ON qso ({})", head, name, fmt::join(columns, ", "));
}

Status ensureSQLite(db::DB& db) {
  // What an import left aside comes first; its failure does not keep the
  // program's own indexes from being made.
  Status restored = RestorePausedIndexes(db);
  for (const auto& columns : sqliteIndexes()) {
    std::string name = indexName(columns);
    if (auto s = db.ExecScript(createStatement("CREATE INDEX IF NOT EXISTS", name, columns)); !s) {
      return FailWrap(fmt::format("create index {}", name), s.error());
    }
  }
  // Only once the longer indexes exist, so that no read is left without one.
  for (std::string_view name : kSupersededSQLite) {
    if (auto s = db.ExecScript(fmt::format("DROP INDEX IF EXISTS {}", name)); !s) {
      return FailWrap(fmt::format("drop index {}", name), s.error());
    }
  }
  return restored;
}

// analysedRows is the row count of table qso when its statistics were last
// gathered; nullopt when there are none.
std::optional<std::int64_t> analysedRows(db::DB& db) {
  // sqlite_stat1 exists only once ANALYZE has run in the file.
  auto has = db.QueryRow("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1'");
  if (!has) return std::nullopt;
  auto row = db.QueryRow("SELECT stat FROM sqlite_stat1 WHERE tbl = 'qso' AND idx IS NOT NULL LIMIT 1");
  if (!row) return std::nullopt;
  // The stat text begins with the number of rows.
  return row->Int(0);
}

// MySQL has no CREATE INDEX IF NOT EXISTS: the catalogue is asked first, and
// an index that another client made in between is no failure.
Status ensureMySQL(db::DB& db) {
  for (const auto& columns : mysqlIndexes()) {
    std::string name = indexName(columns);
    auto found = db.QueryRow(
        "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'qso' "
        "AND INDEX_NAME = ? LIMIT 1",
        {name});
    if (found) continue;
    if (!found.error().Is(ErrorKind::NoRows)) return FailWrap(fmt::format("look for index {}", name), found.error());
    auto s = db.ExecScript(createStatement("CREATE INDEX", name, columns));
    if (!s && !db::IsIgnorableDDLError(s.error())) return FailWrap(fmt::format("create index {}", name), s.error());
  }
  return {};
}

struct PausedIndex {
  std::string name, sql;
};
Result<std::vector<PausedIndex>> pausedIndexes(db::DB& db);

}  // namespace

Status RefreshStatistics(db::DB& db) {
  if (db.Backend() == "mysql") return {};
  // While an import holds the indexes aside there is nothing to gather but
  // a count of the rows; IndexPause::End gathers them all at the end.
  if (auto paused = pausedIndexes(db); paused && !paused->empty()) return {};
  auto rows = db.QueryRow("SELECT COUNT(*) FROM qso");
  if (!rows) return FailWrap("count qso", rows.error());
  const std::int64_t now = rows->Int(0);
  if (auto then = analysedRows(db); then && !statisticsStale(*then, now)) return {};
  // A full ANALYZE: sampling (analysis_limit) sees one band or mode among the
  // first entries of an index and takes them for rare, which is the very
  // misjudgement that made the planner sort whole matches.
  if (auto s = db.ExecScript("ANALYZE qso"); !s) return FailWrap("analyze qso", s.error());
  db.RenewConnections();
  return {};
}

Status CreateMissingIndexes(db::DB& db) {
  if (db.Backend() == "mysql") return ensureMySQL(db);
  return ensureSQLite(db);
}

Status EnsureIndexes(db::DB& db) {
  if (auto s = CreateMissingIndexes(db); !s) return s;
  return RefreshStatistics(db);
}

// ---- Indexes set aside for an import into an empty log. ----------------------

namespace {

constexpr std::string_view kPausedTable = "qso_paused_indexes";

// pausedIndexes reads what the table of paused indexes holds; none when the
// table does not exist.
Result<std::vector<PausedIndex>> pausedIndexes(db::DB& db) {
  std::vector<PausedIndex> out;
  auto has = db.QueryRow("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", {std::string(kPausedTable)});
  if (!has) {
    if (has.error().Is(ErrorKind::NoRows)) return out;
    return std::unexpected(has.error());
  }
  auto st = db.Query(fmt::format("SELECT name, sql FROM {} ORDER BY rowid", kPausedTable), {},
                     [&](const db::Row& row) -> Status {
                       out.push_back({row.Text(0), row.Text(1)});
                       return {};
                     });
  if (!st) return std::unexpected(st.error());
  return out;
}

// makeAgain builds one paused index (unless it exists) and takes it off the
// table, in one transaction: a stop in between leaves it to the next try.
Status makeAgain(db::DB& db, const PausedIndex& index) {
  auto tx = db.Begin();
  if (!tx) return FailWrap(fmt::format("make index {}", index.name), tx.error());
  auto exists = (*tx)->QueryRow("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?", {index.name});
  if (!exists && !exists.error().Is(ErrorKind::NoRows)) {
    return FailWrap(fmt::format("make index {}", index.name), exists.error());
  }
  if (!exists) {
    if (auto r = (*tx)->Exec(index.sql); !r) return FailWrap(fmt::format("make index {}", index.name), r.error());
  }
  if (auto r = (*tx)->Exec(fmt::format("DELETE FROM {} WHERE name = ?", kPausedTable), {index.name}); !r) {
    return FailWrap(fmt::format("make index {}", index.name), r.error());
  }
  if (auto st = (*tx)->Commit(); !st) return FailWrap(fmt::format("make index {}", index.name), st.error());
  return {};
}

// pauseInTx drops the indexes of an empty qso table, keeping their
// statements; false when the table holds rows.
Result<bool> pauseInTx(db::Tx& tx) {
  auto any = tx.QueryRow("SELECT EXISTS (SELECT 1 FROM qso)");
  if (!any) return std::unexpected(any.error());
  if (any->Int(0) != 0) return false;
  std::vector<PausedIndex> indexes;
  auto st = tx.Query("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'qso' AND sql IS NOT NULL",
                     {}, [&](const db::Row& row) -> Status {
                       indexes.push_back({row.Text(0), row.Text(1)});
                       return {};
                     });
  if (!st) return std::unexpected(st.error());
  if (indexes.empty()) return false;
  if (auto r = tx.Exec(fmt::format("CREATE TABLE IF NOT EXISTS {} (name TEXT PRIMARY KEY, sql TEXT NOT NULL)", kPausedTable));
      !r) {
    return std::unexpected(r.error());
  }
  for (const auto& index : indexes) {
    if (auto r = tx.Exec(fmt::format("INSERT OR REPLACE INTO {} (name, sql) VALUES (?, ?)", kPausedTable),
                         {index.name, index.sql});
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = tx.Exec(fmt::format("DROP INDEX \"{}\"", index.name)); !r) return std::unexpected(r.error());
  }
  return true;
}

}  // namespace

Status RestorePausedIndexes(db::DB& db) {
  if (db.Backend() == "mysql") return {};
  auto paused = pausedIndexes(db);
  if (!paused) return FailWrap("read paused indexes", paused.error());
  if (paused->empty()) return {};  // none, or an empty table left by a stop just before its drop
  for (const auto& index : *paused) {
    if (auto st = makeAgain(db, index); !st) return st;
  }
  // The file is left with the tables it had before the import.
  (void)db.ExecScript(fmt::format("DROP TABLE IF EXISTS {}", kPausedTable));
  db.RenewConnections();
  return {};
}

Result<IndexPause> IndexPause::Begin(std::shared_ptr<db::DB> db) {
  if (!db || db->Backend() == "mysql") return IndexPause{};
  auto tx = db->Begin();
  if (!tx) return FailWrap("pause indexes", tx.error());
  auto paused = pauseInTx(**tx);
  if (!paused) return FailWrap("pause indexes", paused.error());
  if (!*paused) return IndexPause{};
  if (auto st = (*tx)->Commit(); !st) return FailWrap("pause indexes", st.error());
  db->RenewConnections();
  return IndexPause(std::move(db));
}

IndexPause::IndexPause(IndexPause&& other) noexcept : db_(std::move(other.db_)) { other.db_ = nullptr; }

IndexPause& IndexPause::operator=(IndexPause&& other) noexcept {
  if (this != &other) {
    (void)End();
    db_ = std::move(other.db_);
    other.db_ = nullptr;
  }
  return *this;
}

IndexPause::~IndexPause() { (void)End(); }

Status IndexPause::End() {
  if (!db_) return {};
  auto db = std::move(db_);
  db_ = nullptr;
  if (auto st = RestorePausedIndexes(*db); !st) return st;
  return RefreshStatistics(*db);
}

}  // namespace karvex::qso
