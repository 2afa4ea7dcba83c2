/*
 * Keeps a SQLite table that maps callsigns to state, county and locator, and answers lookups from
 * it. Open applies the schema and hands the connection to a Store. Rebuild streams licence lines
 * out of a ZIP archive, joins them to crosswalk rows by ZIP code, fills a shadow table and swaps
 * it in together with a new time stamp. The queries and Rebuild hold mu_ shared while Close takes
 * it exclusively, so the connection is not closed under them. UpdatedAt reads back with
 * ParseRFC3339 what Rebuild wrote with RFC3339Local.
 */
#include "refdata/uls/store.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "refdata/uls/zipentry.h"

namespace karvex::uls {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS uls_callsign ("
    " callsign TEXT PRIMARY KEY,"
    " state TEXT NOT NULL DEFAULT '',"
    " county TEXT NOT NULL DEFAULT '',"
    " grid TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS uls_meta ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL DEFAULT '');";

// A rebuild fills a table of its own beside the one in use and swaps it in
// when complete, all in one transaction: readers on their own connections
// keep answering from the table in use (the file is in WAL mode) until the
// commit shows them the new one whole.
constexpr const char* kShadowSchema =
    "DROP TABLE IF EXISTS uls_callsign_next;"
    "CREATE TABLE uls_callsign_next ("
    " callsign TEXT PRIMARY KEY,"
    " state TEXT NOT NULL DEFAULT '',"
    " county TEXT NOT NULL DEFAULT '',"
    " grid TEXT NOT NULL DEFAULT '');";
constexpr const char* kSwapIn =
    "DROP TABLE uls_callsign;"
    "ALTER TABLE uls_callsign_next RENAME TO uls_callsign;";

// The FCC's EN.dat: "|"-separated licensee records.
constexpr std::size_t kENMaxLine = 1 << 20;
// The uncompressed licence file is a few hundred megabytes; far more than
// that is a damaged or hostile archive, not a bigger country.
constexpr std::uint64_t kENMaxBytes = 8ull << 30;
// Rebuild reads fields 4, 17 and 18, so a record must have at least 19 fields for the last index
// to exist.
constexpr int kENFields = 19;
constexpr std::int64_t kProgressEvery = 50'000;
constexpr std::int64_t kRowsPerPercent = 8'000;

// splitFields cuts a line at `sep` into `out` (views into the line).
void splitFields(std::string_view line, char sep, std::vector<std::string_view>& out) {
  // Empty fields are kept so that positions stay fixed: "a||b" gives three views, the middle one
  // empty. The views die with the line's buffer, in Rebuild at the next call of Next.
  out.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t at = line.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(line.substr(start));
      return;
    }
    out.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::string Location::CNTY() const {
  if (State.empty() || County.empty()) return {};
  return State + "," + County;
}

// nlohmann finds this function by argument-dependent lookup, so it has to stay in the namespace of
// Location.
void to_json(nlohmann::json& j, const Location& l) {
  j = nlohmann::json{{"state", l.State}, {"county", l.County}, {"grid", l.Grid}};
}

// Each pair of characters divides the remainder of the pair before. For 42.364, -71.104 the
// shifted values are x = 108.896 and y = 132.364: fields 5 and 13 give "FN", squares 4 and 2 give
// "42", subsquares 10 and 8 give "ki".
std::string grid6(double lat, double lon) {
  if (lat == 0 && lon == 0) return {};
  double x = lon + 180;
  double y = lat + 90;
  // The upper bounds are exclusive: longitude 180 would give field 18, the letter S, one past the
  // last valid R. Written as a negation, the test also turns away NaN, for which every comparison
  // is false.
  if (!(x >= 0 && x < 360 && y >= 0 && y < 180)) return {};
  std::string g(6, ' ');
  g[0] = static_cast<char>('A' + static_cast<int>(x / 20));
  g[1] = static_cast<char>('A' + static_cast<int>(y / 10));
  g[2] = static_cast<char>('0' + static_cast<int>(std::fmod(x, 20) / 2));
  g[3] = static_cast<char>('0' + static_cast<int>(std::fmod(y, 10)));
  g[4] = static_cast<char>('a' + static_cast<int>(std::fmod(x, 2) * 12));
  g[5] = static_cast<char>('a' + static_cast<int>(std::fmod(y, 1) * 24));
  return g;
}

std::string RFC3339Local(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(stamp) + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first so that division and remainder work on a positive number: -16200
  // seconds becomes "-", then 4 hours and 1800 / 60 = 30 minutes, "-04:30".
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", stamp, sign, off / 3600, off % 3600 / 60);
}

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text) {
  std::string s(text);
  int y, mo, d, h, mi, sec, used = 0;
  // %n stores how many characters were consumed. Asking for 19 refuses shortened fields, such as a
  // one-digit month, and guarantees that substr(19) below stays within the string.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6 || used != 19) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(s).substr(19);
  double frac = 0;
  if (!rest.empty() && rest[0] == '.') {
    std::size_t i = 1;
    while (i < rest.size() && IsDigitASCII(rest[i])) ++i;
    // A point must be followed by at least one digit.
    if (i == 1) return std::nullopt;
    frac = std::stod("0" + std::string(rest.substr(0, i)));
    rest.remove_prefix(i);
  }
  long offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && IsDigitASCII(rest[1]) &&
             IsDigitASCII(rest[2]) && IsDigitASCII(rest[4]) && IsDigitASCII(rest[5])) {
    // The offset is subtracted further down to reach UTC: 07:06:07+02:00 has offset 7200 and
    // becomes 05:06:07.
    offset = ((rest[1] - '0') * 10 + (rest[2] - '0')) * 3600 + ((rest[4] - '0') * 10 + (rest[5] - '0')) * 60;
    if (rest[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses days the month does not have, such as 30 February. Second 60 is let through for
  // leap seconds and rolls into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - seconds(offset);
  return time_point_cast<system_clock::duration>(t) +
         duration_cast<system_clock::duration>(duration<double>(frac));
}

Store::Store(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}
Store::~Store() { Close(); }

void Store::Close() {
  // The exclusive lock waits for running queries and rebuilds. db_ is not cleared, so an explicit
  // Close followed by the destructor closes the same handle twice, which db::DB has to tolerate.
  std::unique_lock lock(mu_);
  if (db_) db_->Close();
}

std::int64_t Store::Count() const {
  std::shared_lock lock(mu_);
  auto row = db_->QueryRow("SELECT COUNT(*) FROM uls_callsign");
  return row ? row->Int(0) : 0;
}

std::optional<Stamp> Store::UpdatedAt() const {
  std::shared_lock lock(mu_);
  auto row = db_->QueryRow("SELECT value FROM uls_meta WHERE key='updated_at'");
  if (!row) return std::nullopt;
  std::string text = row->Text(0);
  auto at = ParseRFC3339(text);
  if (!at) return std::nullopt;
  return Stamp{*at, std::move(text)};
}

std::optional<Location> Store::Resolve(std::string_view callsign) const {
  // Same normalisation as in Rebuild; if the two differed, the comparison with the stored key
  // would miss.
  std::string call = ToUpperASCII(TrimSpace(callsign));
  if (call.empty()) return std::nullopt;
  std::shared_lock lock(mu_);
  auto row = db_->QueryRow("SELECT state, county, grid FROM uls_callsign WHERE callsign=?", {call});
  if (!row) return std::nullopt;
  Location loc{row->Text(0), row->Text(1), row->Text(2)};
  // Rebuild stores rows whose ZIP code has no county. Count includes them, but here they are
  // treated as not found.
  if (loc.County.empty()) return std::nullopt;
  return loc;
}

Status Store::Rebuild(std::stop_token stop, const std::filesystem::path& fccZip, const Crosswalk& zips,
                      const Progress& progress, std::function<std::chrono::system_clock::time_point()> now) {
  // The archive and its entry are opened before the transaction begins, so an unusable download
  // ends the rebuild with the database untouched.
  auto archive = ZipArchive::Open(fccZip);
  if (!archive) return FailWrap("open FCC zip", archive.error());
  auto index = archive->Find("EN.dat");
  if (!index) return Fail("EN.dat not found in FCC zip");
  auto lines = archive->Lines(*index, kENMaxLine, kENMaxBytes);
  if (!lines) return FailWrap("open EN.dat", lines.error());

  // Shared: resolutions go on while the new table is built, and Close waits
  // for the rebuild.
  std::shared_lock lock(mu_);
  auto tx = db_->Begin();
  if (!tx) return std::unexpected(tx.error());
  // A Tx that is destroyed unfinished rolls back: every early return below
  // keeps the previous table, and the shadow table is gone with it.
  if (auto s = (*tx)->Connection().ExecScript(kShadowSchema); !s) return std::unexpected(s.error());
  // REPLACE lets a later record of the same callsign win, so the order of lines in EN.dat matters.
  auto insert = (*tx)->Prepare("INSERT OR REPLACE INTO uls_callsign_next(callsign,state,county,grid) VALUES(?,?,?,?)");
  if (!insert) return std::unexpected(insert.error());

  std::vector<std::string_view> fields;
  fields.reserve(32);
  std::vector<db::Value> args(4);
  std::string zip;
  std::int64_t rows = 0;
  std::string_view line;
  while (lines->Next(line)) {
    if (stop.stop_requested()) return Fail("context canceled");
    splitFields(line, '|', fields);
    if (fields.size() < kENFields) continue;
    std::string call = ToUpperASCII(TrimSpace(fields[4]));
    if (call.empty()) continue;
    // ZIP+4 codes are cut to the crosswalk's key, "02139-4307" to "02139"; shorter codes are
    // looked up as they stand.
    zip.assign(TrimSpace(fields[18]));
    if (zip.size() > 5) zip.resize(5);
    auto z = zips.find(zip);
    if (z == zips.end()) continue;
    std::string state = ToUpperASCII(TrimSpace(fields[17]));
    // The licence's own state wins; the ZIP code's state only fills a gap.
    if (state.empty()) state = z->second.state;
    args[0] = std::move(call);
    args[1] = std::move(state);
    args[2] = z->second.county;
    args[3] = grid6(z->second.lat, z->second.lon);
    if (auto r = (*insert)->Run(args, nullptr); !r) return std::unexpected(r.error());
    ++rows;
    // Runs with mu_ held shared, so the callback must not call Close, which would wait for this
    // very rebuild. The cap of 99 leaves 100 to the final report.
    if (rows % kProgressEvery == 0 && progress) {
      progress("Building county database", static_cast<int>(std::min<std::int64_t>(99, rows / kRowsPerPercent)));
    }
  }
  // Next returns false for a failure as well as for the end, so without this check a partly read
  // file would replace the good table.
  if (lines->Err()) return FailWrap("read EN.dat", *lines->Err());
  // Catches a stop that arrived after the last line was read; from here on the rebuild runs
  // through to the commit.
  if (stop.stop_requested()) return Fail("context canceled");
  // Releases the prepared insert before the table it refers to is renamed.
  insert->reset();
  if (auto s = (*tx)->Connection().ExecScript(kSwapIn); !s) return std::unexpected(s.error());
  // Written in the same transaction as the swap, so the table and its time change together or not
  // at all.
  if (auto r = (*tx)->Exec("INSERT OR REPLACE INTO uls_meta(key,value) VALUES('updated_at',?)", {RFC3339Local(now())});
      !r) {
    return std::unexpected(r.error());
  }
  if (auto st = (*tx)->Commit(); !st) return st;
  // Unlocked before the last report, so that callback, unlike the earlier ones, runs without the
  // lock.
  lock.unlock();
  if (progress) progress("Done", 100);
  return {};
}

Result<std::shared_ptr<Store>> Open(const std::filesystem::path& path) {
  auto handle = db::OpenSQLite(path.string());
  if (!handle) return std::unexpected(handle.error());
  // The schema uses IF NOT EXISTS, so opening an existing file keeps its rows.
  if (auto st = (*handle)->ExecScript(kSchema); !st) {
    (*handle)->Close();
    return std::unexpected(st.error());
  }
  return std::make_shared<Store>(std::move(*handle));
}

}  // namespace karvex::uls
