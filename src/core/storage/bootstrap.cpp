#include "core/storage/bootstrap.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/files/files.h"
#include "core/userkey/sealed.h"

namespace karvex::storage {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kBootstrapName = "config.json";
// The file may carry a server password: only its owner may read it.
constexpr mode_t kBootstrapMode = 0600;

// A member of the wrong type is skipped and the rest still read, so one bad
// value does not cost the whole file.
void take(const Json& obj, const char* key, std::string& out) {
  if (auto it = obj.find(key); it != obj.end() && it->is_string()) out = it->get<std::string>();
}
void take(const Json& obj, const char* key, int& out) {
  if (auto it = obj.find(key); it != obj.end() && it->is_number_integer()) out = it->get<int>();
}
void take(const Json& obj, const char* key, bool& out) {
  if (auto it = obj.find(key); it != obj.end() && it->is_boolean()) out = it->get<bool>();
}

MySQLSettings mysqlFromJSON(const Json& j) {
  MySQLSettings m;
  take(j, "enabled", m.enabled);
  take(j, "host", m.host);
  take(j, "port", m.port);
  take(j, "user", m.user);
  take(j, "password", m.password);
  take(j, "database", m.database);
  take(j, "sqlite_path", m.sqlite_path);
  // A sealed password is opened; one an older version left in the clear
  // reads as it stands. One sealed under a key this user no longer has
  // cannot be used: it reads as empty and the login will ask for it.
  auto opened = sealed::Open(m.password);
  m.password = opened ? std::move(*opened) : std::string();
  return m;
}

// The password is sealed on every write, so a clear one read from an older
// file is protected from the first rewrite on. Without a key to seal with
// the file is not written at all.
Result<OrderedJson> mysqlToJSON(const MySQLSettings& m) {
  auto password = sealed::Seal(m.password);
  if (!password) return std::unexpected(password.error());
  OrderedJson j;
  j["enabled"] = m.enabled;
  j["host"] = m.host;
  j["port"] = m.port;
  j["user"] = m.user;
  j["password"] = *password;
  j["database"] = m.database;
  if (!m.sqlite_path.empty()) j["sqlite_path"] = m.sqlite_path;
  return j;
}

}  // namespace

BootstrapFile::BootstrapFile(std::string dataDir, StoredPaths paths)
    : dataDir_(std::move(dataDir)), paths_(std::move(paths)) {}

std::string BootstrapFile::path() const { return (std::filesystem::path(dataDir_) / kBootstrapName).string(); }

dbPointer BootstrapFile::read() const {
  dbPointer p;
  auto text = files::ReadFile(path());
  if (!text) return p;
  Json j = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (j.is_object()) {
    take(j, "db_path", p.db_path);
    take(j, "delete_pending", p.delete_pending);
    if (auto it = j.find("mysql"); it != j.end() && it->is_object()) p.mysql = mysqlFromJSON(*it);
  }
  p.db_path = paths_.resolve(dataDir_, p.db_path);
  // A file to delete is never looked for elsewhere: the "installation moved"
  // fallback would put another file of the same name in its place.
  p.delete_pending = paths_.resolve("", p.delete_pending);
  return p;
}

Status BootstrapFile::write(const std::string& dbPath, const std::optional<MySQLSettings>& mysql,
                            const std::string& deletePending) const {
  OrderedJson j;
  j["db_path"] = paths_.portable(dbPath);
  if (mysql) {
    auto section = mysqlToJSON(*mysql);
    if (!section) return std::unexpected(section.error());
    j["mysql"] = std::move(*section);
  }
  if (std::string pending = paths_.portable(deletePending); !pending.empty()) j["delete_pending"] = pending;
  return files::WriteFile(path(), j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), kBootstrapMode);
}

Status BootstrapFile::writeDBPointer(const std::string& dbPath) const {
  dbPointer p = read();
  return write(Trimmed(dbPath), p.mysql, p.delete_pending);
}

BootstrapChoice BootstrapFile::choice() const {
  return BootstrapChoice{
      .chosenDatabase = [file = *this] { return file.read().db_path; },
      .forgetChosenDatabase = [file = *this] { (void)file.writeDBPointer(""); },
      .pendingDeletion = [file = *this] { return file.read().delete_pending; },
      .forgetPendingDeletion =
          [file = *this] {
            dbPointer p = file.read();
            (void)file.write(p.db_path, p.mysql, "");
          },
  };
}

}  // namespace karvex::storage
