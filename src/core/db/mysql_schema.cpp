// The schema of a logbook on a MySQL server: the SQLite migrations translated
// to MySQL, the baseline of a fresh database derived from the migrated SQLite
// schema, the running of one migration without a transaction (MySQL commits
// every schema change at once), the repair of indexed TEXT columns and the
// move to utf8mb4.
#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/db/migrate.h"
#include "core/db/mysql.h"
#include "core/db/mysql_schema.h"

namespace karvex::db {

namespace {

// Columns that an index or key covers somewhere in the schema. MySQL cannot
// index a TEXT column without a prefix length, so these are VARCHAR(255).
const std::set<std::string, std::less<>> kIndexedColumns = {
    "callsign", "qso_date",  "band", "mode",     "grid", "station_callsign", "state",      "contest_id",
    "sat_name", "prop_mode", "sig",  "wwff_ref", "skcc", "direction",        "award_code", "ref_code",
    "operator", "queue_id",
};

// The template document of a QSL card design can pass TEXT's 64 KiB.
std::string_view columnTypeOverride(std::string_view column) { return column == "json" ? "LONGTEXT" : ""; }

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whole-word test of `word` at `pos` in `s`.
bool wordAt(std::string_view s, std::size_t pos, std::string_view word) {
  if (s.substr(pos, word.size()) != word) return false;
  if (pos > 0 && isWordChar(s[pos - 1])) return false;
  std::size_t end = pos + word.size();
  return end == s.size() || !isWordChar(s[end]);
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string replaceWord(std::string_view s, std::string_view word, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = s.find(word); hit != std::string_view::npos; hit = s.find(word, hit + 1)) {
    if (hit < pos || !wordAt(s, hit, word)) continue;
    out.append(s.substr(pos, hit - pos)).append(to);
    pos = hit + word.size();
  }
  out.append(s.substr(pos));
  return out;
}

// A "double-quoted" identifier (SQLite writes renamed tables so) becomes a
// `back-quoted` one; a quote without its partner on the same line is left.
std::string backquoteIdentifiers(std::string_view s) {
  std::string out(s);
  std::size_t pos = 0;
  while ((pos = out.find('"', pos)) != std::string::npos) {
    std::size_t close = out.find_first_of("\"\n", pos + 1);
    if (close == std::string::npos) break;
    if (out[close] == '\n') {
      pos = pos + 1;
      continue;
    }
    out[pos] = '`';
    out[close] = '`';
    pos = close + 1;
  }
  return out;
}

// The index of the ")" that closes the "(" at `open`; npos when there is none.
// Quoted text is skipped, so a parenthesis inside a JSON path does not count.
std::size_t closingParen(std::string_view s, std::size_t open) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// SQLite's json_extract gives a string member as plain text; MySQL's
// JSON_EXTRACT gives it as a JSON string, quotes included, which
// JSON_UNQUOTE takes off.
std::string unquoteJSONExtract(std::string_view s) {
  constexpr std::string_view kCall = "json_extract";
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = s.find(kCall); hit != std::string_view::npos; hit = s.find(kCall, hit + 1)) {
    if (hit < pos || !wordAt(s, hit, kCall)) continue;
    std::size_t open = hit + kCall.size();
    if (open >= s.size() || s[open] != '(') continue;
    std::size_t close = closingParen(s, open);
    if (close == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos)).append("JSON_UNQUOTE(JSON_EXTRACT").append(s.substr(open, close + 1 - open));
    out.push_back(')');
    pos = close + 1;
  }
  out.append(s.substr(pos));
  return out;
}

// The SQLite default of created and updated times, (strftime('%Y-%m-%dT%H:
// %M:%fZ', 'now')), has no MySQL form that fits a text column: the program
// writes these times itself, so the column default becomes ''.
std::string replaceTimeDefault(std::string_view s) {
  constexpr std::string_view head = "(strftime('%Y-%m-%dT%H:%M:%fZ',";
  constexpr std::string_view tail = "'now'))";
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = s.find(head); hit != std::string_view::npos; hit = s.find(head, hit + 1)) {
    if (hit < pos) continue;
    std::size_t after = hit + head.size();
    while (after < s.size() && isSpace(s[after])) ++after;
    if (s.substr(after, tail.size()) != tail) continue;
    out.append(s.substr(pos, hit - pos)).append("''");
    pos = after + tail.size();
  }
  out.append(s.substr(pos));
  return out;
}

// The text of the column declaration around [begin, end): from the last
// ",", "(" or line break before it to the first ",", ")" or line break after.
std::string_view declarationAround(std::string_view s, std::size_t begin, std::size_t end) {
  std::size_t from = s.substr(0, begin).find_last_of(",(\n");
  from = from == std::string_view::npos ? 0 : from + 1;
  std::size_t to = s.find_first_of(",)\n", end);
  if (to == std::string_view::npos) to = s.size();
  return s.substr(from, to - from);
}

std::string_view textColumnType(std::string_view column, std::string_view decl) {
  if (auto t = columnTypeOverride(column); !t.empty()) return t;
  if (kIndexedColumns.contains(column)) return "VARCHAR(255)";
  if (decl.find("DEFAULT") != std::string_view::npos) return "VARCHAR(255)";
  if (decl.find("PRIMARY KEY") != std::string_view::npos) return "VARCHAR(255)";
  return "TEXT";
}

// Every "<name> TEXT" (the name optionally back-quoted) is a column
// declaration; TEXT becomes the column's MySQL type.
std::string translateTextColumns(std::string_view s) {
  constexpr std::string_view kText = "TEXT";
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = s.find(kText); hit != std::string_view::npos; hit = s.find(kText, hit + 1)) {
    if (hit < pos || !wordAt(s, hit, kText)) continue;
    // Walk back: white space, an optional back-quote, the name, an optional back-quote.
    std::size_t i = hit;
    while (i > pos && isSpace(s[i - 1])) --i;
    if (i == hit) continue;
    std::size_t name_end = i;
    if (name_end > pos && s[name_end - 1] == '`') --name_end;
    std::size_t name_begin = name_end;
    while (name_begin > pos && isWordChar(s[name_begin - 1])) --name_begin;
    if (name_begin == name_end) continue;
    std::size_t start = name_begin;
    if (start > pos && s[start - 1] == '`') --start;
    std::string_view name = s.substr(name_begin, name_end - name_begin);
    std::string_view type = textColumnType(name, declarationAround(s, start, hit + kText.size()));
    out.append(s.substr(pos, start - pos));
    out.append(s.substr(start, i - start));  // back-quotes and name as found
    out.append(" ").append(type);
    pos = hit + kText.size();
  }
  out.append(s.substr(pos));
  return out;
}

// `key`, the column of table settings, is a reserved word in MySQL.
std::string backquoteLeadingKey(std::string_view s) {
  std::string out;
  std::size_t line = 0;
  while (line <= s.size()) {
    std::size_t nl = s.find('\n', line);
    std::string_view text = s.substr(line, nl == std::string_view::npos ? std::string_view::npos : nl - line);
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (wordAt(text, i, "key")) {
      out.append(text.substr(0, i)).append("`key`").append(text.substr(i + 3));
    } else {
      out.append(text);
    }
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    line = nl + 1;
  }
  return out;
}

// ---- Statements of one migration --------------------------------------------------

// An "ALTER TABLE <table> ADD COLUMN <definition>" statement, any case and
// spacing.
struct AddColumn {
  std::string table;
  std::string definition;
};

bool keywordAt(std::string_view s, std::size_t& i, std::string_view word) {
  while (i < s.size() && isSpace(s[i])) ++i;
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
  }
  i += word.size();
  return i < s.size() && isSpace(s[i]);
}

std::optional<AddColumn> parseAddColumn(std::string_view stmt) {
  std::size_t i = 0;
  if (!keywordAt(stmt, i, "ALTER") || !keywordAt(stmt, i, "TABLE")) return std::nullopt;
  while (i < stmt.size() && isSpace(stmt[i])) ++i;
  std::size_t t = i;
  while (i < stmt.size() && !isSpace(stmt[i])) ++i;
  if (i == t) return std::nullopt;
  AddColumn add{std::string(stmt.substr(t, i - t)), {}};
  if (!keywordAt(stmt, i, "ADD") || !keywordAt(stmt, i, "COLUMN")) return std::nullopt;
  while (i < stmt.size() && isSpace(stmt[i])) ++i;
  if (i == stmt.size()) return std::nullopt;
  add.definition = std::string(stmt.substr(i));
  return add;
}

std::string trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string firstLine(std::string_view stmt) {
  std::string t = trimmed(stmt);
  return t.substr(0, t.find('\n'));
}

// The single-column statements a merged column addition stands for.
std::vector<std::string> decomposeAddColumns(const AddColumn& add) {
  std::vector<std::string> out;
  std::string_view defs = add.definition;
  constexpr std::string_view sep = ", ADD COLUMN ";
  for (;;) {
    std::size_t cut = defs.find(sep);
    out.push_back(fmt::format("ALTER TABLE {} ADD COLUMN {}", add.table, trimmed(defs.substr(0, cut))));
    if (cut == std::string_view::npos) break;
    defs.remove_prefix(cut + sep.size());
  }
  return out;
}

// Holds one connection of the pool with foreign-key checks off for fn, and
// switches them on again before the connection goes back.
Status withChecksOff(DB& db, const std::function<Status(Conn&)>& fn) {
  auto conn = db.Acquire();
  if (!conn) return FailWrap("acquire conn", conn.error());
  if (auto s = (*conn)->ExecScript("SET FOREIGN_KEY_CHECKS = 0"); !s) {
    db.Release(std::move(*conn));
    return FailWrap("disable fk checks", s.error());
  }
  Status result = fn(**conn);
  (void)(*conn)->ExecScript("SET FOREIGN_KEY_CHECKS = 1");
  db.Release(std::move(*conn));
  return result;
}

Status runStatement(Conn& conn, const std::string& stmt) {
  auto s = conn.ExecScript(stmt);
  if (s || IsIgnorableDDLError(s.error())) return {};
  return FailWrap(fmt::format("statement {}", Quote(firstLine(stmt))), s.error());
}

bool isPlainTableName(std::string_view name) { return ValidDatabaseName(name); }

}  // namespace

std::string MySQLDDL(std::string_view sql) {
  std::string s = backquoteIdentifiers(sql);
  s = replaceAll(s, "CREATE INDEX IF NOT EXISTS", "CREATE INDEX");
  s = replaceAll(s, "INTEGER PRIMARY KEY AUTOINCREMENT", "BIGINT AUTO_INCREMENT PRIMARY KEY");
  s = replaceAll(s, "INTEGER PRIMARY KEY", "BIGINT AUTO_INCREMENT PRIMARY KEY");
  s = replaceTimeDefault(s);
  s = replaceWord(s, "INTEGER", "BIGINT");
  s = translateTextColumns(s);
  s = unquoteJSONExtract(s);
  return backquoteLeadingKey(s);
}

std::vector<std::string> SplitStatements(std::string_view text) {
  std::string joined;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t nl = text.find('\n', line);
    std::string_view l = text.substr(line, nl == std::string_view::npos ? std::string_view::npos : nl - line);
    l = l.substr(0, l.find("--"));
    if (!trimmed(l).empty()) joined.append(l).push_back('\n');
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t semi = joined.find(';', pos);
    std::string piece = joined.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    if (!trimmed(piece).empty()) out.push_back(std::move(piece));
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return out;
}

std::vector<std::string> CoalesceAddColumns(const std::vector<std::string>& stmts) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < stmts.size();) {
    auto first = parseAddColumn(stmts[i]);
    if (!first) {
      out.push_back(stmts[i++]);
      continue;
    }
    std::string merged = fmt::format("ALTER TABLE {} ADD COLUMN {}", first->table, trimmed(first->definition));
    ++i;
    while (i < stmts.size()) {
      auto next = parseAddColumn(stmts[i]);
      if (!next || next->table != first->table) break;
      merged += ", ADD COLUMN " + trimmed(next->definition);
      ++i;
    }
    out.push_back(std::move(merged));
  }
  return out;
}

Status ApplyMySQLMigration(DB& db, std::string_view text) {
  auto stmts = CoalesceAddColumns(SplitStatements(text));
  return withChecksOff(db, [&](Conn& conn) -> Status {
    for (const auto& stmt : stmts) {
      auto s = conn.ExecScript(stmt);
      if (s) continue;
      if (!IsIgnorableDDLError(s.error())) {
        return FailWrap(fmt::format("statement {}", Quote(firstLine(stmt))), s.error());
      }
      // A migration cut short left some of these columns: add them one at a
      // time, the ones already there failing harmlessly.
      if (auto add = parseAddColumn(stmt)) {
        for (const auto& one : decomposeAddColumns(*add)) {
          if (auto r = runStatement(conn, one); !r) return r;
        }
      }
    }
    return {};
  });
}

// ---- Baseline, repair, character set ------------------------------------------------

namespace {

struct CatalogueEntry {
  std::string type;
  std::string sql;
};

Result<std::vector<std::string>> scratchMigrationNames(DB& scratch) {
  std::vector<std::string> names;
  auto s = scratch.Query("SELECT name FROM schema_migrations ORDER BY name", {}, [&](const Row& row) -> Status {
    names.push_back(row.Text(0));
    return {};
  });
  if (!s) return std::unexpected(s.error());
  return names;
}

Result<std::vector<CatalogueEntry>> scratchCatalogue(DB& scratch) {
  std::vector<CatalogueEntry> entries;
  auto s = scratch.Query(
      "SELECT type, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
      "AND name <> 'schema_migrations' ORDER BY rowid",
      {}, [&](const Row& row) -> Status {
        entries.push_back({row.Text(0), row.Text(1)});
        return {};
      });
  if (!s) return std::unexpected(s.error());
  return entries;
}

}  // namespace

Status applyMySQLBaseline(DB& db) {
  // The scratch database's name is the same for the whole process; two
  // baselines built at once would share it.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);

  auto scratch = OpenSQLiteMemory("karvex_baseline");
  if (!scratch) return FailWrap("open baseline sqlite", scratch.error());
  struct CloseScratch {
    std::shared_ptr<DB> db;
    ~CloseScratch() { db->Close(); }
  } close_scratch{*scratch};

  MigrateOptions opts;
  opts.label = "baseline:memory";
  if (auto s = Migrate(**scratch, opts); !s) return FailWrap("build baseline schema", s.error());
  auto names = scratchMigrationNames(**scratch);
  if (!names) return FailWrap("read baseline migrations", names.error());
  auto catalogue = scratchCatalogue(**scratch);
  if (!catalogue) return FailWrap("read baseline schema", catalogue.error());
  std::vector<std::string> tables, indexes;
  for (const auto& e : *catalogue) {
    if (e.type == "table") tables.push_back(e.sql);
    if (e.type == "index") indexes.push_back(e.sql);
  }

  auto built = withChecksOff(db, [&](Conn& conn) -> Status {
    if (auto s = conn.ExecScript(MySQLDDL(kSchemaMigrationsDDL)); !s) {
      return FailWrap("create schema_migrations", s.error());
    }
    for (const auto& sql : tables) {
      auto s = conn.ExecScript(MySQLDDL(sql));
      if (!s && !IsIgnorableDDLError(s.error())) return FailWrap("baseline table", s.error());
    }
    for (const auto& sql : indexes) {
      auto s = conn.ExecScript(MySQLDDL(sql));
      if (!s && !IsIgnorableDDLError(s.error())) return FailWrap("baseline index", s.error());
    }
    return {};
  });
  if (!built) return built;

  for (const auto& name : *names) {
    auto r = db.Exec("INSERT INTO schema_migrations (name) VALUES (?)", {name});
    if (!r && !IsIgnorableDDLError(r.error())) return FailWrap(fmt::format("record migration {}", name), r.error());
  }
  return {};
}

namespace {

// shortenOverlongValues cuts the values of a TEXT column that are longer
// than the VARCHAR(255) it becomes: an earlier version took any length, and
// the column change refuses such a value, which would leave the logbook
// unopenable. The log says how many values lost their tail, and in which rows.
Status shortenOverlongValues(DB& db, const std::string& table, const std::string& column) {
  const std::string over = fmt::format("CHAR_LENGTH(`{}`) > 255", column);
  auto count = db.QueryRow(fmt::format("SELECT COUNT(*) FROM `{}` WHERE {}", table, over));
  if (!count) return FailWrap(fmt::format("check {}.{} for long values", table, column), count.error());
  const long long n = count->Int(0);
  if (n == 0) return {};
  std::vector<std::string> ids;
  // Tables without an id column are told by their count alone.
  (void)db.Query(fmt::format("SELECT id FROM `{}` WHERE {} ORDER BY id LIMIT 20", table, over), {},
                 [&](const Row& row) -> Status {
                   ids.push_back(row.Text(0));
                   return {};
                 });
  auto cut = db.Exec(fmt::format("UPDATE `{0}` SET `{1}` = LEFT(`{1}`, 255) WHERE {2}", table, column, over));
  if (!cut) return FailWrap(fmt::format("shorten {}.{}", table, column), cut.error());
  std::string rows = ids.empty() ? "" : fmt::format(" (id {}{})", fmt::join(ids, ", "), n > 20 ? ", …" : "");
  Logf(fmt::format("db[mysql]: {}.{}: {} value(s) over 255 characters shortened to 255{} — the column is indexed",
                   table, column, n, rows));
  return {};
}

}  // namespace

Status repairMySQLTextColumns(DB& db) {
  struct Col {
    std::string table, name, nullable;
  };
  std::vector<Col> cols;
  auto listed = db.Query(
      "SELECT TABLE_NAME, COLUMN_NAME, IS_NULLABLE FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = DATABASE() AND DATA_TYPE IN ('text', 'mediumtext', 'longtext')",
      {}, [&](const Row& row) -> Status {
        cols.push_back({row.Text(0), row.Text(1), row.Text(2)});
        return {};
      });
  if (!listed) return {};  // a catalogue that cannot be read leaves the repair out
  for (const auto& c : cols) {
    if (!kIndexedColumns.contains(c.name) || !isPlainTableName(c.table)) continue;
    std::string null = c.nullable == "NO" ? "NOT NULL" : "NULL";
    if (auto cut = shortenOverlongValues(db, c.table, c.name); !cut) return cut;
    auto s = db.ExecScript(fmt::format("ALTER TABLE `{}` MODIFY COLUMN `{}` VARCHAR(255) {}", c.table, c.name, null));
    if (!s) return FailWrap(fmt::format("repair {}.{} to VARCHAR", c.table, c.name), s.error());
    Logf(fmt::format("db[mysql]: repaired {}.{} TEXT → VARCHAR(255) (it is indexed)", c.table, c.name));
  }
  return {};
}

// The migrations index qso_date descending. InnoDB appends the primary key
// to a secondary index in ascending order, so that index reads as (qso_date
// DESC, id ASC) and cannot give ORDER BY qso_date DESC, id DESC: every page
// of the log view would sort the whole table. An ascending (qso_date, id)
// index read backwards gives that order, and read forwards the oldest-first
// walks. SQLite serves both from its own index, so this stays out of the
// shared migrations.
constexpr std::string_view kListIndex = "idx_qso_date_id";

Status ensureMySQLListIndex(DB& db) {
  auto found = db.QueryRow(
      "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'qso' "
      "AND INDEX_NAME = ? LIMIT 1",
      {std::string(kListIndex)});
  if (found) return {};
  if (!found.error().Is(ErrorKind::NoRows)) return FailWrap("look for index", found.error());
  auto s = db.ExecScript(fmt::format("CREATE INDEX {} ON qso (qso_date, id)", kListIndex));
  if (!s && !IsIgnorableDDLError(s.error())) return FailWrap(fmt::format("create index {}", kListIndex), s.error());
  if (s) Logf(fmt::format("db[mysql]: added index {} on qso (qso_date, id) for the newest-first list", kListIndex));
  return {};
}

Status ensureMySQLUTF8MB4(DB& db, const std::string& database) {
  // The name was checked by the caller (letters, digits, underscore).
  (void)db.ExecScript(
      fmt::format("ALTER DATABASE `{}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", database));
  std::vector<std::string> tables;
  auto probed = db.Query(
      "SELECT DISTINCT TABLE_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? "
      "AND CHARACTER_SET_NAME IS NOT NULL AND CHARACTER_SET_NAME <> 'utf8mb4'",
      {database}, [&](const Row& row) -> Status {
        if (isPlainTableName(row.Text(0))) tables.push_back(row.Text(0));
        return {};
      });
  if (!probed) return FailWrap("probe charsets", probed.error());
  std::optional<Error> first;
  for (const auto& t : tables) {
    auto s = db.ExecScript(fmt::format("ALTER TABLE `{}` CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", t));
    if (!s && !first) first = Wrap(fmt::format("convert {}", t), s.error());
  }
  if (first) return std::unexpected(*first);
  return {};
}

}  // namespace karvex::db
