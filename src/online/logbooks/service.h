// The online logbooks as one service of the program: the upload manager made
// at its start-up slot, the callbacks through which it reaches the open
// logbook, the settings and the page, and the page operations of the
// accounts.
//
// The callbacks read the settings stored at the moment of the call, never a
// copy: an upload that runs a minute after its contact was logged judges the
// contact as it is then. They read and write the contacts of the logbook the
// caller hands them, which every run and attempt takes once as it starts and
// holds to its end: a switch to another profile while a request is under way
// leaves that logbook's contacts alone.
//
// Thread rules: made before start-up; Start makes the manager at its slot,
// after which every operation may be called from any thread. Before Start
// RecordDueUploads, OnQSOLogged and Reload do nothing.
#pragma once

#include <atomic>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "online/logbooks/config.h"
#include "online/logbooks/confirmations.h"
#include "online/logbooks/lotw.h"
#include "online/logbooks/manager.h"
#include "online/logbooks/manual_upload.h"
#include "online/logbooks/settings.h"
#include "logbook/qso/repo.h"
#include "core/settings/store.h"
#include "core/settings/waiting.h"

namespace karvex::extsvc {

class AppService {
 public:
  struct Deps {
    std::function<std::shared_ptr<settings::Store>()> settings;  // null: none
    std::function<std::shared_ptr<qso::Repo>()> logbook;         // null: none open
    std::function<std::string()> scope;                          // "p<id>." of the active profile
    std::function<Result<std::string>()> profileCallsign;        // as stored in the profile
    // The open logbook as one picture: its identity (profile and database)
    // and its store.
    std::function<LogbookRef()> logbookInUse;
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    std::function<void(const std::string& line)> log;
    // The per-service upload functions; an empty slot leaves the service out.
    UploadTable uploads;
    // Where the manager's attempts run; null: its own pool.
    std::shared_ptr<Timers> timers;
    // Where attempts in flight are recorded, asked at Start; unset or empty:
    // not recorded.
    std::function<std::string()> journalPath;
    std::vector<std::string> tqslPaths{std::begin(kDefaultTQSLPaths), std::end(kDefaultTQSLPaths)};
    // Where the manual upload runs go (the application's task pool); null:
    // they run on the caller's thread.
    std::function<void(std::function<void()>)> spawn;
    // The clients' options in place of the installation's; tests point the
    // clients at a stub with these.
    std::optional<ClientOptions> client;
    // The only authority the clients trust in place of the system's ("":
    // the system's); tests of the whole program set it.
    std::function<std::filesystem::path()> caFile;
    // Fills a downloaded contact's empty entity fields from the country file.
    std::function<void(qso::QSO&)> enrichContacted;
    // Has the award statistics computed afresh after the log's confirmations changed.
    std::function<void()> invalidateAwardStats;
    // What follows every contact a download adds (the worked set).
    std::function<void(const std::shared_ptr<qso::Repo>& into, std::span<const qso::QSO> added)> contactsAdded;
    // The rows of an award's statistics (for the DXCC counters).
    std::function<Result<std::vector<AwardRowTotals>>(const std::string& code)> awardStats;
  };

  explicit AppService(Deps deps);

  // Start makes the manager and gives it the stored record.
  void Start();
  // Reload gives the manager the record as stored now (after a profile
  // switch, a save, or a change of the passphrase).
  void Reload();
  // RecordDueUploads writes the uploads a contact just stored in `storedIn`
  // (null: the logbook open now) is due for in the journal, before the
  // contact is acknowledged; OnQSOLogged schedules them later.
  void RecordDueUploads(std::int64_t id, const std::shared_ptr<qso::Repo>& storedIn = nullptr);
  // OnQSOLogged schedules the uploads of a contact just stored in
  // `storedIn` (null: the logbook open now); a contact whose logbook was
  // left before this is called is not sent, with a line in the log.
  void OnQSOLogged(std::int64_t id, const std::shared_ptr<qso::Repo>& storedIn = nullptr);
  // WaitingServices: the services a secret of which waits for the unlock.
  std::vector<Service> WaitingServices() const;
  // OpenLogbook: the logbook open now, its identity and store taken together.
  LogbookRef OpenLogbook() const { return deps_.logbookInUse ? deps_.logbookInUse() : LogbookRef{}; }
  // The manager; null before Start.
  Manager* manager() const { return manager_.get(); }
  // The options of the online logbooks' clients as the installation's
  // global settings give them (addresses, Club Log application key), with a
  // 20 s time-out. Start makes them the package's defaults too.
  ClientOptions clientOptions() const;

  // ---- The settings group.
  ExternalServices Load() const;
  // Save writes the group and re-arms the manager; a failed save leaves the
  // manager's record as it was. Errors: "db not initialized", the store's.
  Status Save(const ExternalServices& e);

  // ---- The manager's callbacks, on the logbook `repo` (null: none open).
  std::optional<std::string> buildUploadADIF(const qso::Repo* repo, std::int64_t id,
                                             const std::string& stationCall) const;
  std::string stationCallOf(const qso::Repo* repo, std::int64_t id) const;
  // uploadOwnerCall: the service's logbook callsign, else the active
  // profile's, trimmed and upper-cased; "" when neither is known.
  std::string uploadOwnerCall(Service s) const;
  std::vector<std::int64_t> closeUploadIDs(const qso::Repo* repo, Service s) const;
  bool extShouldUpload(const qso::Repo* repo, Service s, std::int64_t id) const;
  // An error: the contact could not be marked (already logged).
  Status markExtUploaded(const qso::Repo* repo, Service s, std::int64_t id, const std::string& logID) const;
  // markExtUploadedEach marks a group of contacts as markExtUploaded marks
  // each, in one transaction, with the same lines in the log and events.
  void markExtUploadedEach(const qso::Repo* repo, Service s, std::span<const qso::UploadMark> marks) const;
  void notifyExtError(Service s, std::int64_t id, const std::string& error) const;

  // ---- Page operations.
  // UploadCallsign: uploadOwnerCall of a service name. Error: "unknown
  // service <name>" for any other text.
  Result<std::string> UploadCallsign(const std::string& service) const;
  // FindQSOsForUpload: the contacts whose upload status for a service
  // (unset as "") equals the status trimmed and upper-cased, newest first.
  // Errors: "db not initialized", "unknown service <name>" (Cloudlog keeps
  // no status), "list for upload: …".
  Result<std::vector<qso::QSO>> FindQSOsForUpload(const std::string& service, const std::string& status) const;
  // FindQSOsForUploadPage: the same list a page at a time (at most
  // PageSize(limit) contacts after `after`, from the newest without one),
  // so that the QSL manager shows its first rows while the rest is read.
  // Errors as FindQSOsForUpload's.
  Result<qso::UploadPage> FindQSOsForUploadPage(const std::string& service, const std::string& status,
                                                const std::optional<qso::UploadCursor>& after,
                                                std::int64_t limit) const;
  // UploadQSOsManual starts one run sending the given contacts to a service
  // with the accounts as stored now, and returns without waiting for it.
  // Errors: "db not initialized", "unknown service <name>".
  Status UploadQSOsManual(const std::string& service, const std::vector<std::int64_t>& ids);
  // DownloadConfirmations starts one confirmation download with the accounts
  // as stored now and returns without waiting for it. One run at a time:
  // two runs adding missing contacts at once would add the same contact
  // twice. Errors: "db not initialized", "a confirmation download is
  // already running".
  Status DownloadConfirmations(const std::string& service, bool addMissing, const std::string& since);
  // GetSlotStats: the DXCC entities and band slots worked and confirmed,
  // from the award statistics; zeros without a logbook or when they cannot
  // be computed.
  qso::SlotStats GetSlotStats() const;
  // TestConnection checks the account of one service as stored now (the
  // page saves its section first), with the clients' options of the
  // installation; LoTW checks TQSL and the station location against TQSL's
  // own station data. Gives the client's text; errors are the client's.
  Result<std::string> TestConnection(Service s) const;
  // ListTQSLStationLocations: TQSL's station locations in file order.
  // Errors: "read station_data: …", "parse station_data: …".
  Result<std::vector<StationLocation>> ListTQSLStationLocations() const;
  void RegisterOperations(bridge::OperationTable& table);

 private:
  SettingsSource source() const;
  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) const {
    if (deps_.log) deps_.log("extsvc: " + fmt::format(f, std::forward<A>(args)...));
  }

  Deps deps_;
  std::unique_ptr<Manager> manager_;
  settings::WaitingNotices waitingTold_;
  // Set from the start of a confirmation download until its last event.
  std::shared_ptr<std::atomic<bool>> downloading_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace karvex::extsvc
