/*
 * Compares the names a migration source lists with those recorded in schema_migrations and applies
 * the difference in sorted order. OpenWith opens the file, fills the options from its path and
 * hands the fresh handle to Migrate. For a pending name, Migrate reads the text, transforms it,
 * takes a backup when the marker asks for one, then applies and records it. The recorded names are
 * the memory of progress, so a run after a failure picks up at the first unrecorded one. A set
 * transform selects the MySQL route.
 */
#include "core/db/migrate.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/resources/resources.h"

namespace karvex::db {

namespace {

constexpr std::string_view kMigrationsPrefix = "migrations/";

// An unset transform tests false, and the text passes through unchanged.
std::string applyTransform(const Transform& t, std::string_view text) {
  return t ? t(text) : std::string(text);
}

// Copies the database file before a migration that rewrites contacts, once:
// a copy left by an earlier attempt is kept as it is. A failed copy is only
// logged; the migration itself is atomic.
void backupBeforeRewrite(DB& db, const std::string& backup_path, const std::string& name) {
  if (backup_path.empty()) return;
  auto count = db.QueryRow("SELECT COUNT(*) FROM qso");
  // A count that fails, as when qso does not exist yet, is treated like zero contacts.
  if (!count || count->Int(0) == 0) return;
  std::string dest = BackupPathFor(backup_path, name);
  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link at `dest` also counts as an
  // existing copy.
  if (std::filesystem::symlink_status(dest, ec).type() != std::filesystem::file_type::not_found) return;
  auto start = std::chrono::steady_clock::now();
  if (auto s = VacuumInto(db, dest); !s) {
    Logf(fmt::format("db: could not back up before {}: {} — continuing (the migration is atomic)", name,
                     s.error().text));
    return;
  }
  Logf(fmt::format("db: backed up {} QSO(s) to {} in {} before {}", count->Int(0), dest,
                   FormatDuration(std::chrono::steady_clock::now() - start), name));
}

// The script and its name row share one transaction: a name is recorded exactly when its script's
// changes are kept.
Status applySQLite(DB& db, const std::string& name, const std::string& text) {
  auto tx = db.Begin();
  if (!tx) return FailWrap(fmt::format("begin tx for {}", name), tx.error());
  // Runs on the connection that holds the transaction; on another one the rollback below would not
  // undo it.
  if (auto s = (*tx)->Connection().ExecScript(text); !s) {
    (void)(*tx)->Rollback();
    return FailWrap(fmt::format("apply migration {}", name), s.error());
  }
  if (auto r = (*tx)->Exec("INSERT INTO schema_migrations (name) VALUES (?)", {name}); !r) {
    (void)(*tx)->Rollback();
    return FailWrap(fmt::format("record migration {}", name), r.error());
  }
  if (auto s = (*tx)->Commit(); !s) return FailWrap(fmt::format("commit migration {}", name), s.error());
  return {};
}

// The name is recorded after the applier succeeds, so a failed script stays pending. No
// transaction is opened here.
Status applyMySQL(DB& db, const MigrateOptions& opts, const std::string& name, const std::string& text) {
  if (!opts.apply) return Failf("apply migration {}: no MySQL applier", name);
  if (auto s = opts.apply(db, text); !s) return FailWrap(fmt::format("apply migration {}", name), s.error());
  if (auto r = db.Exec("INSERT INTO schema_migrations (name) VALUES (?)", {name}); !r) {
    return FailWrap(fmt::format("record migration {}", name), r.error());
  }
  return {};
}

Result<std::set<std::string>> appliedNames(DB& db) {
  std::set<std::string> names;
  auto s = db.Query("SELECT name FROM schema_migrations", {}, [&](const Row& row) -> Status {
    if (!row.IsNull(0)) names.insert(row.Text(0));  // an unreadable row counts as absent
    return {};
  });
  if (!s) return std::unexpected(s.error());
  return names;
}

}  // namespace

// `list` strips the folder prefix and `read` puts it back, so the names stored in the database are
// bare, such as "0001_init.sql".
MigrationSource BuiltinMigrations() {
  MigrationSource src;
  src.list = []() -> Result<std::vector<std::string>> {
    std::vector<std::string> names;
    for (std::string_view full : resources::List(kMigrationsPrefix)) {
      std::string_view name = full.substr(kMigrationsPrefix.size());
      if (name.find('/') != std::string_view::npos) continue;  // a sub-folder
      names.emplace_back(name);
    }
    return names;
  };
  src.read = [](const std::string& name) -> Result<std::string> {
    auto text = resources::Find(std::string(kMigrationsPrefix) + name);
    if (!text) return Fail(fmt::format("open migrations/{}: file does not exist", name), ErrorKind::NotFound);
    return std::string(*text);
  };
  return src;
}

Status Migrate(DB& db, const MigrateOptions& opts) {
  MigrationSource builtin = BuiltinMigrations();
  // Each half falls back on its own: a source with just `list` set would read its texts from the
  // embedded files.
  const auto& list = opts.source.list ? opts.source.list : builtin.list;
  const auto& read = opts.source.read ? opts.source.read : builtin.read;

  // Must come before the query for applied names, which would fail on a new file without the
  // table.
  if (auto s = db.ExecScript(applyTransform(opts.transform, kSchemaMigrationsDDL)); !s) {
    return FailWrap("create schema_migrations", s.error());
  }
  auto listed = list();
  if (!listed) return FailWrap("read migrations dir", listed.error());
  std::vector<std::string> names;
  for (auto& n : *listed) {
    if (n.ends_with(".sql")) names.push_back(std::move(n));
  }
  // Names compare as text, so numbers need their leading zeros: "10_x.sql" would sort before
  // "9_x.sql".
  std::sort(names.begin(), names.end());

  auto applied = appliedNames(db);
  if (!applied) return FailWrap("read applied migrations", applied.error());
  std::vector<std::string> pending;
  for (const auto& n : names) {
    // Recorded names that the source no longer lists are ignored.
    if (!applied->contains(n)) pending.push_back(n);
  }
  if (!pending.empty()) Logf(fmt::format("db[{}]: {} migration(s) to apply", opts.label, pending.size()));

  for (const auto& name : pending) {
    auto start = std::chrono::steady_clock::now();
    auto text = read(name);
    if (!text) return FailWrap(fmt::format("read migration {}", name), text.error());
    std::string transformed = applyTransform(opts.transform, *text);
    // The marker is sought in the text as read, so a transform that drops SQL comments cannot hide
    // it. The copy comes before the transaction, because SQLite refuses VACUUM inside one.
    if (text->find(kRewritesDataMarker) != std::string::npos) backupBeforeRewrite(db, opts.backup_path, name);
    Status s = opts.transform ? applyMySQL(db, opts, name, transformed) : applySQLite(db, name, transformed);
    if (!s) return s;
    Logf(fmt::format("db[{}]: migration {} applied in {}", opts.label, name,
                     FormatDuration(std::chrono::steady_clock::now() - start)));
  }
  return {};
}

Result<std::shared_ptr<DB>> OpenWith(const std::string& path, const MigrationSource& source,
                                     const SQLiteOptions& options) {
  auto db = OpenSQLite(path, options);
  if (!db) return db;
  MigrateOptions opts;
  opts.backup_path = path;
  opts.label = std::filesystem::path(path).filename().string();
  opts.source = source;
  // The caller gets an error and no handle, so the database is closed here.
  if (auto s = Migrate(**db, opts); !s) {
    (*db)->Close();
    return std::unexpected(s.error());
  }
  return db;
}

Result<std::shared_ptr<DB>> Open(const std::string& path, const SQLiteOptions& options) {
  return OpenWith(path, BuiltinMigrations(), options);
}

std::string BackupPathFor(const std::string& db_path, std::string_view migration) {
  std::string_view stem = migration;
  if (stem.ends_with(".sql")) stem.remove_suffix(4);
  return fmt::format("{}.pre-{}.bak", db_path, stem);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Round half away from zero to the millisecond.
  auto ms = duration_cast<milliseconds>(d + (d.count() >= 0 ? microseconds(500) : -microseconds(500)));
  // The sign is taken after rounding, so -400us ends as "0s", without a minus.
  std::string sign = ms.count() < 0 ? "-" : "";
  std::int64_t total = std::abs(ms.count());
  if (total == 0) return "0s";
  if (total < 1000) return fmt::format("{}{}ms", sign, total);
  std::int64_t h = total / 3'600'000;
  std::int64_t m = total / 60'000 % 60;
  std::int64_t s = total / 1000 % 60;
  std::int64_t frac = total % 1000;
  std::string secs = std::to_string(s);
  if (frac != 0) {
    // Three digits keep the place value: 5 ms gives "005", and 40 ms gives "040", trimmed to "04".
    std::string f = fmt::format("{:03}", frac);
    while (f.back() == '0') f.pop_back();
    secs += "." + f;
  }
  std::string out = sign;
  // Once there are hours, the minutes are written even when zero, as in "1h0m0s".
  if (h > 0) out += fmt::format("{}h{}m", h, m);
  else if (m > 0) out += fmt::format("{}m", m);
  return out + secs + "s";
}

}  // namespace karvex::db
