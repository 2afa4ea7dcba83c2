// The page's statistics view and bulk edits: the bounds of the statistics,
// the operators and contest runs to choose from, the bulk-edit dialog's one
// field on many contacts and the QSL manager's edit of a callsign's contacts.
// The store does the work; what is added here is the reading of the page's
// texts and the award bookkeeping after an edit.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/app.h"
#include "logbook/qso/one_line.h"
#include "app/app_ops.h"
#include "app/stats_bulk.h"
#include "base/text.h"
#include "rig/cat/bands.h"

namespace karvex::app {

namespace {

// The answer of the five operations below when the loaded repo pointer is null.
std::unexpected<Error> dbMissing() { return Fail("db not initialized"); }

// The dialog's names that differ from their columns; every other
// bulk-editable column is sent under its own name.
struct FieldColumn {
  std::string_view field;
  std::string_view column;
};
// Two names may share a column: qrz_sent and qrz_upload both write qrzcom_qso_upload_status. Keep
// the array size equal to the number of entries; a spare entry would hold an empty name, and an
// empty field name would then match it.
constexpr std::array<FieldColumn, 11> kRenamedFields{{
    {"qrz_sent", "qrzcom_qso_upload_status"},
    {"qrz_upload", "qrzcom_qso_upload_status"},
    {"qrz_rcvd", "qrzcom_qso_download_status"},
    {"clublog_sent", "clublog_qso_upload_status"},
    {"clublog_upload", "clublog_qso_upload_status"},
    {"hrdlog_sent", "hrdlog_qso_upload_status"},
    {"hrdlog_upload", "hrdlog_qso_upload_status"},
    {"qrz_sent_date", "qrzcom_qso_upload_date"},
    {"qrz_rcvd_date", "qrzcom_qso_download_date"},
    {"clublog_sent_date", "clublog_qso_upload_date"},
    {"hrdlog_sent_date", "hrdlog_qso_upload_date"},
}};

// This list is also the gate. A name found in neither table, such as callsign, is refused by
// BulkUpdateField, so adding a column here makes it editable over a whole selection. The size must
// match the entries here too.
constexpr std::array<std::string_view, 56> kSameNameFields{
    "lotw_sent",      "lotw_rcvd",     "eqsl_sent",      "eqsl_rcvd",      "qsl_sent",       "qsl_rcvd",
    "qsl_via",        "qsl_sent_date", "qsl_rcvd_date",  "lotw_sent_date", "lotw_rcvd_date", "eqsl_sent_date",
    "eqsl_rcvd_date", "station_callsign", "operator",    "my_grid",        "my_country",     "my_state",
    "my_cnty",        "my_iota",       "my_sota_ref",    "my_pota_ref",    "my_wwff_ref",    "my_street",
    "my_city",        "my_postal_code", "my_rig",        "my_antenna",     "my_sig",         "my_sig_info",
    "my_name",        "my_arrl_sect",  "my_darc_dok",    "my_vucc_grids",  "grid",           "state",
    "cnty",           "contest_id",    "srx_string",     "stx_string",     "arrl_sect",      "precedence",
    "class",          "prop_mode",     "sat_name",       "sat_mode",       "pota_ref",       "sota_ref",
    "wwff_ref",       "iota",          "sig",            "sig_info",       "comment",        "notes",
    "rig",            "ant"};

// The dialog's one field that is an extras key rather than a column.
constexpr std::string_view kOwnerField = "owner_callsign";
constexpr std::string_view kOwnerKey = "OWNER_CALLSIGN";
constexpr std::string_view kFrequencyField = "freq";

// True for an empty text as well, so callers check the length first. Signs and spaces fail, which
// lets parseStatsBound convert the pieces without looking for errors.
bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// afterBulkEdit: what an edit of many contacts owes the awards.
void afterBulkEdit(App& app, std::span<const std::int64_t> ids) {
  // Both calls cover the whole selection, also the ids that matched no contact, because the store
  // returns a count and not the ids it changed.
  app.invalidateAwardStats();
  app.hooks.awards->materializeAwardRefsForIDs(ids);
}

}  // namespace

// ---- Helpers. ---------------------------------------------------------------------

void from_json(const nlohmann::json& j, QSLBulkUpdate& u) {
  // Starting from an empty edit keeps values of a reused object from surviving when their keys are
  // absent.
  u = QSLBulkUpdate{};
  auto read = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    // A value that is not a text counts as absent, and the empty text it leaves means "keep the
    // column" in BulkUpdateQSL.
    if (it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  read("sent_status", u.sent_status);
  read("rcvd_status", u.rcvd_status);
  read("sent_date", u.sent_date);
  read("rcvd_date", u.rcvd_date);
  read("via", u.via);
  read("notes", u.notes);
  read("comment", u.comment);
}

// Reads a plain day or an RFC 3339 instant. Whatever cannot be read gives kZeroTime, which stands
// for no bound, and not an error. The end flag matters for plain days only.
qso::Time parseStatsBound(std::string_view text, bool end) {
  using namespace std::chrono;
  text = TrimSpace(text);
  if (text.empty()) return qso::kZeroTime;
  // The length is tested first, so the fixed positions exist. "2024-5-1" has 8 characters, falls
  // through to the RFC 3339 parser and ends as no bound.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && Digits(text.substr(0, 4)) &&
      Digits(text.substr(5, 2)) && Digits(text.substr(8, 2))) {
    auto num = [&](std::size_t at, std::size_t n) {
      int v = 0;
      std::from_chars(text.data() + at, text.data() + at + n, v);
      return v;
    };
    year_month_day date{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))},
                        day{static_cast<unsigned>(num(8, 2))}};
    // Without this check sys_days would roll 2023-02-29 over to 1 March instead of refusing it.
    if (!date.ok()) return qso::kZeroTime;
    // Midnight UTC. As an end, 2024-03-31 becomes 2024-04-01 00:00 less one clock tick.
    qso::Time start{sys_days{date}};
    // The whole day: a contact stamped within its last second (23:59:59.4)
    // still belongs to it.
    return end ? start + days{1} - qso::Time::duration{1} : start;
  }
  return qso::ParseRFC3339(text).value_or(qso::kZeroTime);
}

// The match is exact and case-sensitive. The returned view points at the tables' literals, not at
// the argument, so it stays valid after the field text is gone. The frequency and owner names give
// nullopt, since BulkUpdateField handles them before asking here.
std::optional<std::string_view> bulkFieldColumn(std::string_view field) {
  for (const auto& f : kRenamedFields) {
    if (f.field == field) return f.column;
  }
  for (auto name : kSameNameFields) {
    if (name == field) return name;
  }
  return std::nullopt;
}

Result<BulkFrequency> parseBulkFrequency(std::string_view text) {
  std::string mhz_text(TrimSpace(text));
  // Every comma becomes a point, so "7,155" reads as 7.155, while "1,234.5" turns into "1.234.5"
  // and is refused below for its unread rest.
  std::replace(mhz_text.begin(), mhz_text.end(), ',', '.');
  if (mhz_text.empty()) return Fail("enter a frequency in MHz (e.g. 7.155)");
  auto invalid = [&] { return Failf("invalid frequency {} — enter MHz, e.g. 7.155", Quote(text)); };

  std::string_view digits = mhz_text;
  // from_chars accepts a leading minus but no plus, so "+144.3" needs its sign removed.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double mhz = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mhz, std::chars_format::general);
  // The end test refuses trailing text such as a unit, and the finite test is needed because
  // from_chars reads "inf" and "nan" as numbers.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(mhz) || mhz <= 0) return invalid();

  // 50.3130004 MHz gives 50313000.4 and so 50313000 Hz. Rounding also keeps a product just below a
  // whole hertz from losing one.
  const double hz = std::round(mhz * 1'000'000.0);  // halves away from zero
  BulkFrequency f;
  // Casting a double beyond the range of int64 is undefined. A text like "1e30" skips the cast,
  // keeps an empty band and gets the out-of-band answer below, so a returned result has a band.
  if (hz < static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    f.hz = static_cast<std::int64_t>(hz);
    f.band = cat::BandFromHz(f.hz);
  }
  if (f.band.empty()) return Failf("{:.4f} MHz is not in a ham band", mhz);
  return f;
}

// ---- Statistics. ------------------------------------------------------------------

Result<qso::Stats> App::GetLogStats(const std::string& from, const std::string& to, const std::string& contestID,
                                    int year, const std::string& op) {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  // The first bound is read as the start of a day and the second as its end, so the same date in
  // both covers that whole day.
  return repo->Stats(parseStatsBound(from, false), parseStatsBound(to, true), contestID, year, op);
}

Result<std::vector<std::string>> App::GetOperators() {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->Operators();
}

Result<std::vector<qso::ContestRun>> App::GetContestRuns() {
  auto repo = qso.load();
  if (!repo) return dbMissing();
  return repo->ContestRuns();
}

// ---- Bulk edits. ------------------------------------------------------------------

Result<std::int64_t> App::BulkUpdateField(const std::vector<std::int64_t>& ids, const std::string& field,
                                          const std::string& value) {
  // The field name picks one of three ways to write: frequency with band, the owner in the extras,
  // or a single column. The result is the store's count of contacts.
  auto repo = qso.load();
  if (!repo) return dbMissing();

  Result<std::int64_t> changed = 0;
  if (field == kFrequencyField) {
    // The band always follows the new frequency; receive frequency, receive
    // band and mode stay as they are.
    auto freq = parseBulkFrequency(value);
    // Returned before the store is touched, so a bad frequency changes no contact.
    if (!freq) return std::unexpected(freq.error());
    changed = repo->BulkSetFrequency(ids, freq->hz, freq->band);
  } else if (field == kOwnerField) {
    changed = repo->BulkSetExtra(ids, kOwnerKey, TrimSpace(value));
  } else if (auto column = bulkFieldColumn(field)) {
    // Columns that may hold several lines skip the check. The others are checked on the same
    // trimmed text that is written, under the dialog's name for the field.
    if (!qso::IsMultiLineColumn(*column)) {
      if (auto clean = qso::CheckOneLineValue(field, TrimSpace(value)); !clean) return std::unexpected(clean.error());
    }
    // An empty value is written too and clears the column, unlike in BulkUpdateQSL, where it means
    // no change.
    changed = repo->BulkSetField(ids, *column, TrimSpace(value));
  } else {
    return Failf("unknown field {}", Quote(field));
  }
  if (!changed) return std::unexpected(changed.error());
  if (*changed > 0) afterBulkEdit(*this, ids);
  return *changed;
}

Result<std::int64_t> App::BulkUpdateQSL(const std::vector<std::int64_t>& ids, const QSLBulkUpdate& edit) {
  auto repo = qso.load();
  if (!repo) return dbMissing();

  // The statuses are trimmed and upper-cased, so " y " is stored as "Y"; the other texts are only
  // trimmed.
  const std::string sent = ToUpperASCII(TrimSpace(edit.sent_status));
  const std::string rcvd = ToUpperASCII(TrimSpace(edit.rcvd_status));
  const std::string_view sent_date = TrimSpace(edit.sent_date), rcvd_date = TrimSpace(edit.rcvd_date),
                         via = TrimSpace(edit.via), notes = TrimSpace(edit.notes), comment = TrimSpace(edit.comment);
  const bool any = !sent.empty() || !rcvd.empty() || !sent_date.empty() || !rcvd_date.empty() || !via.empty() ||
                   !notes.empty() || !comment.empty();
  // An edit with nothing but blanks ends here with 0, before the store or the awards are involved.
  if (!any) return 0;

  // One statement over the whole selection: all of it changes or none, even
  // when the program is killed halfway. Contacts that do not exist are not
  // counted.
  std::vector<std::pair<std::string_view, std::string>> columns;
  // A blank text leaves its column out of the statement and the contacts keep their values.
  // Clearing a field therefore takes BulkUpdateField.
  auto set = [&columns](std::string_view column, std::string_view text) {
    if (!text.empty()) columns.emplace_back(column, std::string(text));
  };
  set("qsl_sent", sent);
  set("qsl_rcvd", rcvd);
  set("qsl_sent_date", sent_date);
  set("qsl_rcvd_date", rcvd_date);
  set("qsl_via", via);
  set("notes", notes);
  set("comment", comment);
  auto updated = repo->BulkSetFields(ids, columns);
  if (!updated) return std::unexpected(updated.error());
  // Only the award statistics are dropped here; the refs per contact are not rebuilt as
  // afterBulkEdit does.
  if (*updated > 0) invalidateAwardStats();
  return *updated;
}

// The handlers hold the App by reference, so it must outlive every call through the table. Their
// parameter types decide how the page's JSON arguments are read, with QSLBulkUpdate going through
// from_json above.
void registerStatsOperations(App& app, bridge::OperationTable& table) {
  table.Add("GetLogStats", [&app](std::string from, std::string to, std::string contestID, int year, std::string op) {
    return app.GetLogStats(from, to, contestID, year, op);
  });
  table.Add("GetOperators", [&app] { return app.GetOperators(); });
  table.Add("GetContestRuns", [&app] { return app.GetContestRuns(); });
  table.Add("BulkUpdateField", [&app](std::vector<std::int64_t> ids, std::string field, std::string value) {
    return app.BulkUpdateField(ids, field, value);
  });
  table.Add("BulkUpdateQSL",
            [&app](std::vector<std::int64_t> ids, QSLBulkUpdate edit) { return app.BulkUpdateQSL(ids, edit); });
}

}  // namespace karvex::app
