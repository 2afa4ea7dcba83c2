// Schema work on a MySQL logbook, used by OpenMySQL; not for other callers.
#pragma once

#include <string>

#include "base/error.h"
#include "core/db/db.h"

namespace karvex::db {

// applyMySQLBaseline gives a fresh database every table and index of the
// migrated SQLite schema, translated, and records every migration name.
Status applyMySQLBaseline(DB& db);

// repairMySQLTextColumns turns indexed columns that an older version left as
// TEXT into VARCHAR(255), keeping their nullability.
Status repairMySQLTextColumns(DB& db);

// ensureMySQLListIndex adds, when missing, the index that gives the log
// view's newest-first order (qso_date DESC, id DESC) without sorting the
// table. It is the server's own: no migration records it.
Status ensureMySQLListIndex(DB& db);

// ensureMySQLUTF8MB4 sets the database's default character set and converts
// every table that still has a column in another one.
Status ensureMySQLUTF8MB4(DB& db, const std::string& database);

}  // namespace karvex::db
