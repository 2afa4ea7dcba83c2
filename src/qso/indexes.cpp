#include "qso/indexes.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/mysql.h"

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
  for (const auto& columns : sqliteIndexes()) {
    std::string name = indexName(columns);
    if (auto s = db.ExecScript(createStatement("CREATE INDEX IF NOT EXISTS", name, columns)); !s) {
      return FailWrap(fmt::format("create index {}", name), s.error());
    }
  }
  return RefreshStatistics(db);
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

}  // namespace

Status RefreshStatistics(db::DB& db) {
  if (db.Backend() == "mysql") return {};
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

Status EnsureIndexes(db::DB& db) {
  if (db.Backend() == "mysql") return ensureMySQL(db);
  return ensureSQLite(db);
}

}  // namespace karvex::qso
