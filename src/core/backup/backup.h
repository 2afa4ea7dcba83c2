// Dated backup copies in a folder of the user's choice: a compact copy of a
// SQLite database made with VACUUM INTO (the settings database, and a logbook
// kept in a file of its own), or an ADIF export of a logbook on a server,
// each optionally packed as a one-entry ZIP archive. One file of each kind
// exists per local day (a later run replaces it) and a rotation keeps the
// newest N files of each kind.
//
// Files of one run, in the folder, dated with the local date (2024-05-01):
//
//   kind               plain                           zipped (entry name)
//   settings database  karvex-<date>.db                karvex-<date>.db.zip (the database's file name)
//   logbook file       karvex-logbook-<date>.db        karvex-logbook-<date>.db.zip (the logbook's file name)
//   ADIF of a server   karvex-log-<date>.adi           karvex-log-<date>.adi.zip (karvex-log-<date>.adi)
//
// Every file is first written under a working name that counts as no backup
// (".vacuum.tmp", ".adi.tmp", ".zip.tmp"), flushed to disk and then renamed,
// so a run cut short never leaves a partial file under a backup's name. Only
// when that rename fails is the working file copied to the name instead
// (a failed copy deletes what it wrote). The working files that a killed run
// left behind, of any day, ours and the one libzip writes an archive into,
// are removed at the start of the next run; nothing else in the folder is.
//
// Every backup file is readable by its owner only: the copies hold
// credentials and the whole log.
//
// Thread rules: the operations run on the caller's thread. Runs (Run,
// RunLogbook, RunADIF) take turns on one process-wide lock, since each
// clears the working files that killed runs left.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/db/db.h"
#include "core/settings/store.h"

namespace karvex::backup {

// A number to keep of 0 or less means this many.
inline constexpr int kDefaultKeep = 5;

// Kind names the files of one kind of backup: name prefix and the plain and
// zipped endings. Kinds rotate separately.
struct Kind {
  std::string_view prefix;
  std::string_view plain;
  std::string_view zipped;
};
inline constexpr Kind kSettingsKind{"karvex-", ".db", ".db.zip"};
inline constexpr Kind kLogbookKind{"karvex-logbook-", ".db", ".db.zip"};
inline constexpr Kind kADIFKind{"karvex-log-", ".adi", ".adi.zip"};

// Clock gives the time of a run; the system clock when empty.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// LocalDate is the local calendar date of t as 2024-05-01.
std::string LocalDate(std::chrono::system_clock::time_point t);

// Run copies the SQLite database `db`, whose file is `dbFile`, into `folder`
// as today's settings-database backup and rotates that kind. Gives the path
// written. Errors: "nil db connection", "backup folder not set", "create
// backup folder: …", "vacuum into: …", the packing or copy error, and
// "rotate: … (backup OK at <path>)" when only the rotation failed.
Result<std::string> Run(db::DB* db, const std::string& dbFile, const std::string& folder, int keep, bool zip,
                        const Clock& now = {});

// RunLogbook is Run for a logbook kept in a SQLite file of its own
// ("karvex-logbook-" files, rotated apart from the settings copies).
Result<std::string> RunLogbook(db::DB* db, const std::string& dbFile, const std::string& folder, int keep,
                               bool zip, const Clock& now = {});

// ExportFunc writes an ADIF file at the path it is given.
using ExportFunc = std::function<Status(const std::string& path)>;

// RunADIF writes today's ADIF backup through `exportTo` and rotates that kind.
// Errors: "backup folder not set", "create backup folder: …", "export adif:
// …", the packing or copy error, "rotate: … (backup OK at <path>)".
Result<std::string> RunADIF(const std::string& folder, int keep, bool zip, const ExportFunc& exportTo,
                            const Clock& now = {});

// copyFile copies a file to `dest`, created or truncated, readable by its
// owner only (backups of the settings database hold credentials). A failed
// copy deletes the destination. Errors: "open source: …", "create dest: …",
// "copy: …", the destination's close error.
Status copyFile(const std::string& source, const std::string& dest);

// copyZipped packs a file into a ZIP archive at `dest` holding that one
// entry, compressed with Deflate, with no modification time. The archive is
// written under dest + ".tmp" and renamed when complete; a failure leaves
// neither. Errors: "open source: …", "create dest: …", "zip entry: …",
// "zip close: …", "rename …".
Status copyZipped(const std::string& source, const std::string& dest, const std::string& entry);

// rotateMatch keeps the `keep` newest files (by modification time) of the
// folder named prefix + a date (year-month-day) + one of the suffixes, and
// deletes the others. Every deletion is tried; the first error is returned,
// as is a failure to list the folder.
Status rotateMatch(const std::string& folder, int keep, std::string_view prefix,
                   std::initializer_list<std::string_view> suffixes);

// hasBackupToday: whether a file named prefix + today's local date + one of
// the suffixes exists in the folder; false for an empty folder.
bool hasBackupToday(const std::string& folder, std::string_view prefix,
                    std::initializer_list<std::string_view> suffixes, const Clock& now = {});
// HasKindToday is hasBackupToday for the plain and zipped files of a kind.
bool HasKindToday(const std::string& folder, const Kind& kind, const Clock& now = {});

// firstExistingAncestor gives the nearest existing folder on the path (the
// path itself included), trimmed of white space first; empty when none.
std::string firstExistingAncestor(std::string_view path);

// ---- Backup settings of the active profile. ---------------------------------

// Keys in the settings store, profile-scoped.
inline constexpr std::string_view kEnabledKey = "backup.enabled";
inline constexpr std::string_view kFolderKey = "backup.folder";
inline constexpr std::string_view kRotationKey = "backup.rotation";
inline constexpr std::string_view kZipKey = "backup.zip";
inline constexpr std::string_view kLastAtKey = "backup.last_at";

// BackupSettings is the page's record of the backup section.
struct BackupSettings {
  bool Enabled = false;
  std::string Folder;
  int Rotation = kDefaultKeep;
  bool Zip = false;
  std::string LastBackupAt;
  std::string DefaultFolder;  // computed, never stored

  bool operator==(const BackupSettings&) const = default;
};
void to_json(nlohmann::json& j, const BackupSettings& s);
// Members missing from the page's record read as their defaults.
void from_json(const nlohmann::json& j, BackupSettings& s);

// DefaultFolder is "backups" in the folder of the settings database file.
std::string DefaultFolder(const std::string& settingsDbPath);
// EffectiveFolder is the chosen folder, or the default when none is chosen.
std::string EffectiveFolder(const BackupSettings& s);
// ParseRotation reads a stored rotation: a positive decimal integer, else 5.
int ParseRotation(std::string_view stored);

// Load reads the section in one GetMany: on only for exactly "1", the
// default rotation for anything not positive. The store's read error is
// returned as is.
Result<BackupSettings> Load(settings::Store& store, const std::string& settingsDbPath);
// Save writes enabled, folder (trimmed), rotation (5 when not positive) and
// zip, stopping at the first failing write, whose error it returns. The last
// run and the default folder are not stored.
Status Save(settings::Store& store, const BackupSettings& s);

// LastAtText is the time of a run as stored under "backup.last_at": UTC to
// the second with a final "Z" (2024-05-01T19:30:00Z).
std::string LastAtText(std::chrono::system_clock::time_point t);

}  // namespace karvex::backup
