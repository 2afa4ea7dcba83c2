// How a QSO meets table qso: the column list, the value lists that inserts
// and full updates bind, and the row reader every full read shares.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/db/db.h"
#include "logbook/qso/qso.h"

namespace karvex::qso {

// The statement texts are built once, on first use, from the field table.
//
// ColumnList: the 125 written columns in record order, joined by ", ".
const std::string& ColumnList();
// InsertPlaceholders: 127 "?" joined by "," (the columns, created_at, updated_at).
const std::string& InsertPlaceholders();
// SelectFull: "SELECT id, <125 columns>, award_refs, created_at, updated_at FROM qso";
// scanQSO reads exactly this column order.
const std::string& SelectFull();
// InsertSQL: the one-row insert whose values are insertArgs.
const std::string& InsertSQL();

// args: the 125 written values in column order. Text as is (empty stays
// empty, never NULL), absent numbers as NULL, qso_date always as time-stamp
// text, qso_date_off NULL when unset, extras encoded (NULL when none).
db::Args args(const QSO& q);
// insertArgs: args followed by the current time-stamp text twice
// (created_at, updated_at).
db::Args insertArgs(const QSO& q);
// writeArgs and writeInsertArgs fill `out` with the same lists, reusing its
// storage (for batches).
void writeArgs(const QSO& q, db::Args& out);
void writeInsertArgs(const QSO& q, db::Args& out);
// Positions of the callsign and the start in the value lists.
inline constexpr std::size_t kArgCallsign = 0;
inline constexpr std::size_t kArgQSODate = 1;
// nullDateTime: NULL for the zero instant, else its time-stamp text.
db::Value nullDateTime(Time t);

// scanQSO reads one row of kSelectFull. A NULL in id, callsign, qso_date,
// band, mode, created_at or updated_at, a value of the wrong type or a row of
// the wrong width fails with "scan qso: <why>" and no record.
Result<QSO> scanQSO(const db::Row& row);
// scanQSOInto reads the same way into an existing record, setting every
// field (NULL clears an optional one) and reusing the record's buffers, for
// walks that read row after row into one record. On failure the record is
// partly overwritten.
Status scanQSOInto(const db::Row& row, QSO& q);

// FieldIndexes gives the places in the field table of the named columns, in
// their order. Error: "unknown column \"<name>\"".
Result<std::vector<std::size_t>> FieldIndexes(std::span<const std::string_view> columns);
// scanFieldsInto reads a row of exactly those columns into the record as
// scanQSOInto reads them, leaving every other field as it was. Errors as
// scanQSOInto's.
Status scanFieldsInto(const db::Row& row, std::span<const std::size_t> fields, QSO& q);

}  // namespace karvex::qso
