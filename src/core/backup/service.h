// Backups of the active profile as one service of the program: the section
// of the preferences, "Back up now", the folder picker, and the backups of
// the close (the close sequence's step, or the final shutdown's when that
// sequence did not run). A run writes today's copy of the settings
// database, today's copy of a logbook kept in a SQLite file of its own, and
// today's ADIF export of a logbook on a server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/backup/backup.h"
#include "core/bridge/bridge.h"
#include "core/db/db.h"
#include "core/settings/store.h"
#include "logbook/qso/repo.h"
#include "platform/dialogs/dialogs.h"

namespace karvex::backup {

class Service {
 public:
  struct Deps {
    // The settings store and the settings database with its path; null
    // (or "") before start-up made them.
    std::function<std::shared_ptr<settings::Store>()> settings;
    std::function<std::shared_ptr<db::DB>()> settingsDB;
    std::function<std::string()> dbPath;
    // The logbook in use: its handle and the QSO store over it.
    std::function<std::shared_ptr<db::DB>()> logbook;
    std::function<std::shared_ptr<qso::Repo>()> store;
    // Writes one profile setting, only logging a failure.
    std::function<void(const std::string& key, const std::string& value)> setSetting;
    // A page exists, and the file dialogs of the window shell in use.
    std::function<bool()> windowOpen;
    std::function<std::shared_ptr<dialogs::Dialogs>()> dialogs;
  };

  explicit Service(Deps deps);

  // GetBackupSettings: the section with its defaults filled in; without a
  // settings store the defaults and no error.
  Result<BackupSettings> GetBackupSettings();
  // SaveBackupSettings stores enabled, folder, rotation and zip. Error: "db
  // not initialized", or the first failing write's.
  Status SaveBackupSettings(const BackupSettings& s);
  // RunBackupNow writes today's copies whether or not backups are on: the
  // settings database, a logbook kept in a file of its own, the ADIF export
  // of a logbook on a server. Gives the path of the last file written and
  // notes the time in "backup.last_at"; a failed part is the error.
  Result<std::string> RunBackupNow();
  // PickBackupFolder opens the folder dialog at the nearest existing folder
  // of the effective one; "" when cancelled. Errors: "no app context", "no
  // file dialog available".
  Result<std::string> PickBackupFolder();

  // closeBackupPlanned: backups are on and today's copy of the settings
  // database (or of a logbook kept in a file of its own) is missing; the
  // close sequence then plans its backup step.
  bool closeBackupPlanned();
  // runBackupForShutdown is that step. Errors: "db not ready", the
  // settings' or the backup's, the write of "backup.last_at".
  Status runBackupForShutdown();
  // maybeShutdownBackup: the day's backup at the final shutdown when backups
  // are on and none was made today; failures are printed, never returned.
  void maybeShutdownBackup();

  void RegisterOperations(bridge::OperationTable& table);

  // The clock of the backups' dates and times; empty: the system clock.
  Clock clock;

 private:
  // backupLogADIF writes today's ADIF export of the logbook in use. Error:
  // "logbook not initialized", or the backup's.
  Result<std::string> backupLogADIF(const std::string& folder, int keep, bool zip);
  // The logbook in use when it is a SQLite file other than the settings
  // database; whether it is on a server; whether today's copies exist;
  // writing them (naming the part that failed: "", "logbook " or "ADIF
  // log "); the time noted as the last run.
  std::shared_ptr<db::DB> separateSQLiteLogbook();
  bool logbookOnMySQL();
  bool backupDoneToday(const std::string& folder);
  Result<std::string> writeBackups(const std::string& folder, int keep, bool zip,
                                   std::string_view* failedPart = nullptr);
  std::string backupLastAt();

  Deps deps_;
};

}  // namespace karvex::backup
