// Live on-air status on a shared logbook: one row per operator in the
// logbook's MySQL database, written while the operator logged a contact in
// the last five minutes and removed afterwards, so the team sees who is on
// the air and where.
#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "logbook/qso/qso.h"
#include "cluster/team/service.h"

namespace karvex::team {

namespace {

using std::chrono::system_clock;

// The window is open at its end: a contact 299 s ago is on the air, one 300 s ago is not.
constexpr auto kOnAir = std::chrono::seconds(300);
constexpr auto kDebounce = std::chrono::milliseconds(1500);
constexpr std::int64_t kListedSecs = 180;
// The delayed publish looks at the clock this often while one is pending, so
// a clock a test moves by hand is followed too.
constexpr auto kTimerStep = std::chrono::milliseconds(50);

// One statement per column, so a column that already exists does not keep the others from being
// added.
constexpr const char* kAlters[] = {
    "ALTER TABLE live_status ADD COLUMN online TINYINT DEFAULT 0",
    "ALTER TABLE live_status ADD COLUMN version VARCHAR(32)",
    "ALTER TABLE live_status ADD COLUMN last_qso_at DATETIME NULL",
};

// Brings a logbook time to the system clock's own resolution so that it can be compared with
// teamNow() and stored in liveLastQSOAt_.
system_clock::time_point toSystem(qso::Time t) { return std::chrono::time_point_cast<system_clock::duration>(t); }

// The server's DATETIME form, UTC.
std::string sqlDatetime(system_clock::time_point t) {
  // Relies on the fixed width of the form: 2024-05-01T12:34:56Z has its T at index 10 and its Z at
  // the end, and becomes 2024-05-01 12:34:56.
  std::string s = qso::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));  // "…T…Z"
  s[10] = ' ';
  s.pop_back();
  return s;
}

}  // namespace

// The time is noted before the logbook check, so a contact on a local logbook counts for the age
// as well.
void Service::noteLiveQSO() {
  {
    std::lock_guard lock(liveActMu_);
    liveLastQSOAt_ = teamNow();
  }
  if (!ChatAvailable()) return;
  // The work captures this, so whoever runs it must finish it before the service is destroyed.
  if (deps_.spawn) deps_.spawn([this] { publishLiveStatus(); });
  else publishLiveStatus();
}

// Fills the last contact from the logbook. The query runs without the lock.
void Service::seedLiveLastQSO() {
  std::shared_ptr<qso::Repo> repo = logbook().repo;
  std::string op = liveStatusOperator().op;
  if (!repo || op.empty()) return;
  auto last = repo->LastQSOTime(op);
  if (!last) return;
  std::lock_guard lock(liveActMu_);
  // Checked again under the lock: a contact noted while the query ran is kept and not replaced by
  // the stored one.
  if (!liveLastQSOAt_) liveLastQSOAt_ = toSystem(*last);
}

// Gives the later of the contact noted here and the operator's last one in the logbook. A failed
// lookup leaves the noted time standing.
std::optional<system_clock::time_point> Service::liveLastQSOTime() {
  std::optional<system_clock::time_point> noted;
  {
    std::lock_guard lock(liveActMu_);
    noted = liveLastQSOAt_;
  }
  // On a shared logbook the operator's contacts logged at another station
  // count too.
  std::shared_ptr<qso::Repo> repo = logbook().repo;
  std::string op = liveStatusOperator().op;
  if (repo && !op.empty()) {
    if (auto last = repo->LastQSOTime(op); last && (!noted || toSystem(*last) > *noted)) return toSystem(*last);
  }
  return noted;
}

std::int64_t Service::LiveLastQSOAgeSec() {
  auto last = liveLastQSOTime();
  if (!last) return -1;
  // The cast drops the fraction, so 12.9 s counts as 12.
  return std::chrono::duration_cast<std::chrono::seconds>(teamNow() - *last).count();
}

void Service::ReportLiveActivity(std::int64_t freqHz, const std::string& band, const std::string& mode) {
  // Normalised before the comparison, so "40m" and " ft8 " after "40M" and "FT8" are no change and
  // do not delay a pending publish.
  std::string b = ToUpperASCII(TrimSpace(band));
  std::string m = ToUpperASCII(TrimSpace(mode));
  {
    std::lock_guard lock(liveActMu_);
    bool changed = freqHz != live_.freqHz || b != live_.band || m != live_.mode;
    live_.freqHz = freqHz;
    live_.band = std::move(b);
    live_.mode = std::move(m);
    if (!changed) return;
    // Each change moves the deadline. Reports at 0 s and 1 s set it to 1.5 s and then 2.5 s, so
    // one publish carries the last values.
    livePublishDue_ = teamNow() + kDebounce;
    // Started under the lock, so two first reports cannot both start a thread; the new thread
    // waits at its own lock until this block ends.
    if (!liveTimer_.joinable()) liveTimer_ = std::jthread([this](std::stop_token stop) { liveTimerLoop(stop); });
  }
  liveTimerCv_.notify_all();
}

Report Service::LastReport() {
  std::lock_guard lock(liveActMu_);
  return live_;
}

// Sleeps while nothing is due, looks at the clock in short steps while a publish is pending, then
// publishes without the lock. Both waits take the stop token, so Stop ends them early.
void Service::liveTimerLoop(std::stop_token stop) {
  std::unique_lock lock(liveActMu_);
  while (!stop.stop_requested()) {
    if (!livePublishDue_) {
      liveTimerCv_.wait(lock, stop, [&] { return livePublishDue_.has_value(); });
      continue;
    }
    if (teamNow() < *livePublishDue_) {
      // The predicate stays false, so a notification does not end the step; it lasts its 50 ms
      // unless a stop is requested.
      liveTimerCv_.wait_for(lock, stop, kTimerStep, [] { return false; });
      continue;
    }
    // Cleared before the publish, so a report arriving meanwhile sets a new deadline that the next
    // turn sees.
    livePublishDue_.reset();
    // publishLiveStatus takes liveActMu_ itself and talks to the database; keeping the lock here
    // would deadlock.
    lock.unlock();
    publishLiveStatus();
    lock.lock();
  }
}

// A failed CREATE is the only error returned. A failed ALTER is at most logged, and the remaining
// columns are still tried.
Status Service::ensureLiveStatusTableDDL(db::DB& handle) {
  auto created = handle.Exec(
      "CREATE TABLE IF NOT EXISTS live_status (operator VARCHAR(32) PRIMARY KEY, station VARCHAR(32), freq_hz "
      "BIGINT, band VARCHAR(16), mode VARCHAR(16), online TINYINT DEFAULT 0, version VARCHAR(32), last_qso_at "
      "DATETIME NULL, updated_at DATETIME)");
  if (!created) return std::unexpected(created.error());
  // Tables made before these columns existed get them; on a current table
  // each fails as a duplicate, which is the expected answer.
  for (const char* alter : kAlters) {
    auto done = handle.Exec(alter);
    if (!done && ToLowerASCII(done.error().text).find("duplicate column") == std::string::npos) {
      log(fmt::format("livestatus: \"{}\": {}", alter, done.error().text));
    }
  }
  return {};
}

// Runs the table statements once per database handle. The lock is not held during them, so two
// threads may both run them, which the statements tolerate.
Status Service::ensureLiveStatusTable() {
  std::shared_ptr<db::DB> handle = logbook().handle;
  if (!handle) return Fail("db not initialized");
  {
    std::lock_guard lock(liveTableMu_);
    if (liveTableFor_.lock() == handle) return {};
  }
  if (auto ok = ensureLiveStatusTableDDL(*handle); !ok) return ok;
  std::lock_guard lock(liveTableMu_);
  // Remembered after success only, so a failure is tried again at the next call.
  liveTableFor_ = handle;
  return {};
}

// Writes or removes this operator's row according to the age of the last contact, then tells the
// page. It runs on the timer thread, on spawned work or on the caller's thread.
void Service::publishLiveStatus() {
  std::shared_ptr<db::DB> handle = logbook().handle;
  if (!ChatAvailable() || !handle) return;
  Identity id = liveStatusOperator();
  if (id.op.empty()) {
    log("livestatus: nothing published — no operator/callsign set (Settings → Station)");
    return;
  }
  std::int64_t freq = 0;
  std::string band, mode;
  if (deps_.rig) {
    cat::RigState rig = deps_.rig();
    if (rig.Connected) {
      freq = rig.FreqHz;
      band = rig.Band;
      mode = rig.Mode;
    }
  }
  {
    std::lock_guard lock(liveActMu_);
    // Each gap is filled on its own: a connected radio that gives a frequency but no mode keeps
    // its frequency and takes the mode from the page.
    if (freq == 0) freq = live_.freqHz;
    if (band.empty()) band = live_.band;
    if (mode.empty()) mode = live_.mode;
  }
  // Called after the block above because it takes the same lock and queries the logbook.
  auto last = liveLastQSOTime();
  const bool onAir = last && teamNow() - *last < kOnAir;

  if (auto ok = ensureLiveStatusTable(); !ok) {
    log(fmt::format("livestatus: CREATE TABLE failed: {}", ok.error().text));
    return;
  }
  if (onAir) {
    // The primary key on operator makes this one row per operator, refreshed in place; updated_at
    // comes from the server, as the age in GetLiveStations does.
    auto written = handle->Exec(
        "INSERT INTO live_status (operator, station, freq_hz, band, mode, online, version, last_qso_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, UTC_TIMESTAMP()) ON DUPLICATE KEY UPDATE "
        "station=VALUES(station), freq_hz=VALUES(freq_hz), band=VALUES(band), mode=VALUES(mode), "
        "online=VALUES(online), version=VALUES(version), last_qso_at=VALUES(last_qso_at), "
        "updated_at=UTC_TIMESTAMP()",
        {id.op, id.station, freq, band, mode, std::int64_t{1}, deps_.version, sqlDatetime(*last)});
    if (!written) {
      log(fmt::format("livestatus: INSERT failed: {}", written.error().text));
      return;
    }
    log(fmt::format("livestatus: published op={} station={} {}Hz {} {} ON AIR", id.op, id.station, freq, band, mode));
  } else {
    // Also runs when there is no row to remove; the event below follows in either case.
    auto removed = handle->Exec("DELETE FROM live_status WHERE operator=?", {id.op});
    if (!removed) log(fmt::format("livestatus: offline DELETE failed: {}", removed.error().text));
  }
  emit("livestatus:updated");
}

// Failures give the page an empty list, not an error, and a failed query is logged.
std::vector<LiveStation> Service::GetLiveStations() {
  std::vector<LiveStation> out;
  std::shared_ptr<db::DB> handle = logbook().handle;
  if (!ChatAvailable() || !handle || !ensureLiveStatusTable()) return out;
  auto st = handle->Query(
      "SELECT operator, COALESCE(station,''), COALESCE(freq_hz,0), COALESCE(band,''), COALESCE(mode,''), "
      "COALESCE(online,0), COALESCE(version,''), TIMESTAMPDIFF(SECOND, updated_at, UTC_TIMESTAMP()) FROM "
      "live_status ORDER BY online DESC, operator",
      {}, [&](const db::Row& row) -> Status {
        if (row.size() < 8) return {};
        // A row without updated_at has no age; it stays listed and is shown with age 0.
        auto age = row.OptInt(7);
        // A station that stopped without removing its row drops out of the
        // list three minutes after its last write.
        if (age && *age > kListedSecs) return {};
        out.push_back(LiveStation{row.Text(0), row.Text(1), row.Int(2), row.Text(3), row.Text(4), row.Int(5) == 1,
                                  row.Text(6), age.value_or(0)});
        return {};
      });
  if (!st) {
    log(fmt::format("livestatus: list failed: {}", st.error().text));
    return {};
  }
  return out;
}

}  // namespace karvex::team
