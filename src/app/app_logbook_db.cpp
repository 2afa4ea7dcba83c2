// The logbook in use: connecting a profile's logbook (a local SQLite file or
// a database on a MySQL server), the connection of the start, the older
// MySQL section of "config.json" taken over by the start profile, and the
// switch to another logbook while the program runs.
#include <fmt/format.h>

#include "app/app.h"
#include "app/bootstrap.h"
#include "app/paths.h"
#include "core/applog/applog.h"
#include "base/text.h"
#include "core/db/mysql.h"
#include "logbook/qso/indexes.h"
#include "logbook/open/store.h"

namespace karvex::app {

namespace {

std::string dialectOf(std::string_view backend) { return backend == "mysql" ? "mysql" : "sqlite"; }

// sharedName names a logbook on a server as parked contacts remember it: the
// host in lower case, the port in use and the database. The account and the
// password are no part of it.
std::string sharedName(const profile::ProfileDB& conn) {
  return fmt::format("{}:{}/{}", ToLowerASCII(Trimmed(conn.host)), conn.port > 0 ? conn.port : 3306,
                     Trimmed(conn.database));
}

// The indexes that the store's frequent reads need on a large log, made
// when missing each time a logbook is connected. The planner's statistics
// are refreshed after, on the task pool: a full ANALYZE of a large log that
// grew takes seconds, and the first page need not wait for it (until then
// the statistics gathered before serve). Without either the reads are
// slower, not wrong: a failure is logged and the logbook used.
App::Logbook withIndexes(App::Logbook logbook, tasks::TaskPool& tasks) {
  if (auto s = qso::CreateMissingIndexes(*logbook.handle); !s) {
    applog::Printf("logbook: indexes: {}", s.error().text);
    return logbook;
  }
  tasks.Submit([handle = logbook.handle] {
    if (auto s = qso::RefreshStatistics(*handle); !s) applog::Printf("logbook: statistics: {}", s.error().text);
  });
  return logbook;
}

}  // namespace

db::MySQLLink App::mysqlLink() {
  return db::LinkFromSettings([store = settings](std::string_view key) {
    if (!store) return std::string();
    auto v = store->GetGlobal(key);
    return v ? *v : std::string();
  });
}

Result<App::Logbook> App::connectLogbook(const profile::ProfileDB& conn) {
  if (conn.backend == "mysql") {
    // The password goes to the driver only; its errors name host, port,
    // database and user, never the password.
    auto opened =
        db::OpenMySQL(db::MySQLConfig{conn.host, conn.port, conn.user, conn.password, conn.database}, mysqlLink());
    if (!opened) return std::unexpected(opened.error());
    return withIndexes(Logbook{*opened, "mysql", sharedName(conn)}, tasks);
  }

  std::string path = Trimmed(conn.path);
  if (path.empty()) path = logbookPath;
  // No file of its own and no default logbook: the settings database serves.
  if (path.empty()) return withIndexes(Logbook{db, "sqlite", ""}, tasks);
  std::string resolved = resolvePath(dataDir, path);
  if (resolved != path) applog::Printf("logbook: profile path {} resolved to {}", Quote(path), Quote(resolved));
  auto opened = db::Open(resolved);
  if (!opened) return FailWrap(fmt::format("open logbook {}", resolved), opened.error());
  return withIndexes(Logbook{*opened, "sqlite", ""}, tasks);
}

void App::adoptBootstrapMySQL(profile::Profile& p) {
  dbPointer boot = readBootstrap(dataDir);
  if (!boot.mysql || !boot.mysql->enabled || p.id == 0 || !p.db.backend.empty() || !profiles) return;

  const MySQLSettings& older = *boot.mysql;
  profile::ProfileDB conn{"mysql", older.host, older.port, older.user, older.password, older.database, ""};
  p.db = conn;  // the connection made right after uses it
  if (auto s = profiles->SetDB(p.id, conn); !s) {
    applog::Printf("adopt bootstrap MySQL into profile: {}", s.error().text);
    return;
  }
  // The profile holds the connection now; the section goes from the file.
  dbPointer again = readBootstrap(dataDir);
  (void)writeBootstrap(dataDir, again.db_path, std::nullopt, again.delete_pending);
}

void App::connectStartLogbook() {
  // The start profile is the active one; without one (the default-profile
  // check failed) the empty connection picks the default logbook.
  profile::Profile start;
  if (profiles) {
    if (auto active = profiles->Active(); active) start = std::move(*active);
  }
  adoptBootstrapMySQL(start);

  Logbook logbook{db, "sqlite", ""};
  std::string failure;
  if (auto connected = connectLogbook(start.db); connected) {
    logbook = std::move(*connected);
  } else {
    applog::Printf("startup: logbook open failed ({}) — falling back to SQLite logbook", connected.error().text);
    failure = connected.error().text;
    startFellBack = start.db.backend == "mysql";
  }
  {
    std::lock_guard lock(logbookStateMu_);
    dbBackendErr = failure;
  }
  db::SetDialect(dialectOf(logbook.backend));
  applog::Printf("startup: logbook backend = {}", logbook.backend);
  useLogbook(logbook);
}

void App::useLogbook(const Logbook& next) {
  logbook::LeavableStore store = logbook::StoreOver(next.handle);
  std::shared_ptr<qso::Repo> replaced;  // let go after the lock: it may close its handle
  std::lock_guard lock(logbookStateMu_);
  logbookLeft_ = std::move(store.left);
  replaced = qso.exchange(std::move(store.repo));
  logDb = next.handle;
  dbBackend = next.backend;
  sharedLogbook = next.shared;
}

App::LogbookInUse App::logbookInUse() const {
  std::lock_guard lock(logbookStateMu_);
  return LogbookInUse{logDb.load(), qso.load(), sharedLogbook};
}

Status App::switchLogbook(const profile::Profile& p) {
  // One switch at a time: each keeps the handle it replaces aside and
  // closes it, which two interleaved switches would get wrong.
  std::lock_guard switching(logbookSwitchMu_);

  auto next = connectLogbook(p.db);
  if (!next) {
    {
      std::lock_guard lock(logbookStateMu_);
      dbBackendErr = "MySQL: " + next.error().text;
    }
    Emit("logbook:changed");
    return std::unexpected(next.error());
  }

  // Readers on other threads take the store once per operation: each sees
  // the old logbook or the new one, and the old handle is closed only after
  // the new store is in place and the last one holding its store is done.
  std::shared_ptr<db::DB> previous = logDb.load();
  if (previous && previous != db && previous != next->handle) {
    std::lock_guard lock(logbookStateMu_);
    if (logbookLeft_) logbookLeft_->store(true);
  }
  useLogbook(*next);
  {
    std::lock_guard lock(logbookStateMu_);
    dbBackendErr.clear();
  }
  startFellBack = false;  // the logbook in use is the one asked for now
  logbook->invalidateAwardStats();
  db::SetDialect(dialectOf(next->backend));
  applog::Printf("logbook switched to {} for profile {}", next->backend, Quote(p.name));
  Emit("logbook:changed");
  return {};
}

}  // namespace karvex::app

namespace karvex::app {

bool App::reconnectSharedLogbook() {
  if (!startFellBack || !profiles) return false;
  auto active = profiles->Active();
  if (!active || active->db.backend != "mysql") return false;
  // A cheap test first: the switch would log and tell the page of every
  // failed attempt.
  const auto& c = active->db;
  if (!db::PingMySQL(db::MySQLConfig{c.host, c.port, c.user, c.password, c.database}, mysqlLink())) return false;
  if (auto s = switchLogbook(*active); !s) {
    applog::Printf("logbook: shared logbook answers again but could not be opened: {}", s.error().text);
    return false;
  }
  applog::Printf("logbook: shared logbook {} reachable again — in use from now on", sharedName(c));
  return true;
}

bool App::logbookOnMySQL() {
  // The handle in use, not dbBackend: a logbook switch replaces both, and
  // the handle is read in one step.
  std::shared_ptr<db::DB> logbook = logDb.load();
  return logbook && logbook->Backend() == "mysql";
}

}  // namespace karvex::app
