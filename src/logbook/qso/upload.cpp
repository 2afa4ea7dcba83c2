// Upload lists, upload candidates and upload marks. Only the five status
// columns (and their own date columns) ever reach a statement's text; every
// value is bound.
#include "logbook/qso/upload.h"

#include <array>

#include <fmt/format.h>

#include "logbook/qso/ids.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/row.h"
#include "logbook/qso/text.h"

namespace karvex::qso {

namespace {

// A status column and the date column that is written with it. The views point at string literals,
// so they can be handed out without a copy.
struct UploadColumns {
  std::string_view status;
  std::string_view date;
};

// The list of names that may be formatted into SQL. A new service needs its pair here and a
// matching array size: too many pairs do not compile, and a pair left empty matches only the empty
// name, whose empty date column still counts as invalid.
constexpr std::array<UploadColumns, 5> kUploadColumns{{
    {"qrzcom_qso_upload_status", "qrzcom_qso_upload_date"},
    {"clublog_qso_upload_status", "clublog_qso_upload_date"},
    {"hrdlog_qso_upload_status", "hrdlog_qso_upload_date"},
    {"lotw_sent", "lotw_sent_date"},
    {"eqsl_sent", "eqsl_sent_date"},
}};

// Returns the bare unexpected value, which converts to a Status as well as to a Result of any
// type, so that every method here can return it directly.
std::unexpected<Error> InvalidColumn(std::string_view column) {
  return Failf("invalid upload column {}", Quote(column));
}

// MarkOne sets a service's status to 'Y' and its date on one contact; an id
// without a contact changes nothing and is no error.
Status MarkOne(db::DB& db, std::string_view status_column, std::string_view what, std::int64_t id,
               std::string_view date) {
  // The column name goes into the text unchecked, so callers must pass a status column of
  // kUploadColumns; for another name the date column would be empty and the statement malformed.
  // The bound values follow the order of the placeholders: date, update time, id.
  auto r = db.Exec(fmt::format("UPDATE qso SET {} = 'Y', {} = ?, updated_at = ? WHERE id = ?", status_column,
                               UploadDateColumn(status_column)),
                   {std::string(date), db::NowISO(), id});
  // Only an engine error counts, and it is prefixed with the action and the id, as in "mark qrz
  // uploaded 42". The result of a successful statement is not looked at.
  if (!r) return FailWrap(fmt::format("{} {}", what, id), r.error());
  return {};
}

}  // namespace

// With ordered_json the keys come out in the order written here; with plain json they are sorted
// by name.
template <class J>
void to_json(J& j, const UploadRow& r) {
  j = J{{"id", r.id},     {"qso_date", r.qso_date}, {"callsign", r.callsign}, {"band", r.band},
                     {"mode", r.mode}, {"country", r.country},   {"status", r.status}};
}
// The template's body is in this source file, so the two JSON types that callers use are
// instantiated here. A further type needs its own line, or it fails to link.
template void to_json(nlohmann::json&, const UploadRow&);
template void to_json(nlohmann::ordered_json&, const UploadRow&);

// True for the status columns alone: a date column such as "lotw_sent_date" is refused too.
bool IsUploadStatusColumn(std::string_view column) { return !UploadDateColumn(column).empty(); }

// The match is exact, including case: "lotw_sent" gives "lotw_sent_date", while "LOTW_SENT" gives
// an empty view.
std::string_view UploadDateColumn(std::string_view status_column) {
  for (const auto& c : kUploadColumns) {
    if (c.status == status_column) return c.date;
  }
  // Empty is the sign for "not an upload column", which callers test before they build a
  // statement.
  return {};
}

// ---- Lists. -------------------------------------------------------------------

Result<std::vector<QSO>> Repo::ListForUploadFull(std::string_view column, std::string_view value) const {
  // Must come before the formatting below, since the column becomes part of the SQL text.
  if (!IsUploadStatusColumn(column)) return InvalidColumn(column);
  std::vector<QSO> out;
  bool any_row = false;
  // Keeps scanQSO's own error apart from what Query reports, so that the caller gets it unaltered.
  std::optional<Error> stopped;
  // COALESCE makes NULL and the empty text one case: an empty value lists the contacts with no
  // status of either kind.
  auto st = db_->Query(
      fmt::format("{} WHERE COALESCE({},'') = ? ORDER BY qso_date DESC, id DESC", SelectFull(), column),
      {std::string(value)}, [&](const db::Row& row) -> Status {
        any_row = true;
        auto q = scanQSO(row);
        if (!q) {
          stopped = q.error();
          return std::unexpected(q.error());
        }
        out.push_back(std::move(*q));
        return {};
      });
  if (stopped) return std::unexpected(*stopped);
  // A failure before the first row gets the "list for upload" prefix; one after rows have begun to
  // arrive is passed on as it is.
  if (!st) return any_row ? std::unexpected(st.error()) : FailWrap("list for upload", st.error());
  return out;
}

namespace {

// The place of the start text in a full row: the cursor keeps it as stored,
// so that the next page compares like with like whatever its form.
std::size_t startField() {
  // Looked up once, on the first call, and kept for the process. value() throws if qso_date is not
  // a known field, rather than let a wrong index through.
  static const std::size_t at = [] {
    const std::string_view column[] = {"qso_date"};
    return FieldIndexes(column).value().front();
  }();
  return at;
}

}  // namespace

Result<UploadPage> Repo::ListForUploadPage(std::string_view column, std::string_view value,
                                           const std::optional<UploadCursor>& after, std::int64_t limit) const {
  if (!IsUploadStatusColumn(column)) return InvalidColumn(column);
  const auto size = static_cast<std::size_t>(PageSize(limit));
  std::string sql = fmt::format("{} WHERE COALESCE({},'') = ?", SelectFull(), column);
  db::Args args{std::string(value)};
  if (after) {
    // Newest first by start, then id: the rows after the cursor's.
    sql += " AND qso_date <= ? AND (qso_date < ? OR id < ?)";
    // The values follow the status value in placeholder order. For a cursor at start S and id 40,
    // a contact at S with id 39 is on the next page and one with id 41 is not; an earlier start
    // qualifies whatever its id.
    args.insert(args.end(), {after->qso_date, after->qso_date, after->id});
  }
  // One row more than the page tells whether another page follows.
  sql += " ORDER BY qso_date DESC, id DESC LIMIT ?";
  args.emplace_back(static_cast<std::int64_t>(size + 1));

  UploadPage page;
  // The cap limits only the memory set aside in advance; a larger page still grows as rows arrive.
  page.rows.reserve(std::min<std::size_t>(size, 16'384));
  std::string last_start;
  bool any_row = false;
  std::optional<Error> stopped;
  auto st = db_->Query(sql, args, [&](const db::Row& row) -> Status {
    any_row = true;
    // Reached only by the extra row: it sets the cursor to the last row kept and is not scanned,
    // so it cannot fail this page. Without such a row next stays unset, which marks the last page.
    if (page.rows.size() == size) {
      page.next = UploadCursor{last_start, page.rows.back().id};
      return {};
    }
    auto q = scanQSO(row);
    if (!q) {
      stopped = q.error();
      return std::unexpected(q.error());
    }
    last_start = row.Text(startField());
    page.rows.push_back(std::move(*q));
    return {};
  });
  if (stopped) return std::unexpected(*stopped);
  if (!st) return any_row ? std::unexpected(st.error()) : FailWrap("list for upload", st.error());
  return page;
}

// The short form of ListForUploadFull: the same filter, but just the columns of an UploadRow, with
// NULL texts read as empty.
Result<std::vector<UploadRow>> Repo::ListForUpload(std::string_view column, std::string_view value) const {
  if (!IsUploadStatusColumn(column)) return InvalidColumn(column);
  std::vector<UploadRow> out;
  bool any_row = false;
  auto st = db_->Query(fmt::format("SELECT id, qso_date, callsign, COALESCE(band,''), COALESCE(mode,''), "
                                   "COALESCE(country,''), COALESCE({},'') FROM qso WHERE COALESCE({},'') = ? "
                                   "ORDER BY qso_date DESC",
                                   column, column),
                       {std::string(value)}, [&](const db::Row& row) -> Status {
                         any_row = true;
                         // The indexes follow the SELECT list above, so a change to one needs the
                         // same change in the other.
                         out.push_back(UploadRow{row.Int(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4),
                                                 row.Text(5), row.Text(6)});
                         return {};
                       });
  if (!st) return any_row ? std::unexpected(st.error()) : FailWrap("list for upload", st.error());
  return out;
}

// Unlike the lists above, this one returns the oldest contact first. The lotw_statuses argument
// matters only for "lotw_sent".
Result<std::vector<UploadCandidate>> Repo::ListUploadCandidates(std::string_view column,
                                                                std::span<const std::string> lotw_statuses) const {
  if (!IsUploadStatusColumn(column)) return InvalidColumn(column);
  std::string condition;
  db::Args values;
  if (column == "lotw_sent") {
    // LoTW has more states than uploaded or not (requested, ignored, …): the
    // caller names the ones that are still to upload.
    if (lotw_statuses.empty()) return std::vector<UploadCandidate>{};
    // Brought to the same form as the column side of the comparison: " r " is bound as "R" and
    // matches a stored "r". A blank entry matches contacts with no status.
    for (const auto& s : lotw_statuses) values.emplace_back(detail::ToUpperASCII(detail::TrimSpace(s)));
    condition = fmt::format("UPPER(COALESCE(lotw_sent,'')) IN ({})", Placeholders(values.size()));
  } else {
    // COALESCE is needed because NULL <> 'Y' is not true in SQL, which would leave out contacts
    // never marked. A lower-case "y" counts as uploaded.
    condition = fmt::format("UPPER(COALESCE({},'')) <> 'Y'", column);
  }
  std::vector<UploadCandidate> out;
  bool any_row = false;
  auto st = db_->Query(
      fmt::format("SELECT id, COALESCE(station_callsign,'') FROM qso WHERE {} ORDER BY qso_date", condition), values,
      [&](const db::Row& row) -> Status {
        any_row = true;
        out.push_back(UploadCandidate{row.Int(0), row.Text(1)});
        return {};
      });
  if (!st) return any_row ? std::unexpected(st.error()) : FailWrap("list upload candidates", st.error());
  return out;
}

// ---- Marks. -------------------------------------------------------------------

Status Repo::MarkQRZUploaded(std::int64_t id, std::string_view date) const {
  return MarkOne(*db_, "qrzcom_qso_upload_status", "mark qrz uploaded", id, date);
}

Status Repo::MarkClublogUploaded(std::int64_t id, std::string_view date) const {
  return MarkOne(*db_, "clublog_qso_upload_status", "mark clublog uploaded", id, date);
}

Status Repo::MarkHRDLogUploaded(std::int64_t id, std::string_view date) const {
  return MarkOne(*db_, "hrdlog_qso_upload_status", "mark hrdlog uploaded", id, date);
}

Status Repo::MarkLoTWUploaded(std::int64_t id, std::string_view date) const {
  return MarkOne(*db_, "lotw_sent", "mark lotw uploaded", id, date);
}

Status Repo::MarkEQSLSent(std::int64_t id, std::string_view date) const {
  return MarkOne(*db_, "eqsl_sent", "mark eqsl sent", id, date);
}

Status Repo::MarkUploadedBatch(std::string_view status_column, std::string_view date_column, std::string_view date,
                               std::span<const std::int64_t> ids) const {
  // Nothing to mark is a success, and the column names are not checked in that case.
  if (ids.empty()) return {};
  // The two names become part of the statement: only a status column paired
  // with its own date column is accepted.
  if (UploadDateColumn(status_column).empty()) return InvalidColumn(status_column);
  // For example "lotw_sent" with "eqsl_sent_date" is refused, although both names are in the
  // table.
  if (UploadDateColumn(status_column) != date_column) return InvalidColumn(date_column);
  // The text stops after "IN" because ExecForIDs supplies the id list; the date and the update
  // time are bound ahead of the ids.
  auto n = ExecForIDs(*db_, fmt::format("UPDATE qso SET {} = 'Y', {} = ?, updated_at = ? WHERE id IN ", status_column,
                                        date_column),
                      {std::string(date), db::NowISO()}, ids);
  // The message gives the number of ids asked for, not the ids.
  if (!n) return FailWrap(fmt::format("mark uploaded batch ({})", ids.size()), n.error());
  return {};
}

}  // namespace karvex::qso
