// The schema migration runner: brings a database up to date from an ordered
// set of SQL files, each applied at most once and recorded by name in table
// schema_migrations. The built-in set is the "migrations/" folder embedded in
// the executable; tests hand in a set of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::db {

// A migration text holding this line rewrites data: a database file that holds
// contacts is copied before it runs.
inline constexpr std::string_view kRewritesDataMarker = "-- karvex:rewrites-data";

// The table of applied migrations, in SQLite's words; MySQL gets it through
// the same translation as the migrations.
inline constexpr std::string_view kSchemaMigrationsDDL =
    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
    "  name TEXT PRIMARY KEY,\n"
    "  applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))\n"
    ")";

// MigrationSource lists the migration files (names such as "0001_init.sql";
// only files, no folders) and reads one by name.
struct MigrationSource {
  std::function<Result<std::vector<std::string>>()> list;
  std::function<Result<std::string>(const std::string& name)> read;
};

// BuiltinMigrations serves the ".sql" files embedded under "migrations/".
MigrationSource BuiltinMigrations();

// Transform rewrites a migration text for another engine (MySQL).
using Transform = std::function<std::string(std::string_view)>;
// ApplyFunc runs one transformed migration text in MySQL mode.
using ApplyFunc = std::function<Status(DB&, std::string_view)>;

struct MigrateOptions {
  // With a transform the runner works in MySQL mode: every text (the
  // schema_migrations definition included) passes through it, and each
  // migration goes to `apply` instead of a transaction.
  Transform transform;
  ApplyFunc apply;
  // Path of the database file, for the copies made before data-rewriting
  // migrations; empty: no copies.
  std::string backup_path;
  // Label of the log lines, e.g. "settings.db".
  std::string label;
  // Where the migrations come from; unset parts mean the built-in set.
  MigrationSource source;
};

// Migrate applies, in ascending byte order of their names, the migrations not
// yet recorded in schema_migrations, each in a transaction of its own. It stops
// at the first failure; earlier migrations stay applied and recorded. Errors:
// "create schema_migrations: …", "read migrations dir: …", "read applied
// migrations: …", "read migration <name>: …", "begin tx for <name>: …",
// "apply migration <name>: …", "record migration <name>: …", "commit migration
// <name>: …". Runs on the calling thread before the handle is shared.
Status Migrate(DB& db, const MigrateOptions& opts);

// OpenWith is Open with a migration set of the caller's choosing.
Result<std::shared_ptr<DB>> OpenWith(const std::string& path, const MigrationSource& source,
                                     const SQLiteOptions& options = {});

// BackupPathFor names the copy of `db_path` made before `migration`:
// logbook.db + 0024_normalise_callsign.sql -> logbook.db.pre-0024_normalise_callsign.bak.
std::string BackupPathFor(const std::string& db_path, std::string_view migration);

// FormatDuration writes a duration rounded to the millisecond the way the log
// shows elapsed times: "0s", "12ms", "1.234s", "2m3.5s", "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace karvex::db
