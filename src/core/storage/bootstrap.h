// The bootstrap file "config.json" in the data folder: read before the
// settings database is open, it can point the program at a settings database
// elsewhere, carries an older MySQL logbook connection until start-up adopts
// it, and names a settings database file to delete at the next start.
//
// The file is written with mode 0600, as it may hold a server password.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/storage/database.h"
#include "core/storage/startup.h"

namespace karvex::storage {

// dbPointer: the content of "config.json".
struct dbPointer {
  std::string db_path;                 // settings database to use; empty: the default
  std::optional<MySQLSettings> mysql;  // left out when absent
  std::string delete_pending;          // left out when empty
};

class BootstrapFile {
 public:
  // Paths as they are stored: resolve reads a stored path (a relative one
  // from the program's folder, then from base), portable gives the form
  // that is stored.
  struct StoredPaths {
    std::function<std::string(const std::string& base, std::string_view stored)> resolve;
    std::function<std::string(std::string_view path)> portable;
  };

  // The file "config.json" in dataDir.
  BootstrapFile(std::string dataDir, StoredPaths paths);

  // read reads the file. A missing or unreadable file gives an empty record;
  // members that do not parse are left empty. db_path comes back resolved
  // (resolve with the data folder); delete_pending is resolved without
  // looking for a file of the same name in the data folder.
  dbPointer read() const;

  // write replaces the file, storing both paths in their portable form and
  // the MySQL password sealed. Gives the write error, or the sealing error
  // ("sealed: …"), in which case nothing is written.
  Status write(const std::string& dbPath, const std::optional<MySQLSettings>& mysql,
               const std::string& deletePending) const;

  // writeDBPointer sets db_path (trimmed), keeping the other members.
  Status writeDBPointer(const std::string& dbPath) const;

  // choice: the file as the choice of the settings database reads and
  // rewrites it; each call reads the file anew.
  BootstrapChoice choice() const;

 private:
  std::string path() const;

  std::string dataDir_;
  StoredPaths paths_;
};

}  // namespace karvex::storage
