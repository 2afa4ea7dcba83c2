// The Database section of the preferences as one service of the program: the
// logbook choice of the active profile (default file, a file of its own, a
// MySQL server), its connection test, renaming the logbook file, and the
// operations on the settings database file, which only rewrite "config.json"
// and take effect at the next start.
//
// The logbook in use and its switch are the logbook core's; the files and
// the profile store are the storage core's. The service reaches them through
// its Deps at each call, so its operations exist from the start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/db/db.h"
#include "core/db/mysql.h"
#include "core/profile/profile.h"
#include "core/storage/database.h"
#include "platform/dialogs/dialogs.h"

namespace karvex::storage {

class Service {
 public:
  struct Deps {
    // The data folder, the settings database's path and the default logbook
    // file ("" when the settings database serves as the logbook), fixed by
    // start-up before the page exists.
    std::function<std::string()> dataDir;
    std::function<std::string()> dbPath;
    std::function<std::string()> logbookPath;
    // The settings database and the profile store; null before start-up made them.
    std::function<std::shared_ptr<db::DB>()> settingsDB;
    std::function<std::shared_ptr<profile::Repo>()> profiles;
    // The logbook in use, its backend with the last failure to connect a
    // profile's logbook, and the switch to a profile's logbook (a failure
    // keeps the previous one).
    std::function<std::shared_ptr<db::DB>()> logbook;
    std::function<DBBackendStatus()> backendStatus;
    std::function<Status(const profile::Profile&)> switchLogbook;
    // The time-outs of shared-server connections.
    std::function<db::MySQLLink()> mysqlLink;
    // "config.json": the settings database the next start opens ("": the
    // default), and the same with a file the next start deletes first.
    std::function<Status(const std::string& path)> setNextDatabase;
    std::function<Status(const std::string& path, const std::string& deletePending)> setNextDatabaseDeleting;
    // Paths as they are stored: resolve reads a stored path (a relative one
    // from the program's folder, then from base), portable gives the form
    // that is stored.
    std::function<std::string(const std::string& base, std::string_view stored)> resolve;
    std::function<std::string(std::string_view path)> portable;
    // The window context exists; the file dialogs of the window shell (null:
    // none); the file manager.
    std::function<bool()> windowOpen;
    std::function<std::shared_ptr<dialogs::Dialogs>()> dialogs;
    std::function<Status(const std::string& folder)> openFolder;
  };

  explicit Service(Deps deps);

  DatabaseSettings GetDatabaseSettings();
  // RevealDataFolder opens the folder of the settings database in the file manager.
  Status RevealDataFolder();
  DBBackendStatus GetDBBackendStatus();
  DBConnectionInfo GetDBConnectionInfo();
  // GetMySQLSettings: the active profile's connection; "enabled" false and
  // port 3306 when there is none. Never fails.
  MySQLSettings GetMySQLSettings();
  // SaveMySQLSettings stores the active profile's connection and switches
  // the logbook at once; the connection stays stored when the switch fails.
  Status SaveMySQLSettings(const MySQLSettings& s);
  // TestMySQLConnection logs in and creates the database when missing.
  Status TestMySQLConnection(const MySQLSettings& s);
  // RenameLogbook copies the profile's logbook file to a new name and moves
  // the profile onto it; a file of the profile's own is then deleted.
  Status RenameLogbook(const std::string& destination);
  // PickOpenDatabase and PickSaveDatabase give the chosen path, "" when the
  // user cancelled.
  Result<std::string> PickOpenDatabase();
  Result<std::string> PickSaveDatabase();
  Status OpenDatabase(const std::string& path);
  Status MoveDatabase(const std::string& destination);
  Status RenameDatabase(const std::string& destination);
  Status CreateDatabase(const std::string& path);
  Status ResetDatabaseToDefault();

  void RegisterOperations(bridge::OperationTable& table);

 private:
  // The file a destination names, taken as every later read of the stored
  // path takes it: a relative path from the program's folder (never from the
  // working folder), and never replaced by a file of the same name elsewhere.
  std::string destinationFile(const std::string& dest);

  Deps deps_;
};

}  // namespace karvex::storage
