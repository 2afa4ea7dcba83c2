#include "logbook/open/open_logbook.h"

#include <fmt/format.h>

#include "base/text.h"
#include "core/applog/applog.h"
#include "logbook/open/store.h"
#include "logbook/qso/indexes.h"

namespace karvex::logbook {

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
// are refreshed after, in the background: a full ANALYZE of a large log that
// grew takes seconds, and the first page need not wait for it (until then
// the statistics gathered before serve). Without either the reads are
// slower, not wrong: a failure is logged and the logbook used.
OpenLogbook::Logbook withIndexes(OpenLogbook::Logbook logbook,
                                 const std::function<void(std::function<void()>)>& spawn) {
  if (auto s = qso::CreateMissingIndexes(*logbook.handle); !s) {
    applog::Printf("logbook: indexes: {}", s.error().text);
    return logbook;
  }
  spawn([handle = logbook.handle] {
    if (auto s = qso::RefreshStatistics(*handle); !s) applog::Printf("logbook: statistics: {}", s.error().text);
  });
  return logbook;
}

}  // namespace

OpenLogbook::OpenLogbook(Deps deps) : deps_(std::move(deps)) {}

db::MySQLLink OpenLogbook::mysqlLink() {
  return db::LinkFromSettings([store = deps_.settings()](std::string_view key) {
    if (!store) return std::string();
    auto v = store->GetGlobal(key);
    return v ? *v : std::string();
  });
}

Result<OpenLogbook::Logbook> OpenLogbook::connectLogbook(const profile::ProfileDB& conn) {
  if (conn.backend == "mysql") {
    // The password goes to the driver only; its errors name host, port,
    // database and user, never the password.
    auto opened =
        db::OpenMySQL(db::MySQLConfig{conn.host, conn.port, conn.user, conn.password, conn.database}, mysqlLink());
    if (!opened) return std::unexpected(opened.error());
    return withIndexes(Logbook{*opened, "mysql", sharedName(conn)}, deps_.spawn);
  }

  std::string path = Trimmed(conn.path);
  if (path.empty()) path = logbookPath;
  // No file of its own and no default logbook: the settings database serves.
  if (path.empty()) return withIndexes(Logbook{deps_.settingsDB(), "sqlite", ""}, deps_.spawn);
  std::string resolved = deps_.resolve(deps_.dataDir(), path);
  if (resolved != path) applog::Printf("logbook: profile path {} resolved to {}", Quote(path), Quote(resolved));
  auto opened = db::Open(resolved);
  if (!opened) return FailWrap(fmt::format("open logbook {}", resolved), opened.error());
  return withIndexes(Logbook{*opened, "sqlite", ""}, deps_.spawn);
}

void OpenLogbook::adoptBootstrapMySQL(profile::Profile& p) {
  std::shared_ptr<profile::Repo> profiles = deps_.profiles();
  if (p.id == 0 || !p.db.backend.empty() || !profiles) return;
  std::optional<profile::ProfileDB> older = deps_.olderConnection();
  if (!older) return;

  p.db = *older;  // the connection made right after uses it
  if (auto s = profiles->SetDB(p.id, *older); !s) {
    applog::Printf("adopt bootstrap MySQL into profile: {}", s.error().text);
    return;
  }
  // The profile holds the connection now; the section goes from the file.
  deps_.forgetOlderConnection();
}

void OpenLogbook::connectStartLogbook() {
  // The start profile is the active one; without one (the default-profile
  // check failed) the empty connection picks the default logbook.
  profile::Profile start;
  if (auto profiles = deps_.profiles()) {
    if (auto active = profiles->Active(); active) start = std::move(*active);
  }
  adoptBootstrapMySQL(start);

  Logbook logbook{deps_.settingsDB(), "sqlite", ""};
  std::string failure;
  if (auto connected = connectLogbook(start.db); connected) {
    logbook = std::move(*connected);
  } else {
    applog::Printf("startup: logbook open failed ({}) — falling back to SQLite logbook", connected.error().text);
    failure = connected.error().text;
    startFellBack = start.db.backend == "mysql";
  }
  setFailure(std::move(failure));
  db::SetDialect(dialectOf(logbook.backend));
  applog::Printf("startup: logbook backend = {}", logbook.backend);
  useLogbook(logbook);
}

void OpenLogbook::useLogbook(const Logbook& next) {
  LeavableStore store = StoreOver(next.handle);
  std::shared_ptr<qso::Repo> replaced;  // let go after the lock: it may close its handle
  std::lock_guard lock(stateMu_);
  left_ = std::move(store.left);
  replaced = qso.exchange(std::move(store.repo));
  logDb = next.handle;
  dbBackend = next.backend;
  sharedLogbook = next.shared;
}

InUse OpenLogbook::logbookInUse() const {
  std::lock_guard lock(stateMu_);
  return InUse{logDb.load(), qso.load(), sharedLogbook};
}

OpenLogbook::BackendState OpenLogbook::backendState() const {
  std::lock_guard lock(stateMu_);
  return {dbBackend, dbBackendErr};
}

bool OpenLogbook::logbookOnMySQL() const {
  std::shared_ptr<db::DB> logbook = logDb.load();
  return logbook && logbook->Backend() == "mysql";
}

void OpenLogbook::setFailure(std::string failure) {
  std::lock_guard lock(stateMu_);
  dbBackendErr = std::move(failure);
}

Status OpenLogbook::switchLogbook(const profile::Profile& p) {
  // One switch at a time: each keeps the handle it replaces aside and
  // closes it, which two interleaved switches would get wrong.
  std::lock_guard switching(switchMu_);

  auto next = connectLogbook(p.db);
  if (!next) {
    setFailure("MySQL: " + next.error().text);
    deps_.emit("logbook:changed", nullptr);
    return std::unexpected(next.error());
  }

  // Readers on other threads take the store once per operation: each sees
  // the old logbook or the new one, and the old handle is closed only after
  // the new store is in place and the last one holding its store is done.
  std::shared_ptr<db::DB> previous = logDb.load();
  if (previous && previous != deps_.settingsDB() && previous != next->handle) {
    std::lock_guard lock(stateMu_);
    if (left_) left_->store(true);
  }
  useLogbook(*next);
  setFailure("");
  startFellBack = false;  // the logbook in use is the one asked for now
  deps_.switched();
  db::SetDialect(dialectOf(next->backend));
  applog::Printf("logbook switched to {} for profile {}", next->backend, Quote(p.name));
  deps_.emit("logbook:changed", nullptr);
  return {};
}

bool OpenLogbook::reconnectSharedLogbook() {
  std::shared_ptr<profile::Repo> profiles = deps_.profiles();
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

}  // namespace karvex::logbook
