// The logbook core as one service of the program: logging a contact made at
// the station, the page's operations on the contacts of the logbook in use
// (listing, reading, editing, deleting, duplicates, worked before, the rate
// display), the statistics view and the bulk edits, and the worked
// call–band–mode set the alert rules consult.
//
// Each operation takes the logbook in use once and works on that store: a
// switch to another logbook while it runs leaves it on the one it began on.
// Each fails with "db not initialized" and an empty result while there is no
// logbook, except FilterFields, FindDuplicates and GetQSORate, which answer
// an empty result. Store errors pass unchanged. None of these emits an event
// except AddQSO.
//
// Thread rules: made before start-up, with its seams (Deps::hooks) filled
// in before the page exists; every operation may then be called from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/db/db.h"
#include "core/operating/operating.h"
#include "core/profile/profile.h"
#include "core/settings/store.h"
#include "logbook/open/open_logbook.h"
#include "logbook/qso/duplicates.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/worked_before.h"
#include "logbook/service/hooks.h"
#include "logbook/service/records.h"
#include "logbook/worked/worked.h"

namespace karvex::logbook {

class Service {
 public:
  struct Deps {
    // The logbook in use; handle, store and shared name taken together.
    std::function<InUse()> logbookInUse;
    // The settings store, the station profiles and the operating tree once
    // start-up made them; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    std::function<std::shared_ptr<profile::Repo>()> profiles;
    std::function<std::shared_ptr<operating::Repo>()> operating;
    // What logging and editing contacts ask of the subsystems around the
    // log; outlives the service.
    const LogbookHooks* hooks = nullptr;
    // Fills the empty QSL marks of a new contact from the profile's defaults.
    std::function<void(qso::QSO&)> applyQSLDefaults;
    // Waits, within its bound, for the country file's first load; and takes
    // note of a contact stored without its entity meanwhile.
    std::function<void()> awaitCountryFile;
    std::function<void(const std::shared_ptr<qso::Repo>&, std::int64_t id, const qso::QSO& stored)> noteEntityLater;
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // Runs background work that the close sequence drains.
    std::function<void(std::function<void()>)> spawn;
    // Times the logbook insert.
    std::function<std::chrono::steady_clock::time_point()> steadyNow;
    // Drops the spot status sets of a shared logbook, whose change mark can
    // miss an edit; does nothing for a local one.
    std::function<void()> dropSharedSpotSets;
    // Recomputes the award labels of a logbook a switch has left.
    std::function<void(const std::shared_ptr<qso::Repo>&)> recomputeAwardRefsOf;
  };

  explicit Service(Deps deps);

  // ---- Logging a contact.

  // AddQSO completes a contact from the active profile, the operating tree
  // and the reference data, stores it, notes it and starts its follow-up
  // (award references, uploads, card, UDP links, outbox replay) in the
  // background. Gives the new id, or -1 when a shared logbook could not be
  // reached and the contact waits in the outbox. Errors: "db not
  // initialized", the store's ("empty callsign", "insert qso: …"),
  // "internal error while logging: …" when a step failed unexpectedly.
  // Emits "qso:logged" with the id twice: before returning and at the end of
  // the follow-up.
  Result<std::int64_t> AddQSO(qso::QSO q);
  // applyStationDefaults fills the empty own-station fields of a contact from
  // the active profile, the operating tree's default for its band and the
  // reference data; the station callsign too when withStationCall is set.
  void applyStationDefaults(qso::QSO& q, bool withStationCall);

  // insertContact stores a filled contact into `logbook`, which a road
  // took once at its start; should a switch close it before the insert ran,
  // the insert goes to the logbook now in use and `logbook` follows. The
  // worked set and the country file's later fill take note of it.
  Result<std::int64_t> insertContact(InUse& logbook, qso::QSO& q);

  // ---- Reading, editing and deleting contacts.

  Result<std::vector<qso::QSO>> ListQSO(const qso::ListFilter& filter);
  Result<std::int64_t> CountQSO();
  Result<std::string> GetLogbookRevision();
  Result<std::vector<qso::QSO>> ListQSOFiltered(const qso::QueryFilter& filter);
  Result<std::int64_t> CountQSOFiltered(const qso::QueryFilter& filter);
  std::vector<std::string> FilterFields();
  Result<qso::QSO> GetQSO(std::int64_t id);
  // UpdateQSO stores an edited contact, then drops the award snapshot,
  // rebuilds the worked set in the background and recomputes the contact's
  // award references.
  Status UpdateQSO(const qso::QSO& q);
  // DeleteQSO and DeleteQSOs delete locally first (one transaction), then
  // ask the online logbooks to delete the copies of what was deleted.
  Status DeleteQSO(std::int64_t id);
  Result<std::int64_t> DeleteQSOs(const std::vector<std::int64_t>& ids);
  // DeleteAllQSO empties the log; nothing is deleted remotely.
  Result<std::int64_t> DeleteAllQSO();
  // FindDuplicates groups contacts of the same call, band and mode within
  // the window (minutes; 0 or less: the same UTC day). A failed read of the
  // log is an error, never a partial proposal.
  Result<std::vector<qso::DuplicateGroup>> FindDuplicates(int windowMinutes);
  // WorkedBefore: the store's answer, for the entity the country file gives
  // the call when dxcc is 0, with the most-wanted rank when that is on.
  Result<qso::WorkedBefore> WorkedBefore(const std::string& callsign, std::int64_t dxcc);
  QSORate GetQSORate();

  // ---- Statistics and bulk edits.

  // GetLogStats: the statistics of the contacts between two bounds
  // (parseStatsBound: a date is the whole day, an RFC 3339 time an instant,
  // anything else no bound), of a contest, a UTC year (below 1: any) and an
  // operator ("—": contacts without one; "": any).
  Result<qso::Stats> GetLogStats(const std::string& from, const std::string& to, const std::string& contestID,
                                 int year, const std::string& op);
  Result<std::vector<std::string>> GetOperators();
  Result<std::vector<qso::ContestRun>> GetContestRuns();
  // BulkUpdateField sets one field of the bulk-edit dialog (name exactly as
  // sent: bulkFieldColumn's names, "owner_callsign", or "freq" in MHz, which
  // sets the band with it) to the trimmed value on the selected contacts, in
  // one change, and gives the number changed; when any changed, the awards
  // are told. Errors: "unknown field \"<name>\"", parseBulkFrequency's, the
  // store's.
  Result<std::int64_t> BulkUpdateField(const std::vector<std::int64_t>& ids, const std::string& field,
                                       const std::string& value);
  // BulkUpdateQSL applies the QSL manager's edit (statuses upper-cased, every
  // text trimmed, empty texts leaving their field) to the selected contacts
  // in one change, and gives the number written; ids of no contact are
  // passed over. A store error is returned and then nothing is changed.
  Result<std::int64_t> BulkUpdateQSL(const std::vector<std::int64_t>& ids, const QSLBulkUpdate& edit);

  // ---- Bookkeeping after changes, whichever road made them.

  // contactsAdded is what follows every contact stored, whichever road
  // stored it (logging, other programs, the ADIF monitor, imports, the POTA
  // sync, confirmations, the outbox): the worked set learns each call, band
  // and mode while `into` is the logbook in use.
  void contactsAdded(const std::shared_ptr<qso::Repo>& into, std::span<const qso::QSO> added);
  // contactsImported is what follows a batch of contacts added or changed
  // in `into` (an ADIF import, the POTA sync): the award labels of the whole
  // log computed again in the background and, while it is the logbook in
  // use, the award snapshot dropped.
  void contactsImported(const std::shared_ptr<qso::Repo>& into);
  // rebuildWorkedIndex replaces the worked set by the keys of the whole log;
  // a failure is logged and keeps the old set.
  void rebuildWorkedIndex();
  // invalidateAwardStats drops the award snapshot and starts a rebuild of the
  // worked set without waiting for it.
  void invalidateAwardStats();
  // isWorkedBandMode: the alert rules' worked test, from the worked set
  // (built here, on the caller's thread, while it is absent).
  bool isWorkedBandMode(std::string_view callsign, std::string_view band, std::string_view mode);

  // Worked call–band–mode keys that the alert rules consult.
  worked::CallBandModeSet wcbm;

  void RegisterOperations(bridge::OperationTable& table);

 private:
  // current: the store of the logbook in use; null while there is none.
  std::shared_ptr<qso::Repo> current() const;
  InUse inUse() const;
  // switchedUnder tells whether an insert failed only because a logbook
  // switch closed its logbook before the statement ran, and then moves
  // `logbook` to the one in use.
  bool switchedUnder(InUse& logbook, const Error& err) const;
  // followUp is the background task of a logged contact.
  void followUp(const qso::QSO& q, const std::shared_ptr<qso::Repo>& storedIn);
  void emit(const std::string& name, const nlohmann::json& payload);
  void spawn(std::function<void()> work);

  Deps deps_;
  LogbookHooks noHooks_;  // answers of absent subsystems when Deps::hooks is unset
  const LogbookHooks& hooks_;
};

}  // namespace karvex::logbook
