// Bulk edits and single targeted writes. A bulk edit is one UPDATE over the
// selected ids (split into chunks inside one transaction when the list is
// long), so it changes all the selected rows or none.
//
// Extras keys are changed inside the stored JSON by the database itself
// (json_set / json_remove), one statement per edit: two background writers of
// different keys of the same contact then cannot lose each other's key, as a
// read-modify-write from here could. The JSON path is bound, never written
// into the statement text.
#include "logbook/qso/bulk.h"

#include <algorithm>
#include <array>
#include <ranges>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "logbook/qso/batch_cache.h"
#include "logbook/qso/field_name.h"
#include "logbook/qso/ids.h"
#include "logbook/qso/repo.h"

namespace karvex::qso {

namespace {

// clang-format off
constexpr std::array<std::string_view, 64> kBulkEditable{
    "lotw_sent", "lotw_rcvd", "eqsl_sent", "eqsl_rcvd", "qsl_sent", "qsl_rcvd", "qsl_via",
    "qrzcom_qso_upload_status", "qrzcom_qso_download_status", "clublog_qso_upload_status",
    "hrdlog_qso_upload_status", "qsl_sent_date", "qsl_rcvd_date", "lotw_sent_date", "lotw_rcvd_date",
    "eqsl_sent_date", "eqsl_rcvd_date", "qrzcom_qso_upload_date", "qrzcom_qso_download_date",
    "clublog_qso_upload_date", "hrdlog_qso_upload_date", "station_callsign", "operator", "my_grid",
    "my_country", "my_state", "my_cnty", "my_iota", "my_sota_ref", "my_pota_ref", "my_wwff_ref",
    "my_street", "my_city", "my_postal_code", "my_rig", "my_antenna", "my_sig", "my_sig_info", "my_name",
    "my_arrl_sect", "my_darc_dok", "my_vucc_grids", "grid", "state", "cnty", "contest_id", "srx_string",
    "stx_string", "arrl_sect", "precedence", "class", "prop_mode", "sat_name", "sat_mode", "pota_ref",
    "sota_ref", "wwff_ref", "iota", "sig", "sig_info", "comment", "notes", "rig", "ant"};
// clang-format on

// JSONPath is the bound path of one extras key. The quoted member form works
// on both engines for any key of the accepted characters (MySQL needs it for
// keys that begin with a digit).
std::string JSONPath(std::string_view key) { return fmt::format("$.\"{}\"", key); }

// StoredObject is the row's extras as a JSON object to change: NULL, empty,
// invalid or non-object text counts as no extras, as when the record is read.
std::string StoredObject(bool mysql) {
  if (mysql) {
    return "CASE WHEN JSON_VALID(extras_json) THEN CASE WHEN JSON_TYPE(extras_json) = 'OBJECT' THEN extras_json "
           "ELSE '{}' END ELSE '{}' END";
  }
  return "CASE WHEN json_valid(extras_json) THEN CASE WHEN json_type(extras_json) = 'object' THEN extras_json "
         "ELSE '{}' END ELSE '{}' END";
}

// Contacts marked per statement by MarkUploadedEach: each binds at most four
// values (three more for the statement), which keeps a statement within the
// 999 that SQLite builds of old allow.
constexpr std::size_t kMarksPerStatement = 200;

// SetKeyExpr binds the path, then the value.
std::string SetKeyExpr(bool mysql) {
  return fmt::format("{}({}, ?, ?)", mysql ? "JSON_SET" : "json_set", StoredObject(mysql));
}

// RemoveKeyExpr binds the path; `null_when_empty` stores NULL instead of an
// empty object, the form a record without extras is written in.
std::string RemoveKeyExpr(bool mysql, bool null_when_empty) {
  std::string removed = fmt::format("{}({}, ?)", mysql ? "JSON_REMOVE" : "json_remove", StoredObject(mysql));
  if (!null_when_empty) return removed;
  if (mysql) return fmt::format("NULLIF(CAST({} AS CHAR), '{{}}')", removed);
  return fmt::format("NULLIF({}, '{{}}')", removed);
}

}  // namespace

bool IsBulkEditableColumn(std::string_view column) {
  return std::find(kBulkEditable.begin(), kBulkEditable.end(), column) != kBulkEditable.end();
}

bool IsExtrasKey(std::string_view key) {
  return IsADIFFieldName(key) && std::none_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// ---- Bulk edits. --------------------------------------------------------------

Result<std::int64_t> Repo::BulkSetField(std::span<const std::int64_t> ids, std::string_view column,
                                        std::string_view value) const {
  const std::pair<std::string_view, std::string> one[] = {{column, std::string(value)}};
  return BulkSetFields(ids, one);
}

Result<std::int64_t> Repo::BulkSetFields(std::span<const std::int64_t> ids,
                                         std::span<const std::pair<std::string_view, std::string>> columns) const {
  std::string assignments, names;
  db::Args values;
  for (const auto& [column, value] : columns) {
    // Only names from the fixed list reach the statement text.
    if (!IsBulkEditableColumn(column)) return Failf("field {} is not bulk-editable", Quote(column));
    assignments += fmt::format("{} = ?, ", column);
    names += names.empty() ? std::string(column) : fmt::format(", {}", column);
    values.emplace_back(value);
  }
  if (ids.empty() || columns.empty()) return 0;
  values.emplace_back(db::NowISO());
  auto n = ExecForIDs(*db_, fmt::format("UPDATE qso SET {}updated_at = ? WHERE id IN ", assignments), values, ids);
  if (!n) return FailWrap(fmt::format("bulk set {}", names), n.error());
  return *n;
}

Result<std::int64_t> Repo::BulkSetExtra(std::span<const std::int64_t> ids, std::string_view key,
                                        std::string_view value) const {
  if (key.empty()) return Fail("empty extras key");
  if (!IsExtrasKey(key)) return Failf("invalid extras key {}", Quote(key));
  if (ids.empty()) return 0;
  const bool mysql = db::Dialect() == "mysql";
  // An empty value removes the key; contacts without extras get an object
  // holding only the new key.
  std::string expr;
  db::Args leading{JSONPath(key)};
  if (value.empty()) {
    expr = RemoveKeyExpr(mysql, /*null_when_empty=*/false);
  } else {
    expr = SetKeyExpr(mysql);
    leading.emplace_back(std::string(value));
  }
  leading.emplace_back(db::NowISO());
  auto n = ExecForIDs(*db_, fmt::format("UPDATE qso SET extras_json = {}, updated_at = ? WHERE id IN ", expr), leading,
                      ids);
  if (!n) return FailWrap(fmt::format("bulk set extra {}", key), n.error());
  return *n;
}

Result<std::int64_t> Repo::BulkSetFrequency(std::span<const std::int64_t> ids, std::int64_t hz,
                                            std::string_view band) const {
  if (ids.empty()) return 0;
  auto n = ExecForIDs(*db_, "UPDATE qso SET freq_hz = ?, band = ?, updated_at = ? WHERE id IN ",
                      {hz, std::string(band), db::NowISO()}, ids);
  if (!n) return FailWrap("bulk set frequency", n.error());
  return *n;
}

// ---- Single contacts. ---------------------------------------------------------

Status Repo::SetExtra(std::int64_t id, std::string_view key, std::string_view value) const {
  if (id == 0 || key.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("missing id or key");
  if (!IsExtrasKey(key)) return Failf("invalid extras key {}", Quote(key));
  const bool mysql = db::Dialect() == "mysql";
  std::string expr;
  db::Args values{JSONPath(key)};
  if (value.empty()) {
    // Removing the last key leaves no extras: NULL, as a record without them is stored.
    expr = RemoveKeyExpr(mysql, /*null_when_empty=*/true);
  } else {
    expr = SetKeyExpr(mysql);
    values.emplace_back(std::string(value));
  }
  values.emplace_back(db::NowISO());
  values.emplace_back(id);
  auto r = db_->Exec(fmt::format("UPDATE qso SET extras_json = {}, updated_at = ? WHERE id = ?", expr), values);
  if (!r) return FailWrap(fmt::format("set extra {}", key), r.error());
  if (r->rows_affected > 0) return {};
  // Nothing changed: either there is no such contact (reported as the read
  // of its extras would report it) or the engine counts only rows whose
  // values differ.
  auto row = db_->QueryRow("SELECT id FROM qso WHERE id = ?", {id});
  if (!row) return FailWrap("load extras", row.error());
  return {};
}

Status Repo::MarkUploadedEach(std::string_view status_column, std::string_view date_column, std::string_view date,
                              std::string_view log_id_key, std::span<const UploadMark> marks) const {
  if (marks.empty()) return {};
  // The two names become part of the statements: only a status column
  // paired with its own date column is accepted.
  if (UploadDateColumn(status_column).empty()) return Failf("invalid upload column {}", Quote(status_column));
  if (UploadDateColumn(status_column) != date_column) return Failf("invalid upload column {}", Quote(date_column));
  if (!IsExtrasKey(log_id_key)) return Failf("invalid extras key {}", Quote(log_id_key));
  // Each contact keeps the last log id it was given, as marks written one
  // after the other would: a blank one leaves what an earlier one stored.
  std::vector<std::int64_t> ids;
  ids.reserve(marks.size());
  std::unordered_map<std::int64_t, std::string> log_ids;
  for (const UploadMark& m : marks) {
    ids.push_back(m.id);
    if (std::string log_id = Trimmed(m.log_id); !log_id.empty()) log_ids[m.id] = std::move(log_id);
  }
  ids = UniqueIDs(ids);
  const bool mysql = db::Dialect() == "mysql";
  const std::string path = JSONPath(log_id_key);
  const std::string now = db::NowISO();
  // One statement per group of contacts, each row still written once: every
  // statement of SQLite opens and closes a journal of its own, which cost a
  // quarter of the marks when each contact had its own.
  auto st = db_->InTx([&](db::Tx& tx) -> Status {
    for (auto chunk : splitIdsIntoChunks(ids, kMarksPerStatement)) {
      db::Args args{std::string(date)};
      // The extras of the contacts with a log id get that id, chosen by a
      // CASE of bare values inside one key expression: with the expression
      // written out for each contact, a group's statement was tens of
      // kilobytes to build and parse.
      std::size_t with_log_id = 0;
      db::Args picks;
      for (std::int64_t id : chunk) {
        auto it = log_ids.find(id);
        if (it == log_ids.end()) continue;
        ++with_log_id;
        args.emplace_back(id);
        picks.insert(picks.end(), {id, it->second});
      }
      std::string extras;
      if (with_log_id > 0) {
        args.emplace_back(path);
        args.insert(args.end(), std::make_move_iterator(picks.begin()), std::make_move_iterator(picks.end()));
        std::string whens;
        for (std::size_t i = 0; i < with_log_id; ++i) whens += " WHEN ? THEN ?";
        extras = fmt::format(", extras_json = CASE WHEN id IN ({}) THEN {}({}, ?, CASE id{} END) ELSE extras_json END",
                             Placeholders(with_log_id), mysql ? "JSON_SET" : "json_set", StoredObject(mysql), whens);
      }
      args.emplace_back(now);
      for (std::int64_t id : chunk) args.emplace_back(id);
      auto r = tx.Exec(fmt::format("UPDATE qso SET {} = 'Y', {} = ?{}, updated_at = ? WHERE id IN ({})", status_column,
                                   date_column, extras, Placeholders(chunk.size())),
                       args);
      if (!r) return std::unexpected(r.error());
    }
    return {};
  });
  if (!st) return FailWrap(fmt::format("mark uploaded ({})", marks.size()), st.error());
  return {};
}

Status Repo::SetAwardRefs(std::int64_t id, std::string_view refs) const {
  if (id == 0) return Fail("missing id");
  const std::uint64_t before = db_->Generation();
  auto r = db_->Exec("UPDATE qso SET award_refs = ? WHERE id = ?", {std::string(refs), id});
  if (!r) return FailWrap("set award_refs", r.error());
  noteLabelsWritten(before);
  return {};
}

Status Repo::SetPOTARef(std::int64_t id, std::string_view refs) const {
  if (id == 0) return Fail("missing id");
  auto r = db_->Exec("UPDATE qso SET pota_ref = ?, updated_at = ? WHERE id = ?", {std::string(refs), db::NowISO(), id});
  if (!r) return FailWrap(fmt::format("set pota_ref {}", id), r.error());
  if (r->rows_affected == 0) return Fail("sql: no rows in result set", ErrorKind::NoRows);
  return {};
}

Result<std::int64_t> Repo::SetPOTARefs(std::span<const std::pair<std::int64_t, std::string>> refs) const {
  if (refs.empty()) return 0;
  for (const auto& [id, text] : refs) {
    if (id == 0) return Fail("missing id");
  }
  // In the order of the rows, so that each page of the table is visited
  // once rather than at random; of two lists for one id the later one wins,
  // as it would written one after the other.
  std::vector<const std::pair<std::int64_t, std::string>*> ordered;
  ordered.reserve(refs.size());
  for (const auto& entry : refs) ordered.push_back(&entry);
  std::ranges::stable_sort(ordered, {}, [](const auto* entry) { return entry->first; });
  auto later = std::ranges::unique(std::views::reverse(ordered), {}, [](const auto* entry) { return entry->first; });
  ordered.erase(ordered.begin(), later.begin().base());
  auto tx = db_->Begin();
  if (!tx) return FailWrap("begin tx", tx.error());
  auto changed = db_->Backend() == "mysql" ? setPOTARefsEach(**tx, ordered) : setPOTARefsJoined(**tx, ordered);
  if (!changed) return changed;
  if (auto st = (*tx)->Commit(); !st) return FailWrap("commit", st.error());
  return changed;
}

// One update per contact.
Result<std::int64_t> Repo::setPOTARefsEach(db::Tx& tx, std::span<const POTARefEntry* const> ordered) const {
  auto stmt = tx.Prepare("UPDATE qso SET pota_ref = ?, updated_at = ? WHERE id = ?");
  if (!stmt) return FailWrap("prepare", stmt.error());
  std::int64_t changed = 0;
  db::Args values{std::string(), db::NowISO(), std::int64_t{0}};
  for (const auto* entry : ordered) {
    const auto& [id, text] = *entry;
    values[0] = text;
    values[2] = id;
    auto r = (*stmt)->Run(values, nullptr);
    if (!r) return FailWrap(fmt::format("set pota_ref {}", id), r.error());
    changed += r->rows_affected;
  }
  return changed;
}

// SQLite: the lists go into a temporary table of the transaction, and one
// update joins it, which takes half the time of an update per contact (each
// rewrites a row of some 130 columns). The table goes with the transaction.
Result<std::int64_t> Repo::setPOTARefsJoined(db::Tx& tx, std::span<const POTARefEntry* const> ordered) const {
  detail::BatchPageCache cache(tx.Connection());
  if (auto r = tx.Exec("CREATE TEMP TABLE pota_ref_batch (id INTEGER PRIMARY KEY, refs TEXT NOT NULL)"); !r) {
    return FailWrap("set pota_ref: prepare", r.error());
  }
  {
    auto stmt = tx.Prepare("INSERT OR REPLACE INTO pota_ref_batch (id, refs) VALUES (?, ?)");
    if (!stmt) return FailWrap("set pota_ref: prepare", stmt.error());
    db::Args values{std::int64_t{0}, std::string()};
    for (const auto* entry : ordered) {
      values[0] = entry->first;
      values[1] = entry->second;
      if (auto r = (*stmt)->Run(values, nullptr); !r) return FailWrap("set pota_ref: prepare", r.error());
    }
  }
  auto r = tx.Exec(
      "UPDATE qso SET pota_ref = b.refs, updated_at = ? FROM pota_ref_batch AS b WHERE qso.id = b.id",
      {db::NowISO()});
  if (!r) return FailWrap("set pota_ref", r.error());
  if (auto dropped = tx.Exec("DROP TABLE pota_ref_batch"); !dropped) return FailWrap("set pota_ref", dropped.error());
  return r->rows_affected;
}

namespace {

// awardRefsBatch runs one prepared statement per entry in one transaction;
// `bind` fills the statement's values for an entry.
template <class Map, class Bind>
Status awardRefsBatch(db::DB& db, std::string_view sql, const Map& entries, std::size_t arity, const Bind& bind) {
  if (entries.empty()) return {};
  auto tx = db.Begin();
  if (!tx) return FailWrap("begin tx", tx.error());
  auto stmt = (*tx)->Prepare(sql);
  if (!stmt) {
    (void)(*tx)->Rollback();
    return FailWrap("prepare", stmt.error());
  }
  db::Args values(arity);
  for (const auto& [id, entry] : entries) {
    bind(values, id, entry);
    auto r = (*stmt)->Run(values, nullptr);
    if (!r) {
      stmt->reset();
      (void)(*tx)->Rollback();
      return FailWrap(fmt::format("set award_refs {}", id), r.error());
    }
  }
  stmt->reset();
  return (*tx)->Commit();
}

}  // namespace

Status Repo::SetAwardRefsBatch(const std::map<std::int64_t, std::string>& refs) const {
  const std::uint64_t before = db_->Generation();
  auto written = awardRefsBatch(*db_, "UPDATE qso SET award_refs = ? WHERE id = ?", refs, 2,
                        [](db::Args& v, std::int64_t id, const std::string& text) {
                          v[0] = text;
                          v[1] = id;
                        });
  if (written) noteLabelsWritten(before);
  return written;
}

Status Repo::SetAwardRefsBatchIfUnchanged(const std::map<std::int64_t, AwardRefsChange>& changes) const {
  const std::uint64_t before = db_->Generation();
  auto written = awardRefsBatch(*db_, "UPDATE qso SET award_refs = ? WHERE id = ? AND COALESCE(award_refs, '') = ?", changes, 3,
                        [](db::Args& v, std::int64_t id, const AwardRefsChange& c) {
                          v[0] = c.text;
                          v[1] = id;
                          v[2] = c.was;
                        });
  if (written) noteLabelsWritten(before);
  return written;
}

}  // namespace karvex::qso
