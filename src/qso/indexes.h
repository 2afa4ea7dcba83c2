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
// On SQLite it then refreshes the statistics as RefreshStatistics does.
Status EnsureIndexes(db::DB& db);

// RefreshStatistics gathers the query planner's statistics of table qso
// (ANALYZE) on a SQLite logbook that has none or whose size changed by a
// quarter since they were gathered; otherwise, and on MySQL, it does
// nothing. Without them SQLite takes a filter on a common value (a band) for
// a rare one, picks the index of that column and sorts every match instead
// of reading the start-time index in order. A full ANALYZE of a million
// contacts takes a few seconds, so it runs only when the log has changed
// that much: when a logbook is connected and after large writes. A failure
// costs speed, not correctness. Errors: "count qso: …", "analyze qso: …".
Status RefreshStatistics(db::DB& db);

}  // namespace karvex::qso
