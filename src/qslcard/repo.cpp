/*
 * Reads and writes card templates as rows of qsl_templates and converts their times to and from
 * text. The reads that return records share one column list and one row decoder, which must agree
 * on the order. Save stamps rows from the injected clock through FormatStoredTime, and scanRecord
 * reads the stamps back through ParseStoredTime. Changing a default touches several rows and
 * therefore runs in a transaction. Database failures are handed back as error values, in Save with
 * a prefix naming the step.
 */
#include "qslcard/repo.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::qslcard {
namespace {

// scanRecord reads these by position, from 0 for id to 6 for updated_at, so a change of order here
// must be made there too.
constexpr std::string_view kColumns = "id, name, profile_id, json, is_default, created_at, updated_at";
// The leading space matters, because this is appended directly to a table name or a condition.
constexpr std::string_view kOrder = " ORDER BY is_default DESC, id DESC";

// Takes exactly the given number of digits, with no sign or blank: with two digits "05-" gives 5,
// while "5-" fails. pos and out change only on success. Callers ask for at most four digits, so
// the int cannot overflow.
bool readInt(std::string_view s, std::size_t& pos, std::size_t digits, int& out) {
  if (pos + digits > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = s[pos + i];
    if (!IsDigitASCII(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += digits;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Rounding down to the day keeps the time of day non-negative before 1970 too: one millisecond
// before the epoch gives 1969-12-31T23:59:59.999Z.
std::string FormatStoredTime(TimePoint t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss<std::chrono::milliseconds> tod(t - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), tod.subseconds().count());
}

// Walks one position through the text and gives up at the first piece that does not fit. The
// digits are read first; their ranges are checked only once the whole text has been consumed.
std::optional<TimePoint> ParseStoredTime(std::string_view s) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readInt(s, pos, 4, year) || !expect(s, pos, '-') || !readInt(s, pos, 2, month) || !expect(s, pos, '-') ||
      !readInt(s, pos, 2, day) || pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) {
    return std::nullopt;
  }
  ++pos;
  if (!readInt(s, pos, 2, hour) || !expect(s, pos, ':') || !readInt(s, pos, 2, minute) || !expect(s, pos, ':') ||
      !readInt(s, pos, 2, second)) {
    return std::nullopt;
  }
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The first digit counts tenths of a second, so ".25" adds 200,000,000 and 50,000,000 ns.
    // After nine digits scale is 0: further digits are accepted but add nothing, and ns cannot
    // overflow.
    std::int64_t ns = 0, scale = 100'000'000;
    while (pos < s.size() && IsDigitASCII(s[pos])) {
      ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    frac = std::chrono::nanoseconds(ns);
  }
  int offsetMinutes = 0;
  // A zone is required; text that ends after the seconds or the fraction is refused.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!readInt(s, pos, 2, oh) || !expect(s, pos, ':') || !readInt(s, pos, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted further down to reach UTC: 16:02 with +02:00 gives 120 minutes and
    // so 14:02.
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  // Rejects trailing text and a leap second written as 60. Lower limits need no check, as readInt
  // cannot give a negative number.
  if (pos != s.size() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // This must come before the conversion to sys_days, which would turn 30 February 2026 into 2
  // March.
  if (!ymd.ok()) return std::nullopt;
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) + frac - std::chrono::minutes(offsetMinutes);
  // Digits finer than a millisecond are cut, not rounded: .123456789 becomes .123.
  return std::chrono::floor<std::chrono::milliseconds>(t);
}

// An unreadable time leaves only that member absent; the rest of the record is still filled.
Record scanRecord(const db::Row& row) {
  Record r;
  r.ID = row.Int(0);
  r.Name = row.Text(1);
  r.ProfileID = row.OptInt(2);
  r.JSON = row.Text(3);
  r.IsDefault = row.Int(4) == 1;
  r.CreatedAt = ParseStoredTime(row.Text(5));
  r.UpdatedAt = ParseStoredTime(row.Text(6));
  return r;
}

Repo::Repo(std::shared_ptr<db::DB> db, Clock now) : db_(std::move(db)), now_(std::move(now)) {}

// Rounded down to the precision the stored text can hold. An empty clock function means the system
// clock.
TimePoint Repo::now() const {
  return std::chrono::floor<std::chrono::milliseconds>(now_ ? now_() : std::chrono::system_clock::now());
}

Result<std::vector<Record>> Repo::query(std::string_view sql, const db::Args& args) const {
  std::vector<Record> out;
  auto s = db_->Query(sql, args, [&](const db::Row& row) -> Status {
    out.push_back(scanRecord(row));
    return {};
  });
  // Rows collected before a failure are dropped, so a caller never gets a partial list.
  if (!s) return std::unexpected(s.error());
  return out;
}

Result<std::vector<Record>> Repo::List() const {
  return query(fmt::format("SELECT {} FROM qsl_templates{}", kColumns, kOrder), {});
}

// Shared rows need their own IS NULL test, since an SQL comparison with = does not match NULL. A
// profile id that owns nothing still gets the shared rows.
Result<std::vector<Record>> Repo::ListFor(std::int64_t profileID) const {
  return query(
      fmt::format("SELECT {} FROM qsl_templates WHERE profile_id = ? OR profile_id IS NULL{}", kColumns, kOrder),
      {profileID});
}

Result<Record> Repo::Get(std::int64_t id) const {
  auto row = db_->QueryRow(fmt::format("SELECT {} FROM qsl_templates WHERE id = ?", kColumns), {id});
  if (!row) return std::unexpected(row.error());
  return scanRecord(*row);
}

// The ID decides between insert and update. An update leaves is_default and created_at as stored,
// so changing IsDefault on a stored record has no effect here; SetDefault moves the flag.
Status Repo::Save(Record& r) const {
  if (r.Name.empty()) return Fail("template name required");
  if (r.JSON.empty()) return Fail("template json required");
  const std::string stamp = FormatStoredTime(now());
  if (r.ID != 0) {
    auto res = db_->Exec("UPDATE qsl_templates SET name = ?, profile_id = ?, json = ?, updated_at = ? WHERE id = ?",
                         {r.Name, db::Opt(r.ProfileID), r.JSON, stamp, r.ID});
    if (!res) return FailWrap("update template", res.error());
    // An UPDATE that matches no row still succeeds in SQL, so the row count is what reveals an
    // unknown id.
    if (res->rows_affected == 0) {
      return std::unexpected(Error{fmt::format("update template: no template with id {}", r.ID), ErrorKind::NotFound});
    }
    return {};
  }
  auto res = db_->Exec(
      "INSERT INTO qsl_templates (name, profile_id, json, is_default, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
      {r.Name, db::Opt(r.ProfileID), r.JSON, std::int64_t{r.IsDefault ? 1 : 0}, stamp, stamp});
  if (!res) return FailWrap("insert template", res.error());
  // An ID of 0 means not yet stored; accepting it would make the next Save insert a second row.
  if (res->last_insert_id == 0) return Fail("insert template id: the database gave no id");
  r.ID = res->last_insert_id;
  return {};
}

Status Repo::Delete(std::int64_t id) const {
  auto res = db_->Exec("DELETE FROM qsl_templates WHERE id = ?", {id});
  if (!res) return std::unexpected(res.error());
  return {};
}

Status Repo::SetDefault(std::int64_t id) const {
  return db_->InTx([id](db::Tx& tx) -> Status {
    // Reading the owner first also makes an unknown id fail before any flag is cleared.
    auto row = tx.QueryRow("SELECT profile_id FROM qsl_templates WHERE id = ?", {id});
    if (!row) return std::unexpected(row.error());
    Result<db::ExecResult> cleared =
        row->IsNull(0) ? tx.Exec("UPDATE qsl_templates SET is_default = 0 WHERE profile_id IS NULL")
                       : tx.Exec("UPDATE qsl_templates SET is_default = 0 WHERE profile_id = ?", {row->Int(0)});
    if (!cleared) return std::unexpected(cleared.error());
    // Must follow the clearing, which covers the chosen row as well.
    auto set = tx.Exec("UPDATE qsl_templates SET is_default = 1 WHERE id = ?", {id});
    if (!set) return std::unexpected(set.error());
    return {};
  });
}

// The CASE ranks the rows from 0 to 3 and the highest id wins within a rank. With the profile's
// plain row 5 (rank 2) and a shared default 7 (rank 1), row 7 is picked. The WHERE clause lets
// through only this profile's rows and shared ones, so a non-null owner here means this profile.
Result<Record> Repo::DefaultFor(std::int64_t profileID) const {
  auto row = db_->QueryRow(fmt::format("SELECT {} FROM qsl_templates WHERE profile_id = ? OR profile_id IS NULL "
                                       "ORDER BY CASE WHEN profile_id IS NOT NULL AND is_default = 1 THEN 0 "
                                       "WHEN profile_id IS NULL AND is_default = 1 THEN 1 "
                                       "WHEN profile_id IS NOT NULL THEN 2 ELSE 3 END, id DESC LIMIT 1",
                                       kColumns),
                           {profileID});
  if (!row) return std::unexpected(row.error());
  return scanRecord(*row);
}

}  // namespace karvex::qslcard
