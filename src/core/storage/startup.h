// The file work of the storage core's start-up: a database file left to
// delete, an older database file moved to its new name, and the one-time
// split of the logbook out of the settings database. Which file to open is
// start-up's choice; these only act on the files it names.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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

}  // namespace karvex::storage
