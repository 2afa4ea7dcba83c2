// Start-up of the storage core: which settings database to use (the default
// file, an older name, or the one "config.json" points at), a database file
// left to delete, opening and migrating the settings database, the one-time
// split of the logbook out of it (the file work in package storage), and the
// settings store.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "core/httpc/httpc.h"
#include "app/bootstrap.h"
#include "app/paths.h"
#include "core/applog/applog.h"
#include "base/text.h"
#include "core/files/files.h"
#include "core/storage/startup.h"

namespace karvex::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsName = "settings.db";
constexpr std::string_view kOlderName = "karvex.db";
constexpr std::string_view kModuleName = "sorvak.db";
constexpr std::string_view kLogbookName = "logbook.db";

void consoleLine(std::string_view text) {
  fmt::print(stdout, "Karvex: {}\n", text);
  std::fflush(stdout);
}

// Whether anything at all is at path (os-level existence, links not followed).
bool somethingAt(const std::string& path, int* err = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (err != nullptr) *err = errno;
  return false;
}

std::string inDir(const std::string& dir, std::string_view name) { return (fs::path(dir) / name).string(); }

}  // namespace

bool App::chooseSettingsDatabase() {
  // The default, or the older name when only that is there.
  std::string settingsFile = inDir(dataDir, kSettingsName);
  std::string olderFile = inDir(dataDir, kOlderName);
  dbPath = (fileExists(olderFile) && !somethingAt(settingsFile)) ? olderFile : settingsFile;

  // A database chosen in "config.json".
  bool usingDefault = true;
  dbPointer chosen = readBootstrap(dataDir);
  if (!chosen.db_path.empty()) {
    int err = 0;
    struct stat st {};
    if (::stat(chosen.db_path.c_str(), &st) == 0) {
      dbPath = chosen.db_path;
      usingDefault = false;
    } else {
      err = errno;
      consoleLine(fmt::format("chosen database {} not found ({}) — using {}", Quote(chosen.db_path),
                              files::PathError("stat", chosen.db_path, err).text, dbPath));
      (void)writeDBPointer(dataDir, "");
    }
  }

  // A database file left to delete (the old one after a move). Only regular
  // files go, never a folder or a link, and never a file of the database
  // about to be opened, however its path is spelled.
  dbPointer pending = readBootstrap(dataDir);
  if (std::string victim = Trimmed(pending.delete_pending); !victim.empty()) {
    storage::removeLeftoverDatabase(victim, dbPath, consoleLine);
    (void)writeBootstrap(dataDir, pending.db_path, pending.mysql, "");
  }

  std::string folder = fs::path(dbPath).parent_path().string();
  if (auto made = files::MkdirAll(folder.empty() ? "." : folder, 0755); !made) {
    stopStartup("cannot create db folder: " + made.error().text);
    return false;
  }

  // The module's former name.
  int err = 0;
  std::string moduleFile = inDir(dataDir, kModuleName);
  if (usingDefault && !somethingAt(dbPath, &err) && err == ENOENT && fileExists(moduleFile)) {
    storage::moveDatabaseFile(moduleFile, dbPath);
  }
  return true;
}

bool App::openSettingsDatabase() {
  // The settings database holds credentials: what a write replaces is
  // zeroed in the file rather than left behind in free space.
  auto opened = db::Open(dbPath, db::SQLiteOptions{.secure_delete = true});
  if (!opened) {
    stopStartup("cannot open db: " + opened.error().text);
    return false;
  }
  db = *opened;

  splitLogbook();

  settings = std::make_shared<settings::Store>(db);
  openSecrets();
  // Downloads made from here on trust the user's own authorities too.
  if (auto ca = settings->GetGlobal(httpc::kExtraCAFileKey); ca && !TrimSpace(*ca).empty()) {
    httpc::SetExtraCAFile(std::string(TrimSpace(*ca)));
  }
  return true;
}

void App::splitLogbook() {
  openLogbook->logbookPath =
      storage::splitLogbook(*db, inDir(fs::path(dbPath).parent_path().string(), kLogbookName), consoleLine);
}

void App::setSetting(const std::string& key, const std::string& value) {
  if (!settings) return;
  if (auto s = settings->Set(key, value); !s) {
    applog::Printf("settings: set {} failed: {}", Quote(key), s.error().text);
  }
}

void App::setSettingGlobal(const std::string& key, const std::string& value) {
  if (!settings) return;
  if (auto s = settings->SetGlobal(key, value); !s) {
    applog::Printf("settings: set global {} failed: {}", Quote(key), s.error().text);
  }
}

}  // namespace karvex::app
