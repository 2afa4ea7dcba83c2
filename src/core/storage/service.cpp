// The Database section of the preferences: the logbook choice of the active
// profile, its connection test, renaming the logbook file, and the
// operations on the settings database file.
#include "core/storage/service.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/text.h"
#include "core/applog/applog.h"
#include "core/files/files.h"

namespace karvex::storage {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int kDefaultMySQLPort = 3306;
constexpr std::string_view kDatabaseFilterName = "SQLite database (*.db)";

// Whether anything at all is at path (a file, a folder, a dangling link).
bool somethingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The clean form of a path, without a trailing separator.
std::string cleanPath(const std::string& p) {
  fs::path n = fs::path(p).lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n.string();
}

bool samePathIgnoringCase(const std::string& a, const std::string& b) {
  std::string x = cleanPath(a), y = cleanPath(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i]))) return false;
  }
  return true;
}

Status refuseExisting(const std::string& path) {
  if (somethingAt(path)) return Fail(fmt::format("a file already exists at {} — pick a new name", path));
  return {};
}

Status makeParentFolder(const std::string& path) {
  std::string folder = fs::path(path).parent_path().string();
  if (folder.empty()) return {};
  if (auto made = files::MkdirAll(folder, 0755); !made) return FailWrap("create folder", made.error());
  return {};
}

void removeWithCompanions(const std::string& path) {
  std::error_code ec;
  for (const std::string& p : {path, path + "-wal", path + "-shm"}) fs::remove(p, ec);
}

std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Whether a regular file itself (not a link) is at path.
bool regularFileAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether two paths lead to one existing file, however they are spelled.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat x {}, y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

Result<std::int64_t> contactCount(db::DB& handle) {
  auto row = handle.QueryRow("SELECT COUNT(*) FROM qso");
  if (!row) return FailWrap("count qso", row.error());
  return row->Int(0);
}

// Counts the contacts of the SQLite file at path on a connection of its own.
Result<std::int64_t> contactCountOfFile(const std::string& path) {
  auto opened = db::OpenSQLite(path);
  if (!opened) return std::unexpected(opened.error());
  auto n = contactCount(**opened);
  (*opened)->Close();
  return n;
}

// checkCopy: the copy at `copy`, opened at that very path, holds as many
// contacts as the original. The original is only deleted after this.
Status checkCopy(const std::string& copy, Result<std::int64_t> original) {
  if (!original) return std::unexpected(original.error());
  auto copied = contactCountOfFile(copy);
  if (!copied) return std::unexpected(copied.error());
  if (*copied != *original) {
    return Fail(fmt::format("the copy at {} holds {} contacts instead of {}", copy, *copied, *original));
  }
  return {};
}

}  // namespace

// ---- Page records. ---------------------------------------------------------------

void to_json(Json& j, const MySQLSettings& m) {
  j = Json{{"enabled", m.enabled}, {"host", m.host},         {"port", m.port},
           {"user", m.user},       {"password", m.password}, {"database", m.database}};
  if (!m.sqlite_path.empty()) j["sqlite_path"] = m.sqlite_path;
}

void from_json(const Json& j, MySQLSettings& m) {
  MustBeObject(j, "MySQL settings");
  m = MySQLSettings{};
  ReadMember(j, "enabled", m.enabled);
  ReadMember(j, "host", m.host);
  ReadMember(j, "port", m.port);
  ReadMember(j, "user", m.user);
  ReadMember(j, "password", m.password);
  ReadMember(j, "database", m.database);
  ReadMember(j, "sqlite_path", m.sqlite_path);
}

void to_json(Json& j, const DatabaseSettings& s) {
  j = Json{{"path", s.path},
           {"default_path", s.default_path},
           {"is_custom", s.is_custom},
           {"logbook_default_path", s.logbook_default_path}};
}

void to_json(Json& j, const DBBackendStatus& s) {
  j = Json{{"active", s.active}, {"fallback", s.fallback}, {"error", s.error}};
}

void to_json(Json& j, const DBConnectionInfo& i) { j = Json{{"backend", i.backend}, {"label", i.label}}; }

Service::Service(Deps deps) : deps_(std::move(deps)) {}

std::string Service::destinationFile(const std::string& dest) { return cleanPath(deps_.resolve("", dest)); }

// ---- The logbook of the active profile. ---------------------------------------------

DBBackendStatus Service::GetDBBackendStatus() { return deps_.backendStatus(); }

DBConnectionInfo Service::GetDBConnectionInfo() {
  const std::string backend = deps_.backendStatus().active;
  std::optional<profile::Profile> active;
  if (auto profiles = deps_.profiles()) {
    if (auto p = profiles->Active(); p) active = std::move(*p);
  }
  if (backend == "mysql") {
    // The profile may name SQLite by now while the server is still in use.
    if (!active || active->db.backend != "mysql") return {"mysql", "MySQL"};
    int port = active->db.port == 0 ? kDefaultMySQLPort : active->db.port;
    return {"mysql", fmt::format("{}:{}/{}", active->db.host, port, active->db.database)};
  }
  for (const std::string& candidate : {active ? Trimmed(active->db.path) : std::string(), deps_.logbookPath(), deps_.dbPath()}) {
    if (!candidate.empty()) return {"sqlite", candidate};
  }
  return {"sqlite", ""};
}

MySQLSettings Service::GetMySQLSettings() {
  MySQLSettings out;
  out.port = kDefaultMySQLPort;
  auto profiles = deps_.profiles();
  if (!profiles) return out;
  auto active = profiles->Active();
  if (!active) return out;
  const profile::ProfileDB& c = active->db;
  out.enabled = c.backend == "mysql";
  out.host = c.host;
  out.port = c.port > 0 ? c.port : kDefaultMySQLPort;
  out.user = c.user;
  out.password = c.password;  // for the masked field of the server form only
  out.database = c.database;
  out.sqlite_path = c.path;
  return out;
}

Status Service::SaveMySQLSettings(const MySQLSettings& s) {
  auto profiles = deps_.profiles();
  if (!profiles) return Fail("profiles not initialized");
  auto active = profiles->Active();
  if (!active) return FailWrap("no active profile", active.error());

  profile::ProfileDB conn;
  conn.database = Trimmed(s.database);
  if (s.enabled) {
    conn.backend = "mysql";
    conn.host = Trimmed(s.host);
    conn.port = s.port > 0 ? s.port : kDefaultMySQLPort;
    conn.user = Trimmed(s.user);
    conn.password = s.password;
  } else if (std::string path = Trimmed(s.sqlite_path); !path.empty()) {
    conn.backend = "sqlite";
    conn.path = path;
  }
  if (auto st = profiles->SetDB(active->id, conn); !st) return st;
  // The connection stays stored even when the switch fails: the next start
  // tries it again.
  active->db = conn;
  return deps_.switchLogbook(*active);
}

Status Service::TestMySQLConnection(const MySQLSettings& s) {
  return db::PingMySQL(db::MySQLConfig{s.host, s.port, s.user, s.password, s.database}, deps_.mysqlLink());
}

Status Service::RenameLogbook(const std::string& destination) {
  std::string dest = Trimmed(destination);
  if (dest.empty()) return Fail("no destination given");
  auto profiles = deps_.profiles();
  if (!profiles) return Fail("profiles not initialized");
  auto active = profiles->Active();
  if (!active) return FailWrap("no active profile", active.error());
  if (active->db.backend == "mysql") return Fail("this profile's logbook is MySQL — no file to rename");

  const std::string ownPath = Trimmed(active->db.path);
  const std::string current = ownPath.empty() ? deps_.logbookPath() : ownPath;
  std::shared_ptr<db::DB> inUse = deps_.logbook();
  if (current.empty() || !inUse) return Fail("no logbook file to rename");
  // The copy is made of the logbook in use, and the old file is deleted
  // afterwards: both must be the profile's file. When its file could not be
  // opened the program runs on the settings database, whose copy is not the
  // profile's logbook.
  const std::string currentFile = deps_.resolve(deps_.dataDir(), current);
  if (inUse == deps_.settingsDB() || cleanPath(inUse->Path()) != cleanPath(currentFile)) {
    return Fail(fmt::format("the logbook in use is not {} — no file to rename", currentFile));
  }
  const std::string destFile = destinationFile(dest);
  if (samePathIgnoringCase(dest, current) || samePathIgnoringCase(destFile, currentFile) ||
      sameFile(destFile, currentFile)) {
    return Fail("that is already the current logbook name");
  }
  if (auto st = refuseExisting(destFile); !st) return st;
  if (auto st = makeParentFolder(destFile); !st) return st;
  if (auto st = db::VacuumInto(*inUse, destFile); !st) return FailWrap("copy logbook", st.error());

  // The profile keeps the path the copy was made at, so the switch below
  // and every later start open that very file.
  profile::Profile moved = *active;
  moved.db.backend = "sqlite";
  moved.db.path = destFile;
  if (auto st = profiles->SetDB(moved.id, moved.db); !st) return st;
  if (auto st = deps_.switchLogbook(moved); !st) return st;
  // The default logbook is never deleted. A file of the profile's own is,
  // now that the switch has closed it, but only once the logbook in use is
  // the copy and holds every contact of the old file (a contact logged
  // between the copy and the switch went to the old one).
  if (ownPath.empty()) return {};
  std::shared_ptr<db::DB> now = deps_.logbook();
  Status checked = (now && sameFile(now->Path(), destFile))
                       ? checkCopy(now->Path(), contactCountOfFile(currentFile))
                       : Fail(fmt::format("the logbook in use is not {}", destFile));
  if (!checked) {
    applog::Printf("logbook: kept {} after the rename: {}", currentFile, checked.error().text);
    return Fail(fmt::format("logbook copied to {}, but the old file {} was kept: {}", destFile, currentFile,
                            checked.error().text));
  }
  removeWithCompanions(currentFile);
  return {};
}

// ---- Dialogs and the file manager. ----------------------------------------------------

Result<std::string> Service::PickOpenDatabase() {
  if (!deps_.windowOpen()) return Fail("no app context");
  auto dialogs = deps_.dialogs();
  if (!dialogs) return Fail("no file dialog available");
  return dialogs->OpenFile({"Open an Karvex database", folderOf(deps_.dbPath()), "",
                            {{std::string(kDatabaseFilterName), {"*.db"}}}});
}

Result<std::string> Service::PickSaveDatabase() {
  if (!deps_.windowOpen()) return Fail("no app context");
  auto dialogs = deps_.dialogs();
  if (!dialogs) return Fail("no file dialog available");
  return dialogs->SaveFile({"Save the Karvex database to…", folderOf(deps_.dbPath()), "karvex.db",
                            {{std::string(kDatabaseFilterName), {"*.db"}}}});
}

Status Service::RevealDataFolder() {
  const std::string dbPath = deps_.dbPath();
  std::string folder = dbPath.empty() ? deps_.dataDir() : folderOf(dbPath);
  if (folder.empty()) return Fail("db not initialized");
  return deps_.openFolder(folder);
}

// ---- The settings database, from the next start. ------------------------------------

DatabaseSettings Service::GetDatabaseSettings() {
  DatabaseSettings out;
  const std::string dataDir = deps_.dataDir(), dbPath = deps_.dbPath(), logbookPath = deps_.logbookPath();
  std::string settingsFile = (fs::path(dataDir) / "settings.db").string();
  std::string olderFile = (fs::path(dataDir) / "karvex.db").string();
  out.default_path = (regularFileAt(olderFile) && !regularFileAt(settingsFile)) ? olderFile : settingsFile;
  out.path = dbPath;
  out.is_custom = out.path != out.default_path;
  out.logbook_default_path = logbookPath.empty() ? dbPath : logbookPath;
  return out;
}

Status Service::OpenDatabase(const std::string& path) {
  if (Trimmed(path).empty()) return Fail("no path given");
  std::string p = destinationFile(Trimmed(path));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return FailWrap("database file not found", files::PathError("stat", p, errno));
  return deps_.setNextDatabase(p);
}

Status Service::MoveDatabase(const std::string& destination) {
  if (Trimmed(destination).empty()) return Fail("no destination given");
  std::string dest = destinationFile(Trimmed(destination));
  if (auto st = refuseExisting(dest); !st) return st;
  if (auto st = makeParentFolder(dest); !st) return st;
  auto db = deps_.settingsDB();
  if (!db) return Fail("database not open");
  if (auto st = db::VacuumInto(*db, dest); !st) return FailWrap("copy database", st.error());
  return deps_.setNextDatabase(dest);
}

Status Service::RenameDatabase(const std::string& destination) {
  if (Trimmed(destination).empty()) return Fail("no destination given");
  auto db = deps_.settingsDB();
  if (!db) return Fail("database not open");
  const std::string dbPath = deps_.dbPath();
  std::string dest = destinationFile(Trimmed(destination));
  if (samePathIgnoringCase(dest, dbPath) || sameFile(dest, dbPath)) {
    return Fail("that is already the current database name");
  }
  if (auto st = refuseExisting(dest); !st) return st;
  if (auto st = makeParentFolder(dest); !st) return st;
  if (auto st = db::VacuumInto(*db, dest); !st) return FailWrap("copy database", st.error());
  // The file in use is deleted at the next start: only once the next start
  // will find the copy at the stored path and the copy holds every contact.
  if (std::string next = deps_.resolve(deps_.dataDir(), deps_.portable(dest)); !sameFile(next, dest)) {
    return Fail(fmt::format("copy database: {} would be read back as {}", dest, next));
  }
  if (auto st = checkCopy(dest, contactCount(*db)); !st) return FailWrap("copy database", st.error());
  std::string pending = Trimmed(dbPath).empty() ? std::string() : dbPath;
  return deps_.setNextDatabaseDeleting(dest, pending);
}

Status Service::CreateDatabase(const std::string& path) {
  if (Trimmed(path).empty()) return Fail("no path given");
  std::string p = destinationFile(Trimmed(path));
  if (auto st = refuseExisting(p); !st) return st;
  if (auto st = makeParentFolder(p); !st) return st;
  auto created = db::Open(p);
  if (!created) return FailWrap("create database", created.error());
  (*created)->Close();
  return deps_.setNextDatabase(p);
}

Status Service::ResetDatabaseToDefault() { return deps_.setNextDatabase(""); }

// ---- Registration. ----------------------------------------------------------------------

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetDatabaseSettings", [this] { return GetDatabaseSettings(); });
  table.Add("RevealDataFolder", [this] { return RevealDataFolder(); });
  table.Add("GetDBBackendStatus", [this] { return GetDBBackendStatus(); });
  table.Add("GetDBConnectionInfo", [this] { return GetDBConnectionInfo(); });
  // The server's password never goes back to the page: it learns whether
  // one is stored ("password_set"); an empty field keeps the stored one for
  // a save or a test, and "password_clear" asks for its removal.
  table.Add("GetMySQLSettings", [this] {
    MySQLSettings s = GetMySQLSettings();
    nlohmann::json j = s;
    j["password"] = "";
    j["password_set"] = !s.password.empty();
    return j;
  });
  auto withStoredPassword = [this](const nlohmann::json& page) -> Result<MySQLSettings> {
    MySQLSettings s;
    bool clear = false;
    try {
      s = page.get<MySQLSettings>();
      ReadMember(page, "password_clear", clear);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    // Kept only for the server it was saved for: a changed host, port or
    // user would carry it to a server it was never meant for.
    const MySQLSettings stored = GetMySQLSettings();
    const int port = s.port > 0 ? s.port : kDefaultMySQLPort;
    const bool sameServer = Trimmed(s.host) == stored.host && port == stored.port && Trimmed(s.user) == stored.user;
    if (s.password.empty() && !clear && sameServer) s.password = stored.password;
    return s;
  };
  table.Add(
      "SaveMySQLSettings",
      [this, withStoredPassword](nlohmann::json page) -> Status {
        auto s = withStoredPassword(page);
        if (!s) return std::unexpected(s.error());
        return SaveMySQLSettings(*s);
      },
      bridge::Absent::Refused);
  table.Add("TestMySQLConnection", [this, withStoredPassword](nlohmann::json page) -> Status {
    auto s = withStoredPassword(page);
    if (!s) return std::unexpected(s.error());
    return TestMySQLConnection(*s);
  });
  table.Add("RenameLogbook", [this](std::string destination) { return RenameLogbook(destination); });
  table.Add("PickOpenDatabase", [this] { return PickOpenDatabase(); });
  table.Add("PickSaveDatabase", [this] { return PickSaveDatabase(); });
  table.Add("OpenDatabase", [this](std::string path) { return OpenDatabase(path); });
  table.Add("MoveDatabase", [this](std::string destination) { return MoveDatabase(destination); });
  table.Add("RenameDatabase", [this](std::string destination) { return RenameDatabase(destination); });
  table.Add("CreateDatabase", [this](std::string path) { return CreateDatabase(path); });
  table.Add("ResetDatabaseToDefault", [this] { return ResetDatabaseToDefault(); });
}

}  // namespace karvex::storage
