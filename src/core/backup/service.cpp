// Backups of the active profile: the preferences section, "Back up now" and
// the backups of the close (see service.h).
#include "core/backup/service.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "interchange/adif/writer.h"

namespace karvex::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPickTitle = "Pick a folder for Karvex backups";

// The final shutdown has no page and may have no log left: its failures go
// to standard output at once.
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

Service::Service(Deps deps) : deps_(std::move(deps)) {}

// ---- Page operations. -------------------------------------------------------------------

Result<BackupSettings> Service::GetBackupSettings() {
  auto settings = deps_.settings();
  if (!settings) {
    BackupSettings s;
    s.DefaultFolder = DefaultFolder(deps_.dbPath());
    return s;
  }
  return Load(*settings, deps_.dbPath());
}

Status Service::SaveBackupSettings(const BackupSettings& s) {
  auto settings = deps_.settings();
  if (!settings) return Fail("db not initialized");
  return Save(*settings, s);
}

Result<std::string> Service::RunBackupNow() {
  // "backup.enabled" plays no part: the user asked for this one.
  auto s = GetBackupSettings();
  if (!s) return std::unexpected(s.error());
  auto written = writeBackups(EffectiveFolder(*s), s->Rotation, s->Zip);
  if (!written) return written;
  deps_.setSetting(std::string(kLastAtKey), backupLastAt());
  return written;
}

Result<std::string> Service::PickBackupFolder() {
  if (!deps_.windowOpen()) return Fail("no app context");
  auto dialogs = deps_.dialogs();
  if (!dialogs) return Fail("no file dialog available");
  auto s = GetBackupSettings();
  std::string folder = s ? EffectiveFolder(*s) : DefaultFolder(deps_.dbPath());
  // Nothing is stored: the page puts the answer into its folder field.
  return dialogs->ChooseFolder({std::string(kPickTitle), firstExistingAncestor(folder), "", {}});
}

// ---- The close. ---------------------------------------------------------------------------

bool Service::closeBackupPlanned() {
  auto s = GetBackupSettings();
  if (!s || !s->Enabled) return false;
  std::string folder = EffectiveFolder(*s);
  // The plan looks at the settings-database copy of today (and at the copy
  // of a logbook kept in a file of its own); the step itself decides on the
  // ADIF export of a logbook on a server.
  bool settingsDone = HasKindToday(folder, kSettingsKind, clock);
  bool logbookDone = !separateSQLiteLogbook() || HasKindToday(folder, kLogbookKind, clock);
  return !settingsDone || !logbookDone;
}

Status Service::runBackupForShutdown() {
  auto settings = deps_.settings();
  if (!settings || !deps_.settingsDB()) return Fail("db not ready");
  auto s = GetBackupSettings();
  if (!s) return std::unexpected(s.error());
  std::string folder = EffectiveFolder(*s);
  if (backupDoneToday(folder)) return {};
  if (auto written = writeBackups(folder, s->Rotation, s->Zip); !written) return std::unexpected(written.error());
  return settings->Set(kLastAtKey, backupLastAt());
}

void Service::maybeShutdownBackup() {
  if (!deps_.settings() || !deps_.settingsDB()) return;
  auto s = GetBackupSettings();
  if (!s || !s->Enabled) return;
  std::string folder = EffectiveFolder(*s);
  if (backupDoneToday(folder)) return;

  std::string_view part;
  if (auto written = writeBackups(folder, s->Rotation, s->Zip, &part); !written) {
    consoleLine(fmt::format("shutdown {}backup failed: {}", part, written.error().text));
    return;
  }
  deps_.setSetting(std::string(kLastAtKey), backupLastAt());
}

// ---- Helpers. ------------------------------------------------------------------------------

Result<std::string> Service::backupLogADIF(const std::string& folder, int keep, bool zip) {
  auto repo = deps_.store();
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
  return RunADIF(folder, keep, zip, exportTo, clock);
}

std::shared_ptr<db::DB> Service::separateSQLiteLogbook() {
  // The settings copy already holds a logbook that lives in the settings
  // database; a logbook on a server is covered by its ADIF export.
  std::shared_ptr<db::DB> logbook = deps_.logbook();
  if (!logbook || logbook == deps_.settingsDB() || logbook->Backend() != "sqlite" || logbook->Path().empty()) {
    return nullptr;
  }
  if (sameFile(logbook->Path(), deps_.dbPath())) return nullptr;
  return logbook;
}

bool Service::logbookOnMySQL() {
  // The handle in use, not the backend's name: a logbook switch replaces
  // both, and the handle is read in one step.
  std::shared_ptr<db::DB> logbook = deps_.logbook();
  return logbook && logbook->Backend() == "mysql";
}

bool Service::backupDoneToday(const std::string& folder) {
  if (logbookOnMySQL()) return HasKindToday(folder, kADIFKind, clock);
  bool settingsDone = HasKindToday(folder, kSettingsKind, clock);
  if (!separateSQLiteLogbook()) return settingsDone;
  return settingsDone && HasKindToday(folder, kLogbookKind, clock);
}

Result<std::string> Service::writeBackups(const std::string& folder, int keep, bool zip,
                                          std::string_view* failedPart) {
  auto failed = [&](std::string_view part, Error e) -> Result<std::string> {
    if (failedPart != nullptr) *failedPart = part;
    return std::unexpected(std::move(e));
  };
  auto settingsDB = deps_.settingsDB();
  auto written = Run(settingsDB.get(), deps_.dbPath(), folder, keep, zip, clock);
  if (!written) return failed("", written.error());

  // The contacts: without this copy a logbook in a file of its own would
  // not be in the backup at all, while the run reported success.
  if (auto logbook = separateSQLiteLogbook()) {
    written = RunLogbook(logbook.get(), logbook->Path(), folder, keep, zip, clock);
    if (!written) return failed("logbook ", written.error());
  }
  if (logbookOnMySQL()) {
    written = backupLogADIF(folder, keep, zip);
    if (!written) return failed("ADIF log ", written.error());
  }
  return written;
}

std::string Service::backupLastAt() { return LastAtText(clock ? clock() : std::chrono::system_clock::now()); }

// ---- Registration. ------------------------------------------------------------------------------

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetBackupSettings", [this] { return GetBackupSettings(); });
  table.Add(
      "SaveBackupSettings", [this](BackupSettings s) { return SaveBackupSettings(s); }, bridge::Absent::Refused);
  table.Add("RunBackupNow", [this] { return RunBackupNow(); });
  table.Add("PickBackupFolder", [this] { return PickBackupFolder(); });
}

}  // namespace karvex::backup
