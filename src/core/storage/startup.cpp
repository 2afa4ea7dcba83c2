#include "core/storage/startup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "core/applog/applog.h"
#include "core/files/files.h"

namespace karvex::storage {

namespace fs = std::filesystem;

namespace {

// A file as the file system knows it, whatever path leads to it.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileIdentity&) const = default;
};

// The identities of those paths that name something (links followed).
std::vector<FileIdentity> identitiesOf(std::initializer_list<std::string> paths) {
  std::vector<FileIdentity> out;
  for (const std::string& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) out.push_back({st.st_dev, st.st_ino});
  }
  return out;
}

// Whether path is a regular file itself (not a link) and none of `keep`.
bool deletableRegularFile(const std::string& path, const std::vector<FileIdentity>& keep) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return std::find(keep.begin(), keep.end(), FileIdentity{st.st_dev, st.st_ino}) == keep.end();
}

// Whether a regular file itself (not a link) is at path.
bool regularFileAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr std::string_view kSettingsName = "settings.db";
constexpr std::string_view kOlderName = "karvex.db";
constexpr std::string_view kModuleName = "sorvak.db";
constexpr std::string_view kLogbookName = "logbook.db";

// Whether anything at all is at path (os-level existence, links not followed).
bool somethingAt(const std::string& path, int* err = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (err != nullptr) *err = errno;
  return false;
}

std::string inDir(const std::string& dir, std::string_view name) { return (fs::path(dir) / name).string(); }

}  // namespace

bool sqliteHasQSOs(db::DB* handle) {
  if (handle == nullptr) return false;
  auto row = handle->QueryRow("SELECT 1 FROM qso LIMIT 1");
  return row.has_value();
}

void removeLeftoverDatabase(const std::string& victim, const std::string& inUse, const ConsoleLine& console) {
  const std::vector<FileIdentity> keep = identitiesOf({inUse, inUse + "-wal", inUse + "-shm"});
  for (const std::string& p : {victim, victim + "-wal", victim + "-shm"}) {
    if (!deletableRegularFile(p, keep)) continue;
    std::error_code ec;
    if (fs::remove(p, ec)) console("removed old database file " + p);
  }
}

void moveDatabaseFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return;
  for (std::string_view suffix : {"-wal", "-shm"}) {
    std::string side = from + std::string(suffix);
    if (regularFileAt(side)) std::rename(side.c_str(), (to + std::string(suffix)).c_str());
  }
}

std::string splitLogbook(db::DB& settingsDB, const std::string& logbookPath, const ConsoleLine& console) {
  if (regularFileAt(logbookPath) || !sqliteHasQSOs(&settingsDB)) return logbookPath;
  if (auto copied = db::VacuumInto(settingsDB, logbookPath); !copied) {
    applog::Printf("logbook split: VACUUM INTO {} failed ({}) — the settings db will serve as the logbook",
                   logbookPath, copied.error().text);
    return "";
  }
  console(fmt::format("split logbook — seeded {} from the existing database (originals kept as backup)",
                      logbookPath));
  return logbookPath;
}

Result<std::string> chooseSettingsDatabase(const std::string& dataDir, const BootstrapChoice& bootstrap,
                                           const ConsoleLine& console) {
  // The default, or the older name when only that is there.
  std::string settingsFile = inDir(dataDir, kSettingsName);
  std::string olderFile = inDir(dataDir, kOlderName);
  std::string dbPath = (regularFileAt(olderFile) && !somethingAt(settingsFile)) ? olderFile : settingsFile;

  // A database chosen in "config.json".
  bool usingDefault = true;
  if (std::string chosen = bootstrap.chosenDatabase(); !chosen.empty()) {
    struct stat st {};
    if (::stat(chosen.c_str(), &st) == 0) {
      dbPath = chosen;
      usingDefault = false;
    } else {
      int err = errno;
      console(fmt::format("chosen database {} not found ({}) — using {}", Quote(chosen),
                          files::PathError("stat", chosen, err).text, dbPath));
      bootstrap.forgetChosenDatabase();
    }
  }

  // A database file left to delete (the old one after a move). Only regular
  // files go, never a folder or a link, and never a file of the database
  // about to be opened, however its path is spelled.
  if (std::string victim = Trimmed(bootstrap.pendingDeletion()); !victim.empty()) {
    removeLeftoverDatabase(victim, dbPath, console);
    bootstrap.forgetPendingDeletion();
  }

  std::string folder = fs::path(dbPath).parent_path().string();
  if (auto made = files::MkdirAll(folder.empty() ? "." : folder, 0755); !made) {
    return Fail("cannot create db folder: " + made.error().text);
  }

  // The module's former name.
  int err = 0;
  std::string moduleFile = inDir(dataDir, kModuleName);
  if (usingDefault && !somethingAt(dbPath, &err) && err == ENOENT && regularFileAt(moduleFile)) {
    moveDatabaseFile(moduleFile, dbPath);
  }
  return dbPath;
}

Result<SettingsDatabase> openSettingsDatabase(const std::string& dbPath, const ConsoleLine& console) {
  // The settings database holds credentials: what a write replaces is
  // zeroed in the file rather than left behind in free space.
  auto opened = db::Open(dbPath, db::SQLiteOptions{.secure_delete = true});
  if (!opened) return Fail("cannot open db: " + opened.error().text);
  std::string logbookPath =
      splitLogbook(**opened, inDir(fs::path(dbPath).parent_path().string(), kLogbookName), console);
  return SettingsDatabase{*opened, std::move(logbookPath)};
}

}  // namespace karvex::storage
