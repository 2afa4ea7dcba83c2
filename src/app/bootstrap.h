// The bootstrap file "config.json" in the data folder: read before the
// settings database is open, it can point the program at a settings database
// elsewhere, carries an older MySQL logbook connection until start-up adopts
// it, and names a settings database file to delete at the next start.
//
// The file is written with mode 0600, as it may hold a server password.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "core/storage/database.h"
#include "core/storage/startup.h"

namespace karvex::app {

// MySQLSettings: a MySQL logbook connection as older versions kept it.
using storage::MySQLSettings;

// dbPointer: the content of "config.json".
struct dbPointer {
  std::string db_path;                 // settings database to use; empty: the default
  std::optional<MySQLSettings> mysql;  // left out when absent
  std::string delete_pending;          // left out when empty
};

// readBootstrap reads "config.json" from dataDir. A missing or unreadable
// file gives an empty record; members that do not parse are left empty.
// db_path comes back resolved (resolvePath with dataDir); delete_pending is
// resolved without looking for a file of the same name in dataDir.
dbPointer readBootstrap(const std::string& dataDir);

// writeBootstrap replaces "config.json" in dataDir, storing both paths in
// their portable form and the MySQL password sealed. Gives the write error,
// or the sealing error ("sealed: …"), in which case nothing is written.
Status writeBootstrap(const std::string& dataDir, const std::string& dbPath, const std::optional<MySQLSettings>& mysql,
                      const std::string& deletePending);

// writeDBPointer sets db_path (trimmed), keeping the other members.
Status writeDBPointer(const std::string& dataDir, const std::string& dbPath);

// bootstrapChoice: "config.json" in dataDir as the choice of the settings
// database reads and rewrites it; each call reads the file anew.
storage::BootstrapChoice bootstrapChoice(const std::string& dataDir);

}  // namespace karvex::app
