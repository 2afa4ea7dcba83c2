// The storage core's start-up: which settings database to use (the default
// file, an older name, or the one "config.json" points at), a database file
// left to delete, an older database file moved to its new name, opening the
// settings database and the one-time split of the logbook out of it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::storage {

// A start-up line for standard output ("Karvex: …").
using ConsoleLine = std::function<void(std::string_view text)>;

// sqliteHasQSOs tells whether table qso of the database has a row; false for
// no handle and on any error.
bool sqliteHasQSOs(db::DB* handle);

// removeLeftoverDatabase deletes the database file `victim` and its WAL
// files. Only regular files go, never a folder or a link, and never a file
// of the database `inUse` about to be opened, however its path is spelled.
void removeLeftoverDatabase(const std::string& victim, const std::string& inUse, const ConsoleLine& console);

// moveDatabaseFile moves a database file and the WAL files beside it to a new
// name; the WAL may hold committed transactions that are not in the main file
// yet. A failed rename is ignored.
void moveDatabaseFile(const std::string& from, const std::string& to);

// splitLogbook copies the contacts that older versions kept in the settings
// database into `logbookPath` once. The logbook file's existence is the only
// mark that the split was done. Gives the default logbook's path, or "" when
// the copy failed and the settings database serves as the logbook.
std::string splitLogbook(db::DB& settingsDB, const std::string& logbookPath, const ConsoleLine& console);

// What the choice of the settings database reads and rewrites of
// "config.json": the database it points at ("": none; resolved as stored
// paths are read) and the file left to delete ("": none), each with its
// removal from the file.
struct BootstrapChoice {
  std::function<std::string()> chosenDatabase;
  std::function<void()> forgetChosenDatabase;
  std::function<std::string()> pendingDeletion;
  std::function<void()> forgetPendingDeletion;
};

// chooseSettingsDatabase gives the settings database of this run in the
// data folder: the default file, the older name when only that is there, or
// the one "config.json" points at while it exists (else the pointer is
// dropped, with a line saying so). It deletes the database file left to
// delete, makes the database's folder and moves the module's former file to
// the default name. Error: "cannot create db folder: <cause>".
Result<std::string> chooseSettingsDatabase(const std::string& dataDir, const BootstrapChoice& bootstrap,
                                           const ConsoleLine& console);

// The settings database as start-up opened it, and the default logbook file
// beside it ("" when the settings database serves as the logbook).
struct SettingsDatabase {
  std::shared_ptr<db::DB> handle;
  std::string logbookPath;
};

// openSettingsDatabase opens and migrates the settings database and splits
// the logbook out of it once (splitLogbook). Error: "cannot open db: <cause>".
Result<SettingsDatabase> openSettingsDatabase(const std::string& dbPath, const ConsoleLine& console);

}  // namespace karvex::storage
