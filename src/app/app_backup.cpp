// Backups of the active profile: the section of the preferences, "Back up
// now", and the backup the final shutdown makes when the close sequence did
// not run. A run writes today's copy of the settings database, today's copy
// of a logbook kept in a SQLite file of its own, and today's ADIF export of a
// logbook on a server (package backup).
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "interchange/adif/writer.h"
#include "app/app.h"
#include "app/app_ops.h"
#include "core/applog/applog.h"

namespace karvex::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPickTitle = "Pick a folder for Karvex backups";

void consoleLine(std::string_view text) {
  fmt::print(stdout, "Karvex: {}\n", text);
  std::fflush(stdout);
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace

// ---- Page operations. -------------------------------------------------------------------

Result<backup::BackupSettings> App::GetBackupSettings() {
  if (!settings) {
    backup::BackupSettings s;
    s.DefaultFolder = backup::DefaultFolder(dbPath);
    return s;
  }
  return backup::Load(*settings, dbPath);
}

Status App::SaveBackupSettings(const backup::BackupSettings& s) {
  if (!settings) return Fail("db not initialized");
  return backup::Save(*settings, s);
}

Result<std::string> App::RunBackupNow() {
  // "backup.enabled" plays no part: the user asked for this one.
  auto s = GetBackupSettings();
  if (!s) return std::unexpected(s.error());
  auto written = writeBackups(backup::EffectiveFolder(*s), s->Rotation, s->Zip);
  if (!written) return written;
  setSetting(std::string(backup::kLastAtKey), backupLastAt());
  return written;
}

Result<std::string> App::PickBackupFolder() {
  if (ctx.load() == nullptr) return Fail("no app context");
  if (!dialogs) return Fail("no file dialog available");
  auto s = GetBackupSettings();
  std::string folder = s ? backup::EffectiveFolder(*s) : backup::DefaultFolder(dbPath);
  // Nothing is stored: the page puts the answer into its folder field.
  return dialogs->ChooseFolder({std::string(kPickTitle), backup::firstExistingAncestor(folder), "", {}});
}

// ---- Helpers of the backups and the close. -----------------------------------------------

Result<std::string> App::backupLogADIF(const std::string& folder, int keep, bool zip) {
  auto repo = qso.load();
  if (!repo) return Fail("logbook not initialized");
  auto exportTo = [repo](const std::string& path) -> Status {
    adif::Exporter exporter;
    exporter.Repo = repo.get();
    // A fixed version text, not the program's release.
    exporter.AppName = "Karvex";
    exporter.AppVersion = "0.1";
    exporter.IncludeAppFields = true;
    if (auto written = exporter.ExportFile(path); !written) return std::unexpected(written.error());
    return {};
  };
  return backup::RunADIF(folder, keep, zip, exportTo, backupClock);
}

std::shared_ptr<db::DB> App::separateSQLiteLogbook() {
  // The settings copy already holds a logbook that lives in the settings
  // database; a logbook on a server is covered by its ADIF export.
  std::shared_ptr<db::DB> logbook = logDb.load();
  if (!logbook || logbook == db || logbook->Backend() != "sqlite" || logbook->Path().empty()) return nullptr;
  if (sameFile(logbook->Path(), dbPath)) return nullptr;
  return logbook;
}

bool App::logbookOnMySQL() {
  // The handle in use, not dbBackend: a logbook switch replaces both, and
  // the handle is read in one step.
  std::shared_ptr<db::DB> logbook = logDb.load();
  return logbook && logbook->Backend() == "mysql";
}

bool App::backupDoneToday(const std::string& folder) {
  if (logbookOnMySQL()) return backup::HasKindToday(folder, backup::kADIFKind, backupClock);
  bool settingsDone = backup::HasKindToday(folder, backup::kSettingsKind, backupClock);
  if (!separateSQLiteLogbook()) return settingsDone;
  return settingsDone && backup::HasKindToday(folder, backup::kLogbookKind, backupClock);
}

Result<std::string> App::writeBackups(const std::string& folder, int keep, bool zip, std::string_view* failedPart) {
  auto failed = [&](std::string_view part, Error e) -> Result<std::string> {
    if (failedPart != nullptr) *failedPart = part;
    return std::unexpected(std::move(e));
  };
  auto written = backup::Run(db.get(), dbPath, folder, keep, zip, backupClock);
  if (!written) return failed("", written.error());

  // The contacts: without this copy a logbook in a file of its own would
  // not be in the backup at all, while the run reported success.
  if (auto logbook = separateSQLiteLogbook()) {
    written = backup::RunLogbook(logbook.get(), logbook->Path(), folder, keep, zip, backupClock);
    if (!written) return failed("logbook ", written.error());
  }
  if (logbookOnMySQL()) {
    written = backupLogADIF(folder, keep, zip);
    if (!written) return failed("ADIF log ", written.error());
  }
  return written;
}

std::string App::backupLastAt() {
  return backup::LastAtText(backupClock ? backupClock() : std::chrono::system_clock::now());
}

void App::maybeShutdownBackup() {
  if (!settings || !db) return;
  auto s = GetBackupSettings();
  if (!s || !s->Enabled) return;
  std::string folder = backup::EffectiveFolder(*s);
  if (backupDoneToday(folder)) return;

  std::string_view part;
  if (auto written = writeBackups(folder, s->Rotation, s->Zip, &part); !written) {
    consoleLine(fmt::format("shutdown {}backup failed: {}", part, written.error().text));
    return;
  }
  setSetting(std::string(backup::kLastAtKey), backupLastAt());
}

void registerBackupOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetBackupSettings", [&app] { return app.GetBackupSettings(); });
  table.Add(
      "SaveBackupSettings", [&app](backup::BackupSettings s) { return app.SaveBackupSettings(s); },
      bridge::Absent::Refused);
  table.Add("RunBackupNow", [&app] { return app.RunBackupNow(); });
  table.Add("PickBackupFolder", [&app] { return app.PickBackupFolder(); });
}

}  // namespace karvex::app
