// Logging one contact made at the station: completing the record from the
// active profile and the reference data, storing it, the bookkeeping the
// answer waits for, and the follow-up that runs in the background.

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "interchange/adif/writer.h"
#include "app/app.h"
#include "core/applog/applog.h"
#include "base/text.h"
#include "core/db/migrate.h"
#include "core/outbox/offlineq.h"
#include "logbook/qso/field_name.h"
#include "logbook/qso/one_line.h"

namespace karvex::app {

namespace {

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

// followUp is the background task of a logged contact. Its steps run one
// after the other, each whatever became of the ones before.
void followUp(App& app, const qso::QSO& q, const std::shared_ptr<qso::Repo>& storedIn) {
  auto step = [&](std::string_view name, auto&& fn) {
    try {
      fn();
    } catch (...) {
      applog::Printf("PANIC in AddQSO follow-up ({}) for qso {}: {}", name, q.id,
                     FailureText(std::current_exception()));
    }
  };
  step("award refs", [&] { app.hooks.awards->queueAwardRefs(q); });
  step("uploads", [&] { app.hooks.uploads->OnQSOLogged(q.id, storedIn); });
  step("qsl card", [&] { app.hooks.qslCards->maybeAutoSendEQSL(q); });
  step("udp", [&] {
    if (app.hooks.udp->present()) app.hooks.udp->EmitLoggedADIF(adif::SingleRecordADIF(q));
  });
  step("event", [&] { app.Emit("qso:logged", q.id); });
  step("outbox", [&] {
    if (!app.hooks.outbox->offlineMode()) return;
    auto waiting = app.hooks.outbox->Pending();
    if (waiting && *waiting > 0) app.hooks.outbox->replayOfflineQueue();
  });
}

}  // namespace

// ---- Completing a contact. -------------------------------------------------------

void App::applyStationDefaults(qso::QSO& q, bool withStationCall) {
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

  hooks.refData->applyOwnStationLocation(q, p);
}

// ---- The worked set. -------------------------------------------------------------

void App::contactsAdded(const std::shared_ptr<qso::Repo>& into, std::span<const qso::QSO> added) {
  // A road that holds the logbook it began on (a sync across a switch)
  // stores into one that is no longer this set's.
  if (!into || qso.load() != into) return;
  for (const qso::QSO& q : added) wcbm.Note(q.callsign, q.band, q.mode);
}

void App::contactsImported(const std::shared_ptr<qso::Repo>& into) {
  if (!into) return;
  if (into == qso.load()) {
    hooks.awards->dropAwardSnapshot();
    hooks.awards->recomputeAwardRefsAsync();
    return;
  }
  // A logbook a switch has left gets its labels all the same.
  awards->recomputeAwardRefsAsync(into);
}

void App::rebuildWorkedIndex() {
  auto repo = qso.load();
  if (!repo) return;
  auto keys = repo->WorkedCallBandModeKeys();
  if (!keys) {
    applog::Printf("worked-index: rebuild failed: {}", keys.error().text);
    return;
  }
  wcbm.Replace(std::move(*keys));
}

bool App::isWorkedBandMode(std::string_view callsign, std::string_view band, std::string_view mode) {
  if (!qso.load() || TrimSpace(callsign).empty()) return false;
  if (!wcbm.Present()) rebuildWorkedIndex();
  return wcbm.Worked(callsign, band, mode);
}

void App::invalidateAwardStats() {
  hooks.awards->dropAwardSnapshot();
  // The spot sets of a SQLite logbook follow every change by themselves
  // (counted in place, or read again); a shared logbook's change mark can
  // miss an edit stamped as the one before it.
  if (logbookOnMySQL()) liveSpots->dropSpotStatusSets();
  tasks.Submit([this] { rebuildWorkedIndex(); });
}

// ---- Logging. ----------------------------------------------------------------------

namespace {

// A switch closes the logbook it leaves only after the new store is in
// place; an insert that found its logbook closed tries the one now in use.
// Each further try needs yet another switch in between, and a switch of a
// local file can take less time than a slow insert, so the bound is there
// only against switches that never stop: a contact must not be refused
// because the operator flipped profiles a few times while it was stored.
constexpr int kSwitchRetries = 50;

// switchedUnder tells whether an insert failed only because a logbook switch
// closed its logbook before the statement ran, and then moves `logbook` to
// the one in use. A lost link is not that: the server may have stored it.
bool switchedUnder(const App& app, App::LogbookInUse& logbook, const Error& err) {
  if (db::IsConnLost(err) || !logbook.handle || !logbook.handle->Closed()) return false;
  App::LogbookInUse now = app.logbookInUse();
  if (!now.repo || now.repo == logbook.repo) return false;
  logbook = std::move(now);
  return true;
}

}  // namespace

Result<std::int64_t> App::insertContact(LogbookInUse& logbook, qso::QSO& q) {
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

    const auto started = steadyNow();
    auto added = logbook.repo->Add(q);
    const auto took = steadyNow() - started;
    if (took > kSlowInsert) {
      applog::Printf("log: SLOW qso insert took {} (call={} band={} mode={})", db::FormatDuration(took), q.callsign,
                     q.band, q.mode);
    }
    if (added) {
      contactsAdded(logbook.repo, std::span<const qso::QSO>(&q, 1));
      countryFile->NoteEntityLater(logbook.repo, *added, q);
    }
    if (added || attempt == kSwitchRetries || !switchedUnder(*this, logbook, added.error())) return added;
  }
}

Result<std::int64_t> App::AddQSO(qso::QSO q) {
  LogbookInUse logbook = logbookInUse();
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
    countryFile->AwaitFirstLoad();
    applyStationDefaults(q, true);
    hooks.refData->applyDXCCNumber(q);
    // A contact logged before the page's lookup answered comes without its
    // entity; without one it would fall out of the DXCC, zone and continent
    // awards.
    hooks.refData->applyEntityOfCallsign(q);
    hooks.refData->applyULSCounty(q);
    hooks.refData->applyClublogException(q, false);
    hooks.refData->refineDistrictZones(q);
    applyQSLDefaults(q);
    hooks.refData->applySolar(q);

    auto added = insertContact(logbook, q);
    if (!added) {
      // A shared logbook that cannot be reached keeps the contact in the
      // outbox, waiting for that logbook; the page is told with -1.
      if (db::IsConnLost(added.error()) && hooks.outbox->queueOffline(added.error(), q, logbook.shared)) return -1;
      return std::unexpected(added.error());
    }
    id = *added;

    q.id = id;
    // Before the contact is acknowledged: its follow-up, which schedules the
    // uploads, may wait behind other work when the program dies.
    hooks.uploads->recordDueUploads(id, logbook.repo);
    hooks.live->noteLiveQSO();
    hooks.recordings->saveQSORecording(q);
    Emit("qso:logged", id);

    // The follow-up works on its own copy, recording name included.
    tasks.Submit([this, copy = q, storedIn = logbook.repo] { followUp(*this, copy, storedIn); });
    return id;
  } catch (...) {
    std::string what = FailureText(std::current_exception());
    applog::Printf("PANIC in AddQSO: {}\n{}", what, CurrentStack());
    if (id == 0) return Fail("internal error while logging: " + what);
    return id;
  }
}

}  // namespace karvex::app
