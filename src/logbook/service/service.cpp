#include "logbook/service/service.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "core/applog/applog.h"
#include "core/db/migrate.h"
#include "core/outbox/offlineq.h"
#include "interchange/adif/writer.h"
#include "logbook/qso/field_name.h"
#include "logbook/qso/one_line.h"
#include "rig/cat/bands.h"

namespace karvex::logbook {

namespace {

std::unexpected<Error> dbMissing() { return Fail("db not initialized"); }

// An insert slower than this is worth a line in the log.
constexpr auto kSlowInsert = std::chrono::seconds(2);

template <class T>
void fillEmpty(std::string& field, const T& value) {
  if (field.empty()) field = value;
}

template <class T, class U>
void fillEmpty(std::optional<T>& field, const std::optional<U>& value) {
  if (!field && value) field = static_cast<T>(*value);
}

// A switch closes the logbook it leaves only after the new store is in
// place; an insert that found its logbook closed tries the one now in use.
// Each further try needs yet another switch in between, and a switch of a
// local file can take less time than a slow insert, so the bound is there
// only against switches that never stop: a contact must not be refused
// because the operator flipped profiles a few times while it was stored.
constexpr int kSwitchRetries = 50;

// The dialog's names that differ from their columns; every other
// bulk-editable column is sent under its own name.
struct FieldColumn {
  std::string_view field;
  std::string_view column;
};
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

bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// PageAnswer writes the contacts of one page of the log straight into the
// JSON text of the answer as the rows are read: no list of records and no
// JSON tree beside the text, which for "All" on a large log would hold the
// whole log three times over.
Result<bridge::Encoded> PageAnswer(std::int64_t limit, const std::function<Status(const qso::Visitor&)>& walk) {
  // Room for a full page up front, so that the text is never copied as it
  // grows: only what is written becomes resident, and the rest of the room
  // costs address space only. The frame's head goes in front of it later.
  constexpr std::size_t kRowBytes = 1024;  // a contact's JSON form is mostly below
  std::string out;
  out.reserve(static_cast<std::size_t>(qso::PageSize(limit)) * kRowBytes + 64);
  out += '[';
  auto st = walk([&](const qso::QSO& q) -> Status {
    if (out.size() > 1) out += ',';
    qso::AppendJSON(out, q);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  out += ']';
  return bridge::Encoded{std::move(out)};
}

template <class J>
void QSORateJSON(J& j, const QSORate& r) {
  j = J{{"last10", r.last10},
                     {"last60", r.last60},
                     {"team_last10", r.team_last10},
                     {"team_last60", r.team_last60}};
}
// bandHoldsFrequency is asked of what the operator saves by hand (the entry
// strip and the editor); imports, the UDP road and the outbox keep what
// their source says.
Status bandHoldsFrequency(const qso::QSO& q) { return cat::CheckBandHoldsFrequency(q.band, q.freq_hz.value_or(0)); }

}  // namespace

void to_json(nlohmann::json& j, const QSORate& r) { QSORateJSON(j, r); }
void to_json(nlohmann::ordered_json& j, const QSORate& r) { QSORateJSON(j, r); }

// ---- Helpers. ---------------------------------------------------------------------

void from_json(const nlohmann::json& j, QSLBulkUpdate& u) {
  u = QSLBulkUpdate{};
  auto read = [&](const char* key, std::string& out) {
    auto it = j.find(key);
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

qso::Time parseStatsBound(std::string_view text, bool end) {
  using namespace std::chrono;
  text = TrimSpace(text);
  if (text.empty()) return qso::kZeroTime;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && Digits(text.substr(0, 4)) &&
      Digits(text.substr(5, 2)) && Digits(text.substr(8, 2))) {
    auto num = [&](std::size_t at, std::size_t n) {
      int v = 0;
      std::from_chars(text.data() + at, text.data() + at + n, v);
      return v;
    };
    year_month_day date{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))},
                        day{static_cast<unsigned>(num(8, 2))}};
    if (!date.ok()) return qso::kZeroTime;
    qso::Time start{sys_days{date}};
    // The whole day: a contact stamped within its last second (23:59:59.4)
    // still belongs to it.
    return end ? start + days{1} - qso::Time::duration{1} : start;
  }
  return qso::ParseRFC3339(text).value_or(qso::kZeroTime);
}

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
  std::replace(mhz_text.begin(), mhz_text.end(), ',', '.');
  if (mhz_text.empty()) return Fail("enter a frequency in MHz (e.g. 7.155)");
  auto invalid = [&] { return Failf("invalid frequency {} — enter MHz, e.g. 7.155", Quote(text)); };

  std::string_view digits = mhz_text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double mhz = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mhz, std::chars_format::general);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(mhz) || mhz <= 0) return invalid();

  const double hz = std::round(mhz * 1'000'000.0);  // halves away from zero
  BulkFrequency f;
  if (hz < static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    f.hz = static_cast<std::int64_t>(hz);
    f.band = cat::BandFromHz(f.hz);
  }
  if (f.band.empty()) return Failf("{:.4f} MHz is not in a ham band", mhz);
  return f;
}

// ---- The service. ------------------------------------------------------------------

Service::Service(Deps deps) : deps_(std::move(deps)), hooks_(deps_.hooks ? *deps_.hooks : noHooks_) {
  if (!deps_.steadyNow) deps_.steadyNow = [] { return std::chrono::steady_clock::now(); };
}

std::shared_ptr<qso::Repo> Service::current() const { return inUse().repo; }

InUse Service::inUse() const { return deps_.logbookInUse ? deps_.logbookInUse() : InUse{}; }

void Service::emit(const std::string& name, const nlohmann::json& payload) {
  if (deps_.emit) deps_.emit(name, payload);
}

void Service::spawn(std::function<void()> work) {
  if (deps_.spawn) deps_.spawn(std::move(work));
}

// The steps of the follow-up run one after the other, each whatever
// became of the ones before.
void Service::followUp(const qso::QSO& q, const std::shared_ptr<qso::Repo>& storedIn) {
  auto step = [&](std::string_view name, auto&& fn) {
    try {
      fn();
    } catch (...) {
      applog::Printf("PANIC in AddQSO follow-up ({}) for qso {}: {}", name, q.id,
                     FailureText(std::current_exception()));
    }
  };
  step("award refs", [&] { hooks_.awards->queueAwardRefs(q); });
  step("uploads", [&] { hooks_.uploads->OnQSOLogged(q.id, storedIn); });
  step("qsl card", [&] { hooks_.qslCards->maybeAutoSendEQSL(q); });
  step("udp", [&] {
    if (hooks_.udp->present()) hooks_.udp->EmitLoggedADIF(adif::SingleRecordADIF(q));
  });
  step("event", [&] { emit("qso:logged", q.id); });
  step("outbox", [&] {
    if (!hooks_.outbox->offlineMode()) return;
    auto waiting = hooks_.outbox->Pending();
    if (waiting && *waiting > 0) hooks_.outbox->replayOfflineQueue();
  });
}

// ---- Completing a contact. -------------------------------------------------------

void Service::applyStationDefaults(qso::QSO& q, bool withStationCall) {
  auto profiles = deps_.profiles ? deps_.profiles() : nullptr;
  if (!profiles) return;
  auto active = profiles->Active();
  if (!active) return;
  // A profile saved before its station fields were normalised on save still
  // holds them as typed; the contact gets them in their one form either way.
  profile::NormalizeStation(*active);
  const profile::Profile& p = *active;

  if (withStationCall) fillEmpty(q.station_callsign, p.callsign);
  fillEmpty(q.operator_, p.operator_call);
  if (!Trimmed(p.owner_callsign).empty()) {
    // An OWNER_CALLSIGN the page sent empty is as good as absent.
    if (!q.extras) q.extras.emplace();
    fillEmpty((*q.extras)["OWNER_CALLSIGN"], p.owner_callsign);
  }
  fillEmpty(q.my_grid, p.my_grid);
  fillEmpty(q.my_country, p.my_country);
  fillEmpty(q.my_state, p.my_state);
  fillEmpty(q.my_cnty, p.my_county);
  fillEmpty(q.my_street, p.my_street);
  fillEmpty(q.my_city, p.my_city);
  fillEmpty(q.my_postal_code, p.my_postal_code);
  fillEmpty(q.my_sota_ref, p.my_sota_ref);
  fillEmpty(q.my_pota_ref, p.my_pota_ref);
  fillEmpty(q.my_name, p.op_name);

  // The radio and antenna in use on the band come first; the profile's own
  // rig and antenna are the fallback.
  auto operating = deps_.operating ? deps_.operating() : nullptr;
  if (operating && !q.band.empty() && (q.my_rig.empty() || q.my_antenna.empty())) {
    auto found = operating->BandDefault(p.id, q.band);
    if (found && *found) {
      fillEmpty(q.my_rig, (*found)->station_name);
      fillEmpty(q.my_antenna, (*found)->antenna_name);
    }
  }
  fillEmpty(q.my_rig, p.my_rig);
  fillEmpty(q.my_antenna, p.my_antenna);

  fillEmpty(q.tx_pwr, p.tx_power);
  fillEmpty(q.my_dxcc, p.my_dxcc);
  fillEmpty(q.my_cq_zone, p.my_cq_zone);
  fillEmpty(q.my_itu_zone, p.my_itu_zone);
  fillEmpty(q.my_lat, p.my_lat);
  fillEmpty(q.my_lon, p.my_lon);

  hooks_.refData->applyOwnStationLocation(q, p);
}

// ---- The worked set. -------------------------------------------------------------

void Service::contactsAdded(const std::shared_ptr<qso::Repo>& into, std::span<const qso::QSO> added) {
  // A road that holds the logbook it began on (a sync across a switch)
  // stores into one that is no longer this set's.
  if (!into || current() != into) return;
  for (const qso::QSO& q : added) wcbm.Note(q.callsign, q.band, q.mode);
}

void Service::contactsImported(const std::shared_ptr<qso::Repo>& into) {
  if (!into) return;
  if (into == current()) {
    hooks_.awards->dropAwardSnapshot();
    hooks_.awards->recomputeAwardRefsAsync();
    return;
  }
  // A logbook a switch has left gets its labels all the same.
  if (deps_.recomputeAwardRefsOf) deps_.recomputeAwardRefsOf(into);
}

void Service::rebuildWorkedIndex() {
  auto repo = current();
  if (!repo) return;
  auto keys = repo->WorkedCallBandModeKeys();
  if (!keys) {
    applog::Printf("worked-index: rebuild failed: {}", keys.error().text);
    return;
  }
  wcbm.Replace(std::move(*keys));
}

bool Service::isWorkedBandMode(std::string_view callsign, std::string_view band, std::string_view mode) {
  if (!current() || TrimSpace(callsign).empty()) return false;
  if (!wcbm.Present()) rebuildWorkedIndex();
  return wcbm.Worked(callsign, band, mode);
}

void Service::invalidateAwardStats() {
  hooks_.awards->dropAwardSnapshot();
  // The spot sets of a SQLite logbook follow every change by themselves
  // (counted in place, or read again); a shared logbook's change mark can
  // miss an edit stamped as the one before it.
  if (deps_.dropSharedSpotSets) deps_.dropSharedSpotSets();
  spawn([this] { rebuildWorkedIndex(); });
}

// A lost link is not a switch: the server may have stored the contact.
bool Service::switchedUnder(InUse& logbook, const Error& err) const {
  if (db::IsConnLost(err) || !logbook.handle || !logbook.handle->Closed()) return false;
  InUse now = inUse();
  if (!now.repo || now.repo == logbook.repo) return false;
  logbook = std::move(now);
  return true;
}

Result<std::int64_t> Service::insertContact(InUse& logbook, qso::QSO& q) {
  bool identified = false;
  for (int attempt = 0;; ++attempt) {
    // On a shared logbook the contact carries its queue id from the first
    // insert: should the server store it and its answer be lost on the way
    // back, the contact is parked all the same, and the replay finds the
    // row that arrived instead of storing a second one. The id is always a
    // new one: an id the page sent along (a copy of another contact's
    // extras) would make the replay take that other contact for this one.
    if (!logbook.shared.empty() && !identified) {
      offlineq::GiveQueueID(q);
      identified = true;
    }

    const auto started = deps_.steadyNow();
    auto added = logbook.repo->Add(q);
    const auto took = deps_.steadyNow() - started;
    if (took > kSlowInsert) {
      applog::Printf("log: SLOW qso insert took {} (call={} band={} mode={})", db::FormatDuration(took), q.callsign,
                     q.band, q.mode);
    }
    if (added) {
      contactsAdded(logbook.repo, std::span<const qso::QSO>(&q, 1));
      if (deps_.noteEntityLater) deps_.noteEntityLater(logbook.repo, *added, q);
    }
    if (added || attempt == kSwitchRetries || !switchedUnder(logbook, added.error())) return added;
  }
}

Result<std::int64_t> Service::AddQSO(qso::QSO q) {
  InUse logbook = inUse();
  if (!logbook.repo) return Fail("db not initialized");
  // Before anything else: a contact parked in the outbox is kept as ADIF,
  // where such a key would break its record.
  if (auto keys = qso::CheckExtrasKeys(q.extras); !keys) return std::unexpected(keys.error());
  if (auto clean = qso::CheckOneLineFields(q); !clean) return std::unexpected(clean.error());

  // The store and the page own these; the page's values are not taken.
  q.id = 0;
  q.award_refs.clear();
  q.created_at = qso::kZeroTime;
  q.updated_at = qso::kZeroTime;

  std::int64_t id = 0;
  try {
    // Every step fills only empty fields, except the Club Log exception and
    // the call-area zones, which override what the page sent. The country
    // file, which the own station's and the contacted station's entities
    // come from, may still be loading just after start.
    if (deps_.awaitCountryFile) deps_.awaitCountryFile();
    applyStationDefaults(q, true);
    hooks_.refData->applyDXCCNumber(q);
    // A contact logged before the page's lookup answered comes without its
    // entity; without one it would fall out of the DXCC, zone and continent
    // awards.
    hooks_.refData->applyEntityOfCallsign(q);
    hooks_.refData->applyULSCounty(q);
    hooks_.refData->applyClublogException(q, false);
    hooks_.refData->refineDistrictZones(q);
    if (deps_.applyQSLDefaults) deps_.applyQSLDefaults(q);
    hooks_.refData->applySolar(q);

    auto added = insertContact(logbook, q);
    if (!added) {
      // A shared logbook that cannot be reached keeps the contact in the
      // outbox, waiting for that logbook; the page is told with -1.
      if (db::IsConnLost(added.error()) && hooks_.outbox->queueOffline(added.error(), q, logbook.shared)) return -1;
      return std::unexpected(added.error());
    }
    id = *added;

    q.id = id;
    // Before the contact is acknowledged: its follow-up, which schedules the
    // uploads, may wait behind other work when the program dies.
    hooks_.uploads->recordDueUploads(id, logbook.repo);
    hooks_.live->noteLiveQSO();
    hooks_.recordings->saveQSORecording(q);
    emit("qso:logged", id);

    // The follow-up works on its own copy, recording name included.
    spawn([this, copy = q, storedIn = logbook.repo] { followUp(copy, storedIn); });
    return id;
  } catch (...) {
    std::string what = FailureText(std::current_exception());
    applog::Printf("PANIC in AddQSO: {}\n{}", what, CurrentStack());
    if (id == 0) return Fail("internal error while logging: " + what);
    return id;
  }
}

// ---- Reading. ------------------------------------------------------------------------

Result<std::vector<qso::QSO>> Service::ListQSO(const qso::ListFilter& filter) {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->List(filter);
}

Result<std::int64_t> Service::CountQSO() {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->Count();
}

Result<std::string> Service::GetLogbookRevision() {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->Revision();
}

Result<std::vector<qso::QSO>> Service::ListQSOFiltered(const qso::QueryFilter& filter) {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->ListFiltered(filter);
}

Result<std::int64_t> Service::CountQSOFiltered(const qso::QueryFilter& filter) {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->CountFiltered(filter);
}

std::vector<std::string> Service::FilterFields() { return qso::FilterableFields(); }

Result<qso::QSO> Service::GetQSO(std::int64_t id) {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->GetByID(id);
}

// ---- Editing and deleting. ---------------------------------------------------------------

Status Service::UpdateQSO(const qso::QSO& q) {
  auto repo = current();
  if (!repo) return dbMissing();
  if (auto keys = qso::CheckExtrasKeys(q.extras); !keys) return keys;
  if (auto clean = qso::CheckOneLineFields(q); !clean) return clean;
  if (auto st = repo->Update(q); !st) return st;
  // An edit leaves the logbook revision as it was, so the award snapshot
  // would not notice it by itself.
  invalidateAwardStats();
  hooks_.awards->materializeAwardRefs(q);
  return {};
}

// The remote copies are deleted only after the contacts are gone here: the
// other order could leave a contact in the log whose online copies are
// already deleted. The records are read first, while they still exist, for
// what the online logbooks need to find their copies, and written down before
// the local delete, so a program that dies in between withdraws the copies at
// its next start.

Status Service::DeleteQSO(std::int64_t id) {
  auto repo = current();
  if (!repo) return dbMissing();
  std::vector<qso::QSO> doomed;
  if (hooks_.uploads->remoteDeletionWanted()) {
    if (auto q = repo->GetByID(id); q) doomed.push_back(std::move(*q));
  }
  const std::string recorded = doomed.empty() ? std::string() : hooks_.uploads->recordRemoteDeletes(doomed, repo);
  if (auto st = repo->Delete(id); !st) {
    if (!doomed.empty()) hooks_.uploads->forgetRemoteDeletes(doomed, recorded);
    return st;
  }
  if (!doomed.empty()) hooks_.uploads->deleteRemoteCopies(doomed, recorded);
  return {};
}

Result<std::int64_t> Service::DeleteQSOs(const std::vector<std::int64_t>& ids) {
  auto repo = current();
  if (!repo) return dbMissing();
  if (ids.empty()) return 0;
  std::vector<qso::QSO> doomed;
  if (hooks_.uploads->remoteDeletionWanted()) {
    auto read = repo->IterateByIDs(ids, [&](const qso::QSO& q) -> Status {
      doomed.push_back(q);
      return {};
    });
    // Contacts that cannot be read are only not deleted remotely.
    if (!read) applog::Printf("extsvc: reading QSOs for remote deletion failed: {}", read.error().text);
  }
  // The services are asked in the order of the ids given, not the order
  // the log reads them in.
  std::unordered_map<std::int64_t, std::size_t> place;
  for (std::size_t i = 0; i < ids.size(); ++i) place.try_emplace(ids[i], i);
  std::ranges::stable_sort(doomed, {}, [&place](const qso::QSO& q) { return place[q.id]; });
  const std::string recorded = doomed.empty() ? std::string() : hooks_.uploads->recordRemoteDeletes(doomed, repo);
  auto deleted = repo->DeleteMany(ids);
  if (!deleted) {
    if (!doomed.empty()) hooks_.uploads->forgetRemoteDeletes(doomed, recorded);
    return deleted;
  }
  if (!doomed.empty()) hooks_.uploads->deleteRemoteCopies(doomed, recorded);
  return deleted;
}

Result<std::int64_t> Service::DeleteAllQSO() {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->DeleteAll();
}

// ---- Analysis. -----------------------------------------------------------------------------

Result<std::vector<qso::DuplicateGroup>> Service::FindDuplicates(int windowMinutes) {
  auto repo = current();
  if (!repo) return std::vector<qso::DuplicateGroup>{};
  return qso::FindDuplicates(*repo, windowMinutes);
}

Result<qso::WorkedBefore> Service::WorkedBefore(const std::string& callsign, std::int64_t dxcc) {
  auto repo = current();
  if (!repo) return dbMissing();
  if (dxcc == 0) dxcc = hooks_.refData->entityOfCallsign(callsign);
  qso::WorkedBefore answer;
  if (auto st = repo->WorkedBefore(callsign, dxcc, answer); !st) return std::unexpected(st.error());
  if (answer.dxcc > 0) {
    auto settings = deps_.settings ? deps_.settings() : nullptr;
    if (auto rank = hooks_.refData->mostWantedRank(answer.dxcc); rank && settings) {
      auto on = settings->Get("clublog.most_wanted");
      if (on && *on == "1") answer.mw_rank = *rank;
    }
  }
  return answer;
}

QSORate Service::GetQSORate() {
  auto repo = current();
  if (!repo) return {};
  std::string op;
  if (auto profiles = deps_.profiles ? deps_.profiles() : nullptr) {
    if (auto active = profiles->Active(); active) op = active->operator_call;
  }
  using namespace std::chrono_literals;
  const std::array<qso::Time::duration, 2> windows{10min, 60min};
  qso::RateCounts counts;
  const auto now = std::chrono::floor<qso::Time::duration>(std::chrono::system_clock::now());
  auto st = repo->RecentRateBreakdown(now, op, windows, counts);
  if (!st || counts.own.size() != 2 || counts.team.size() != 2) return {};
  return {counts.own[0], counts.own[1], counts.team[0], counts.team[1]};
}

// ---- Statistics. ------------------------------------------------------------------

Result<qso::Stats> Service::GetLogStats(const std::string& from, const std::string& to, const std::string& contestID,
                                    int year, const std::string& op) {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->Stats(parseStatsBound(from, false), parseStatsBound(to, true), contestID, year, op);
}

Result<std::vector<std::string>> Service::GetOperators() {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->Operators();
}

Result<std::vector<qso::ContestRun>> Service::GetContestRuns() {
  auto repo = current();
  if (!repo) return dbMissing();
  return repo->ContestRuns();
}

// ---- Bulk edits. ------------------------------------------------------------------

Result<std::int64_t> Service::BulkUpdateField(const std::vector<std::int64_t>& ids, const std::string& field,
                                          const std::string& value) {
  auto repo = current();
  if (!repo) return dbMissing();

  Result<std::int64_t> changed = 0;
  if (field == kFrequencyField) {
    // The band always follows the new frequency; receive frequency, receive
    // band and mode stay as they are.
    auto freq = parseBulkFrequency(value);
    if (!freq) return std::unexpected(freq.error());
    changed = repo->BulkSetFrequency(ids, freq->hz, freq->band);
  } else if (field == kOwnerField) {
    changed = repo->BulkSetExtra(ids, kOwnerKey, TrimSpace(value));
  } else if (auto column = bulkFieldColumn(field)) {
    if (!qso::IsMultiLineColumn(*column)) {
      if (auto clean = qso::CheckOneLineValue(field, TrimSpace(value)); !clean) return std::unexpected(clean.error());
    }
    changed = repo->BulkSetField(ids, *column, TrimSpace(value));
  } else {
    return Failf("unknown field {}", Quote(field));
  }
  if (!changed) return std::unexpected(changed.error());
  if (*changed > 0) {
    // What an edit of many contacts owes the awards.
    invalidateAwardStats();
    hooks_.awards->materializeAwardRefsForIDs(ids);
  }
  return *changed;
}

Result<std::int64_t> Service::BulkUpdateQSL(const std::vector<std::int64_t>& ids, const QSLBulkUpdate& edit) {
  auto repo = current();
  if (!repo) return dbMissing();

  const std::string sent = ToUpperASCII(TrimSpace(edit.sent_status));
  const std::string rcvd = ToUpperASCII(TrimSpace(edit.rcvd_status));
  const std::string_view sent_date = TrimSpace(edit.sent_date), rcvd_date = TrimSpace(edit.rcvd_date),
                         via = TrimSpace(edit.via), notes = TrimSpace(edit.notes), comment = TrimSpace(edit.comment);
  const bool any = !sent.empty() || !rcvd.empty() || !sent_date.empty() || !rcvd_date.empty() || !via.empty() ||
                   !notes.empty() || !comment.empty();
  if (!any) return 0;

  // One statement over the whole selection: all of it changes or none, even
  // when the program is killed halfway. Contacts that do not exist are not
  // counted.
  std::vector<std::pair<std::string_view, std::string>> columns;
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
  if (*updated > 0) invalidateAwardStats();
  return *updated;
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("AddQSO", [this](qso::QSO q) -> Result<std::int64_t> {
    if (auto held = bandHoldsFrequency(q); !held) return std::unexpected(held.error());
    return AddQSO(std::move(q));
  });
  table.Add("ListQSO", [this](qso::ListFilter f) -> Result<bridge::Encoded> {
    auto store = current();
    if (!store) return dbMissing();
    return PageAnswer(f.limit, [&](const qso::Visitor& visit) { return store->VisitList(f, visit); });
  });
  table.Add("CountQSO", [this] { return CountQSO(); });
  table.Add("GetLogbookRevision", [this] { return GetLogbookRevision(); });
  table.Add("ListQSOFiltered", [this](qso::QueryFilter f) -> Result<bridge::Encoded> {
    auto store = current();
    if (!store) return dbMissing();
    return PageAnswer(f.limit, [&](const qso::Visitor& visit) { return store->VisitFiltered(f, visit); });
  });
  table.Add("CountQSOFiltered", [this](qso::QueryFilter f) { return CountQSOFiltered(f); });
  table.Add("FilterFields", [this] { return FilterFields(); });
  table.Add("GetQSO", [this](std::int64_t id) { return GetQSO(id); });
  table.Add("UpdateQSO", [this](qso::QSO q) -> Status {
    if (auto held = bandHoldsFrequency(q); !held) return held;
    return UpdateQSO(q);
  });
  table.Add("DeleteQSO", [this](std::int64_t id) { return DeleteQSO(id); });
  table.Add("DeleteQSOs", [this](std::vector<std::int64_t> ids) { return DeleteQSOs(ids); });
  table.Add("DeleteAllQSO", [this] { return DeleteAllQSO(); });
  table.Add("FindDuplicates", [this](int window) { return FindDuplicates(window); });
  table.Add("WorkedBefore", [this](std::string call, std::int64_t dxcc) { return WorkedBefore(call, dxcc); });
  table.Add("GetQSORate", [this] { return GetQSORate(); });

  table.Add("GetLogStats", [this](std::string from, std::string to, std::string contestID, int year, std::string op) {
    return GetLogStats(from, to, contestID, year, op);
  });
  table.Add("GetOperators", [this] { return GetOperators(); });
  table.Add("GetContestRuns", [this] { return GetContestRuns(); });
  table.Add("BulkUpdateField", [this](std::vector<std::int64_t> ids, std::string field, std::string value) {
    return BulkUpdateField(ids, field, value);
  });
  table.Add("BulkUpdateQSL",
            [this](std::vector<std::int64_t> ids, QSLBulkUpdate edit) { return BulkUpdateQSL(ids, edit); });
}

}  // namespace karvex::logbook
