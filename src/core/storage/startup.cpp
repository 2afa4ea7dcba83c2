#include "core/storage/startup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "core/applog/applog.h"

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

}  // namespace karvex::storage
