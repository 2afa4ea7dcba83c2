// Duplicate keys, confirmation matching and the marks that record a
// downloaded confirmation on one contact.
#include "logbook/qso/dedupe.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "logbook/qso/batch_cache.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/text.h"

namespace karvex::qso {

namespace {

constexpr std::size_t kRoomKeys = 1024;
constexpr std::string_view kMarkLoTW =
    "UPDATE qso SET lotw_rcvd = 'Y', lotw_rcvd_date = ?, updated_at = ? WHERE id = ?";

bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// RunMark runs one confirmation mark; the number of rows changed is not
// looked at, so an id without a contact is no error.
Status RunMark(db::DB& db, std::string_view sql, const db::Args& values, std::string_view what, std::int64_t id) {
  auto r = db.Exec(sql, values);
  if (!r) return FailWrap(fmt::format("{} {}", what, id), r.error());
  return {};
}

// MarkLoTWEach runs the LoTW mark once per contact, through one prepared
// statement of the transaction.
Status MarkLoTWEach(db::Tx& tx, std::span<const Repo::ConfirmationMark> marks, const std::string& now) {
  auto stmt = tx.Prepare(kMarkLoTW);
  if (!stmt) return FailWrap("mark lotw confirmed: prepare", stmt.error());
  db::Args values{std::string(), now, std::int64_t{0}};
  for (const auto& mark : marks) {
    values[0] = mark.date;
    values[2] = mark.id;
    if (auto r = (*stmt)->Run(values, nullptr); !r) {
      return FailWrap(fmt::format("mark lotw confirmed {}", mark.id), r.error());
    }
  }
  return {};
}

// MarkLoTWJoined (SQLite): the marks go into a temporary table of the
// transaction and one update reads them from it, which costs less than an
// update per contact (each rewrites a row of some 130 columns). A later
// mark of the same id replaces the earlier one in the table, as it would
// have replaced it in the log. The table goes with the transaction.
Status MarkLoTWJoined(db::Tx& tx, std::span<const Repo::ConfirmationMark> marks, const std::string& now) {
  detail::BatchPageCache cache(tx.Connection());
  if (auto r = tx.Exec("CREATE TEMP TABLE lotw_mark_batch (id INTEGER PRIMARY KEY, date TEXT NOT NULL)"); !r) {
    return FailWrap("mark lotw confirmed: prepare", r.error());
  }
  {
    auto stmt = tx.Prepare("INSERT OR REPLACE INTO lotw_mark_batch (id, date) VALUES (?, ?)");
    if (!stmt) return FailWrap("mark lotw confirmed: prepare", stmt.error());
    db::Args values{std::int64_t{0}, std::string()};
    for (const auto& mark : marks) {
      values[0] = mark.id;
      values[1] = mark.date;
      if (auto r = (*stmt)->Run(values, nullptr); !r) {
        return FailWrap(fmt::format("mark lotw confirmed {}", mark.id), r.error());
      }
    }
  }
  // Driven by the batch's ids: as UPDATE … FROM, the planner would walk the
  // whole log for every batch, not knowing the temporary table is small.
  auto r = tx.Exec(
      "UPDATE qso SET lotw_rcvd = 'Y', "
      "lotw_rcvd_date = (SELECT b.date FROM lotw_mark_batch AS b WHERE b.id = qso.id), updated_at = ? "
      "WHERE id IN (SELECT id FROM lotw_mark_batch)",
      {now});
  if (!r) return FailWrap("mark lotw confirmed", r.error());
  if (auto dropped = tx.Exec("DROP TABLE lotw_mark_batch"); !dropped) {
    return FailWrap("mark lotw confirmed", dropped.error());
  }
  return {};
}

// RoomForKeys sizes a key set for the whole log up front: growing a set of a
// million keys step by step costs more than counting the rows first. A
// failed count only means starting small.
std::size_t RoomForKeys(const Repo& repo) {
  return std::max<std::size_t>(kRoomKeys, static_cast<std::size_t>(std::max<std::int64_t>(0, repo.Count().value_or(0))));
}

}  // namespace

std::string DedupeKey(std::string_view call, std::string_view start_minute, std::string_view band,
                      std::string_view mode) {
  // Built in place: the whole log's keys are made at every import.
  std::string key;
  key.reserve(call.size() + start_minute.size() + band.size() + mode.size() + 3);
  auto append = [&key](std::string_view part, char from, char to, int shift) {
    for (char c : part) key += c >= from && c <= to ? static_cast<char>(c + shift) : c;
  };
  append(call, 'a', 'z', 'A' - 'a');
  key += '|';
  key += start_minute;
  key += '|';
  append(band, 'A', 'Z', 'a' - 'A');
  key += '|';
  append(mode, 'a', 'z', 'A' - 'a');
  return key;
}

std::string canonMode(std::string_view mode) {
  std::string m = detail::ToUpperASCII(detail::TrimSpace(mode));
  if (m == "LSB" || m == "USB") return "SSB";
  return m;
}

std::string matchKeyMode(std::string_view call, std::string_view band, std::string_view mode) {
  std::string key = detail::ToUpperASCII(call);
  key += '|';
  key += detail::ToLowerASCII(band);
  key += '|';
  key += canonMode(mode);
  return key;
}

Time parseQSODate(std::string_view s) {
  using namespace std::chrono;
  if (s.size() < 16) return kZeroTime;
  int y, mo, d, h, mi;
  if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' || !Digits(s, 8, 2, d) ||
      s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi)) {
    return kZeroTime;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59) return kZeroTime;
  return Time{sys_days{ymd}} + hours{h} + minutes{mi};
}

// ---- MatchIndex. ------------------------------------------------------------

void MatchIndex::Add(std::string_view call, std::string_view band, std::string_view mode, Time start,
                     std::int64_t id) {
  byMode[matchKeyMode(call, band, mode)].push_back({start, id});
  ++size_;
}

std::optional<std::int64_t> MatchIndex::Match(std::string_view call, std::string_view band, std::string_view mode,
                                              Time start, Tolerance tolerance) const {
  auto it = byMode.find(matchKeyMode(call, band, mode));
  if (it == byMode.end()) return std::nullopt;
  return closestRef(it->second, start, tolerance);
}

std::optional<std::int64_t> MatchIndex::closestRef(const std::vector<matchRef>& refs, Time start,
                                                   Tolerance tolerance) {
  // Starting one second beyond the tolerance lets a contact exactly at the
  // tolerance win, and only a strictly nearer one replace an earlier choice.
  Tolerance best = tolerance + std::chrono::seconds(1);
  std::optional<std::int64_t> chosen;
  for (const auto& ref : refs) {
    if (IsZero(ref.when)) continue;
    Tolerance distance = start > ref.when ? start - ref.when : ref.when - start;
    if (distance <= tolerance && distance < best) {
      best = distance;
      chosen = ref.id;
    }
  }
  return chosen;
}

// ---- Log-wide reads. --------------------------------------------------------


Status Repo::EachDedupeKey(const std::function<Status(const std::string&)>& visit) const {
  std::string s0, s1, s2, s3, key;
  return db_->Query("SELECT callsign, substr(qso_date, 1, 16), band, mode FROM qso", {},
                    [&](const db::Row& row) -> Status {
                      key = DedupeKey(detail::CellText(row.at(0), s0), detail::CellText(row.at(1), s1),
                                      detail::CellText(row.at(2), s2), detail::CellText(row.at(3), s3));
                      return visit(key);
                    });
}

Result<std::unordered_set<std::string>> Repo::ExistingDedupeKeys() const {
  std::unordered_set<std::string> out;
  out.reserve(RoomForKeys(*this));
  auto st = EachDedupeKey([&](const std::string& key) -> Status {
    out.insert(key);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<std::unordered_set<std::string>> Repo::DedupeKeysNear(std::string_view call, Time first, Time last) const {
  // Stored starts are texts in one fixed form, so the range of their first
  // 16 characters [first minute, minute after last) is a range of the texts
  // themselves, which the (callsign, qso_date) index answers.
  std::array<char, kTimestampSize> low, high;
  std::string from(TimestampChars(first, low).substr(0, 16));
  std::string until(TimestampChars(last + std::chrono::minutes(1), high).substr(0, 16));
  std::unordered_set<std::string> out;
  std::string s0, s1, s2, s3;
  auto st = db_->Query(
      "SELECT callsign, substr(qso_date, 1, 16), band, mode FROM qso WHERE callsign = ? AND qso_date >= ? AND "
      "qso_date < ?",
      {detail::ToUpperASCII(call), std::move(from), std::move(until)}, [&](const db::Row& row) -> Status {
        out.insert(DedupeKey(detail::CellText(row.at(0), s0), detail::CellText(row.at(1), s1),
                             detail::CellText(row.at(2), s2), detail::CellText(row.at(3), s3)));
        return {};
      });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<std::unordered_map<std::string, std::int64_t>> Repo::DedupeKeyIDs() const {
  std::unordered_map<std::string, std::int64_t> out;
  out.reserve(RoomForKeys(*this));
  std::string s1, s2, s3, s4;
  auto st = db_->Query("SELECT id, callsign, substr(qso_date, 1, 16), band, mode FROM qso", {},
                       [&](const db::Row& row) -> Status {
                         // Of contacts sharing a key, the one read last keeps it.
                         out.insert_or_assign(DedupeKey(detail::CellText(row.at(1), s1),
                                                        detail::CellText(row.at(2), s2),
                                                        detail::CellText(row.at(3), s3),
                                                        detail::CellText(row.at(4), s4)),
                                              row.Int(0));
                         return {};
                       });
  if (!st) return std::unexpected(st.error());
  return out;
}

Status Repo::BuildMatchIndex(std::string_view station_callsign, MatchIndex& index) const {
  index = MatchIndex{};
  std::string station = detail::NormaliseCallsign(station_callsign);
  std::string sql = "SELECT id, callsign, qso_date, band, mode FROM qso";
  db::Args values;
  if (!station.empty()) {
    // The station's own contacts plus every contact logged without a station.
    sql += " WHERE UPPER(TRIM(COALESCE(station_callsign,''))) IN ('', ?)";
    values.emplace_back(std::move(station));
  }
  std::string s1, s2, s3, s4;
  return db_->Query(sql, values, [&](const db::Row& row) -> Status {
    index.Add(detail::CellText(row.at(1), s1), detail::CellText(row.at(3), s3), detail::CellText(row.at(4), s4),
              parseQSODate(detail::CellText(row.at(2), s2)), row.Int(0));
    return {};
  });
}

// ---- Confirmation marks. ----------------------------------------------------

Status Repo::MarkLoTWConfirmed(std::int64_t id, std::string_view date) const {
  return RunMark(*db_, kMarkLoTW, {std::string(date), db::NowISO(), id}, "mark lotw confirmed", id);
}

Status Repo::MarkLoTWConfirmedBatch(std::span<const ConfirmationMark> marks) const {
  if (marks.empty()) return {};
  // One transaction for the lot: a commit per mark writes and locks the
  // file once for every contact.
  auto tx = db_->Begin();
  if (!tx) return FailWrap("begin tx", tx.error());
  const std::string now = db::NowISO();
  auto st = db_->Backend() == "mysql" ? MarkLoTWEach(**tx, marks, now) : MarkLoTWJoined(**tx, marks, now);
  if (!st) {
    (void)(*tx)->Rollback();
    return st;
  }
  if (auto committed = (*tx)->Commit(); !committed) return FailWrap("commit", committed.error());
  return {};
}

Status Repo::MarkEQSLConfirmed(std::int64_t id, std::string_view date) const {
  return RunMark(*db_, "UPDATE qso SET eqsl_rcvd = 'Y', eqsl_rcvd_date = ?, updated_at = ? WHERE id = ?",
                 {std::string(date), db::NowISO(), id}, "mark eqsl confirmed", id);
}

Status Repo::MarkQRZConfirmed(std::int64_t id, std::string_view date) const {
  return RunMark(*db_,
                 "UPDATE qso SET qrzcom_qso_download_status = 'Y', qrzcom_qso_download_date = ?, updated_at = ? "
                 "WHERE id = ?",
                 {std::string(date), db::NowISO(), id}, "mark qrz confirmed", id);
}

Status Repo::ClearQRZConfirmed(std::int64_t id) const {
  return RunMark(*db_,
                 "UPDATE qso SET qrzcom_qso_download_status = 'N', qrzcom_qso_download_date = NULL, updated_at = ? "
                 "WHERE id = ?",
                 {db::NowISO(), id}, "clear qrz confirmed", id);
}

Status Repo::QRZConfirmedIDs(std::unordered_set<std::int64_t>& out) const {
  return db_->Query("SELECT id FROM qso WHERE qrzcom_qso_download_status = 'Y'", {}, [&](const db::Row& row) -> Status {
    out.insert(row.Int(0));
    return {};
  });
}

}  // namespace karvex::qso
