/*
 * Turns log records into database arguments and result rows back into records, with one table,
 * kFields, driving both directions. The SQL text and the argument writers walk the same slice of
 * that table, kWrittenCount entries from kFirstWritten, so column names, placeholders and values
 * line up by position. Reading goes through ReadField, either for the full column set or for a
 * chosen subset whose names FieldIndexes has resolved beforehand. Writers and readers fill
 * caller-owned objects so that their buffers can be reused across records; args, insertArgs and
 * scanQSO wrap them for single use.
 */
#include "logbook/qso/row.h"

#include <charconv>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "logbook/qso/fields.h"

namespace karvex::qso {

using detail::kFieldCount;
using detail::kFields;
using detail::kFirstWritten;
using detail::kWrittenCount;

namespace {

std::string JoinColumns(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) {
    if (!out.empty()) out += ", ";
    out += kFields[i].column;
  }
  return out;
}

// The separator goes before each item except the first, so "?" three times with "," gives "?,?,?";
// n of zero gives an empty string.
std::string Repeat(std::string_view item, std::size_t n, std::string_view sep) {
  std::string out;
  out.reserve(n * (item.size() + sep.size()));
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += item;
  }
  return out;
}

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::string& ColumnList() {
  static const std::string text = JoinColumns(kFirstWritten, kWrittenCount);
  return text;
}

// The two extra marks belong to created_at and updated_at in InsertSQL; writeInsertArgs must
// supply exactly as many values.
const std::string& InsertPlaceholders() {
  static const std::string text = Repeat("?", kWrittenCount + 2, ",");
  return text;
}

// The columns appear in kFields order, which is the order scanQSOInto expects. A caller can append
// its own clauses to a copy.
const std::string& SelectFull() {
  static const std::string text = "SELECT " + JoinColumns(0, kFieldCount) + " FROM qso";
  return text;
}

const std::string& InsertSQL() {
  static const std::string text =
      "INSERT INTO qso (" + ColumnList() + ", created_at, updated_at) VALUES (" + InsertPlaceholders() + ")";
  return text;
}

db::Value nullDateTime(Time t) {
  if (IsZero(t)) return db::Null();
  return FormatTimestamp(t);
}

namespace {

// SetText stores text in a value slot, reusing the slot's string buffer when
// it already holds one: batch inserts refill the same list for every record.
void SetText(db::Value& slot, std::string_view text) {
  if (auto* s = std::get_if<std::string>(&slot)) {
    s->assign(text);
  } else {
    slot.emplace<std::string>(text);
  }
}

// The visit picks the conversion at compile time from the type of the member that the table entry
// points to, so a new field of a handled type needs no new branch here.
void WriteValue(const QSO& q, const detail::Field& field, db::Value& slot) {
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(q.*member)>;
        const T& v = q.*member;
        if constexpr (std::is_same_v<T, std::string>) {
          SetText(slot, v);
        } else if constexpr (std::is_same_v<T, Time>) {
          // The start is always written; any other time only when set.
          if (member == &QSO::qso_date || !IsZero(v)) {
            // The text is formatted on the stack and copied into the slot before buf goes out of
            // scope.
            std::array<char, kTimestampSize> buf;
            SetText(slot, TimestampChars(v, buf));
          } else {
            slot = db::Null();
          }
        } else if constexpr (std::is_same_v<T, std::optional<Extras>>) {
          auto text = encodeExtras(v);
          if (text) {
            SetText(slot, *text);
          } else {
            slot = db::Null();
          }
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          slot = v;
        } else {
          slot = db::Opt(v);
        }
      },
      field.member);
}

}  // namespace

// A list left over from writeInsertArgs shrinks by two here, and the slots that remain keep their
// string buffers for SetText.
void writeArgs(const QSO& q, db::Args& out) {
  out.resize(kWrittenCount);
  for (std::size_t i = 0; i < kWrittenCount; ++i) WriteValue(q, kFields[kFirstWritten + i], out[i]);
}

void writeInsertArgs(const QSO& q, db::Args& out) {
  out.resize(kWrittenCount + 2);
  for (std::size_t i = 0; i < kWrittenCount; ++i) WriteValue(q, kFields[kFirstWritten + i], out[i]);
  // The clock is read once, so a new row starts with equal created_at and updated_at values.
  std::string now = db::NowISO();
  SetText(out[kWrittenCount], now);
  SetText(out[kWrittenCount + 1], now);
}

db::Args args(const QSO& q) {
  db::Args out;
  // Two places beyond the written columns are reserved, so a caller can append that many values
  // without a reallocation.
  out.reserve(kWrittenCount + 2);
  writeArgs(q, out);
  return out;
}

db::Args insertArgs(const QSO& q) {
  db::Args out;
  out.reserve(kWrittenCount + 2);
  writeInsertArgs(q, out);
  return out;
}

// ---- Row reader. ------------------------------------------------------------

namespace {

// Each reader converts one column value the way the engines hand them over:
// SQLite by the value's storage class, MySQL often as text.
Result<std::int64_t> ReadInt(const db::Value& v, std::string_view column) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) {
    // Only whole numbers pass the round trip: 14.0 becomes 14, while 14.5 falls through to the
    // error.
    if (*d == static_cast<double>(static_cast<std::int64_t>(*d))) return static_cast<std::int64_t>(*d);
  } else if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
    // The whole text must be consumed: "42" is accepted, but "42x", " 42", an empty string or a
    // number too large for 64 bits is an error.
    if (ec == std::errc() && end == s->data() + s->size()) return out;
  }
  return Failf("column {}: value is not an integer", Quote(column));
}

Result<double> ReadReal(const db::Value& v, std::string_view column) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  // Empty text is excluded up front, because strtod would stop at the start, which is also the
  // end, and the check below would take it as 0.
  if (auto* s = std::get_if<std::string>(&v); s != nullptr && !s->empty()) {
    char* end = nullptr;
    double out = std::strtod(s->c_str(), &end);
    if (end == s->c_str() + s->size()) return out;
  }
  return Failf("column {}: value is not a number", Quote(column));
}

// ReadText writes the value as text into `to`, reusing its buffer (a walk
// reads every row into the same record).
void ReadText(const db::Value& v, std::string& to) {
  if (auto* s = std::get_if<std::string>(&v)) {
    to.assign(*s);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    to = std::to_string(*i);
  } else if (auto* d = std::get_if<double>(&v)) {
    to = fmt::format("{}", *d);
  } else {
    // NULL ends up here and becomes empty text.
    to.clear();
  }
}

std::string ReadText(const db::Value& v) {
  std::string out;
  ReadText(v, out);
  return out;
}

// Text is parsed in place; a numeric value is first turned into its decimal text so that both take
// the same parser.
Time ReadTime(const db::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return parseTimeLoose(*s);
  return parseTimeLoose(ReadText(v));
}

// ReadField sets the field from the value, whatever the field held before:
// NULL clears an optional field.
Status ReadField(const db::Value& v, const detail::Field& field, QSO& q) {
  bool null = std::holds_alternative<std::monostate>(v);
  // Checked before the dispatch, so the branches below see NULL only for fields that may be empty.
  // A string field then reads as "", the same as stored empty text.
  if (null && field.required) return Failf("column {}: NULL where a value is required", Quote(field.column));
  return std::visit(
      [&](auto member) -> Status {
        using T = std::remove_cvref_t<decltype(q.*member)>;
        T& to = q.*member;
        if constexpr (std::is_same_v<T, std::string>) {
          ReadText(v, to);
        } else if constexpr (std::is_same_v<T, Time>) {
          to = null ? kZeroTime : ReadTime(v);
        } else if constexpr (std::is_same_v<T, std::optional<Extras>>) {
          to = null ? std::nullopt : decodeExtras(ReadText(v));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          auto i = ReadInt(v, field.column);
          // On a failed conversion the field keeps its previous value, since the assignment comes
          // after the check.
          if (!i) return std::unexpected(i.error());
          to = *i;
        } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
          if (null) {
            to.reset();
            return {};
          }
          auto i = ReadInt(v, field.column);
          if (!i) return std::unexpected(i.error());
          to = *i;
        } else {
          if (null) {
            to.reset();
            return {};
          }
          auto d = ReadReal(v, field.column);
          if (!d) return std::unexpected(d.error());
          to = *d;
        }
        return {};
      },
      field.member);
}

}  // namespace

// Columns are matched by position, not by name. An error stops the loop midway, leaving earlier
// fields already overwritten, so q should not be used after a failure.
Status scanQSOInto(const db::Row& row, QSO& q) {
  if (row.size() != kFieldCount) {
    return Failf("scan qso: expected {} columns, got {}", kFieldCount, row.size());
  }
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (auto st = ReadField(row.at(i), kFields[i], q); !st) return FailWrap("scan qso", st.error());
  }
  return {};
}

// Maps names to positions in kFields, keeping their order and any duplicates. Doing this once per
// query spares scanFieldsInto the name search on every row.
Result<std::vector<std::size_t>> FieldIndexes(std::span<const std::string_view> columns) {
  std::vector<std::size_t> out;
  out.reserve(columns.size());
  for (std::string_view column : columns) {
    std::size_t i = 0;
    while (i < kFieldCount && kFields[i].column != column) ++i;
    if (i == kFieldCount) return Failf("unknown column {}", Quote(column));
    out.push_back(i);
  }
  return out;
}

// Column i of the row goes to the field at fields[i], so the indexes must be in the query's column
// order and below kFieldCount, as FieldIndexes returns them. Fields outside the list are left
// untouched: a reused record still holds their earlier values.
Status scanFieldsInto(const db::Row& row, std::span<const std::size_t> fields, QSO& q) {
  if (row.size() != fields.size()) return Failf("scan qso: expected {} columns, got {}", fields.size(), row.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (auto st = ReadField(row.at(i), kFields[fields[i]], q); !st) return FailWrap("scan qso", st.error());
  }
  return {};
}

Result<QSO> scanQSO(const db::Row& row) {
  QSO q;
  // The error is passed on as it is, because scanQSOInto has already added the "scan qso" context.
  if (auto st = scanQSOInto(row, q); !st) return std::unexpected(st.error());
  return q;
}

}  // namespace karvex::qso
