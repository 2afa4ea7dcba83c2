// Indexes of table qso that the store's frequent reads need on a large log
// (the worked-before answer asked on every keystroke, the oldest-first walk
// of an export). They are not part of the numbered migrations: the logbook
// connection makes sure they exist each time a logbook is connected.
#pragma once

#include "base/error.h"
#include "db/db.h"

namespace karvex::qso {

// EnsureIndexes creates those of the indexes that are missing, on a SQLite
// or a MySQL logbook (db.Backend()), and leaves existing ones alone. The
// first run on a large log builds them, which takes a few seconds for a
// million contacts; later runs find them at once. A failure costs speed, not
// correctness: the caller may log it and carry on. Error: "create index
// <name>: …" (MySQL also "look for index <name>: …").
Status EnsureIndexes(db::DB& db);

}  // namespace karvex::qso
