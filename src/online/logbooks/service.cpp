/*
 * Connects the application to online logbook services: it loads and saves the accounts, drives
 * automatic and manual uploads, and fetches confirmations. Automatic uploads go through a manager
 * that Start creates and that calls back here to build the ADIF record, decide whether a contact
 * should go and mark it once sent. Until Start has run, Reload and the contact notifications do
 * nothing. Manual uploads and confirmation downloads bypass the manager: they take the logbook
 * open at the call and run on the spawner if there is one, otherwise in the caller. The marking
 * code writes the status through the repo and emits an event. RegisterOperations exposes the
 * public calls to the page.
 */
#include "online/logbooks/service.h"

#include <chrono>

#include "interchange/adif/writer.h"
#include "base/text.h"
#include "base/unicase.h"
#include "online/logbooks/cloudlog.h"
#include "online/logbooks/clublog.h"
#include "online/logbooks/eqsl.h"
#include "online/logbooks/hrdlog.h"
#include "online/logbooks/qrz.h"
#include "core/settings/waiting.h"

namespace karvex::extsvc {

namespace {

// Where a service's upload status lives in a contact.
struct StatusField {
  std::string_view column;             // for the candidate listing
  // Pointer to the contact member that mirrors the column, so a contact already read can be
  // checked without another query. The two must name the same field.
  std::string qso::QSO::*status;
  std::string_view label;              // as the "already uploaded" line names it
  // Repo method that stores the mark for one contact. It receives the contact id and the date text
  // from todayUTC.
  Status (qso::Repo::*mark)(std::int64_t, std::string_view) const;
};

// Maps a service to the place its mark is kept. Cloudlog gives nullopt, so a caller must either
// handle that or, like the manual operations, refuse Cloudlog first. A service added to the enum
// without a case here also ends up as nullopt and would be treated as keeping no mark.
std::optional<StatusField> statusField(Service s) {
  using Q = qso::QSO;
  using R = qso::Repo;
  switch (s) {
    case Service::QRZ:
      return StatusField{"qrzcom_qso_upload_status", &Q::qrzcom_qso_upload_status, "QRZComUploadStatus",
                         &R::MarkQRZUploaded};
    case Service::Clublog:
      return StatusField{"clublog_qso_upload_status", &Q::clublog_qso_upload_status, "ClublogUploadStatus",
                         &R::MarkClublogUploaded};
    case Service::HRDLog:
      return StatusField{"hrdlog_qso_upload_status", &Q::hrdlog_qso_upload_status, "HRDLogUploadStatus",
                         &R::MarkHRDLogUploaded};
    case Service::EQSL: return StatusField{"eqsl_sent", &Q::eqsl_sent, "EQSLSent", &R::MarkEQSLSent};
    // The label stays empty because extShouldUpload returns from its LoTW branch before it reaches
    // the line that prints labels.
    case Service::LoTW: return StatusField{"lotw_sent", &Q::lotw_sent, "", &R::MarkLoTWUploaded};
    case Service::Cloudlog: return std::nullopt;
  }
  return std::nullopt;
}

// Today's date in UTC as eight digits: 5 March 2024 becomes "20240305". Flooring the clock to
// whole days drops the time, and the zero padding keeps the width fixed. Near midnight it can
// differ from the operator's local date.
std::string todayUTC() {
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  std::chrono::year_month_day ymd(day);
  return fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

bool sameIgnoringCase(std::string_view a, std::string_view b) { return ToUpperASCII(a) == ToUpperASCII(b); }

// Key of the extra field that holds the service's own id for the contact. A service name of "abc"
// would give "APP_KARVEX_ABC_LOGID". Both marking paths build it here, so they write to the same
// key; changing the format would separate new ids from those already stored.
std::string logIDKey(Service s) { return "APP_KARVEX_" + ToUpperASCII(ServiceName(s)) + "_LOGID"; }

// uploadedEvent: the payload of "extsvc:uploaded". A run of a thousand
// single requests sends one per contact: its members are set one by one,
// which costs less than half of building it from a list of pairs.
nlohmann::json uploadedEvent(Service s, std::int64_t id, const std::string& logID) {
  nlohmann::json payload(nlohmann::json::value_t::object);
  payload["service"] = ServiceName(s);
  payload["qso_id"] = id;
  payload["log_id"] = logID;
  return payload;
}

}  // namespace

AppService::AppService(Deps deps) : deps_(std::move(deps)) {}

// Bundles what the settings functions need, built afresh for each use. The store pointer is null
// when there is no settings provider or it returns nothing, so users of the source have to allow
// for that.
SettingsSource AppService::source() const {
  SettingsSource src;
  auto store = deps_.settings ? deps_.settings() : nullptr;
  src.store = store.get();  // the application keeps its store for the whole run
  src.scope = deps_.scope;
  src.profileCallsign = deps_.profileCallsign;
  src.tqslPaths = deps_.tqslPaths;
  return src;
}

ExternalServices AppService::Load() const { return LoadExternalServices(source()); }

// Writes first and reloads only on success, so after a failed save the manager keeps running on
// the configuration it already had.
Status AppService::Save(const ExternalServices& e) {
  if (auto st = SaveExternalServices(source(), e); !st) return st;
  Reload();
  return {};
}

ClientOptions AppService::clientOptions() const {
  // Options handed in from outside replace the whole set: the timeout, endpoints, application key
  // and CA file below are then not consulted.
  if (deps_.client) return *deps_.client;
  auto store = deps_.settings ? deps_.settings() : nullptr;
  GlobalReader read;
  // The reader holds its own shared reference to the store. With no store it stays an empty
  // function, and the two loaders below receive it that way.
  if (store) read = [store](std::string_view key) { return store->GetGlobal(key); };
  ClientOptions o;
  o.timeout = std::chrono::seconds(20);
  o.endpoints = LoadEndpoints(read);
  o.clublogAppKey = ClublogAppKey(read);
  if (deps_.caFile) o.caFile = deps_.caFile();
  return o;
}

// Builds the manager and starts it off. The callbacks capture this, so the service must stay
// alive, at the same address, for as long as the manager can call them. Those that touch contacts
// use the logbook the manager passes in, not whichever one is open when they run, because a
// contact id only has meaning within its own logbook.
void AppService::Start() {
  Deps& d = deps_;
  const std::string journal = d.journalPath ? d.journalPath() : std::string();
  ClientOptions client = clientOptions();
  SetDefaultClientOptions(client);
  manager_ = NewManager(extsvc::Deps{
      .Client = client,
      .BuildADIF = [this](const LogbookRef& open, std::int64_t id,
                          const std::string& call) { return buildUploadADIF(open.store.get(), id, call); },
      .MarkUploaded = [this](const LogbookRef& open, Service s, std::int64_t id,
                             const std::string& logID) { return markExtUploaded(open.store.get(), s, id, logID); },
      .NotifyError = [this](Service s, std::int64_t id, const std::string& e) { notifyExtError(s, id, e); },
      .ShouldUpload = [this](const LogbookRef& open, Service s,
                             std::int64_t id) { return extShouldUpload(open.store.get(), s, id); },
      .StationCallOf = [this](const LogbookRef& open, std::int64_t id) { return stationCallOf(open.store.get(), id); },
      .CloseUploadIDs = [this](const LogbookRef& open, Service s) { return closeUploadIDs(open.store.get(), s); },
      .Log = d.log,
      .Logbook = d.logbookInUse,
      .Uploads = d.uploads,
      .Pool = d.timers,
      .Journal = journal.empty() ? nullptr : std::make_shared<AttemptJournal>(journal),
      .Waiting = [this] { return UploadsWaiting(source()); },
  });
  // The order matters: Reload does nothing while manager_ is unset, and uploads recorded earlier
  // should resume only after the accounts have been configured.
  Reload();
  manager_->ResumeRecorded();
}

void AppService::Reload() {
  if (!manager_) return;
  // A service whose key or password is sealed away reads it as empty and so
  // is not armed: no upload goes out without it. The unlock reloads.
  const SettingsSource src = source();
  // Settle takes a reference, so it is skipped without a store. It comes before the loop because
  // the loop asks the same object whether a service still has to be reported.
  if (src.store) waitingTold_.Settle(*src.store);
  for (Service s : extsvc::WaitingServices(src)) {
    // The log is tested first on purpose: without one, First is not called, and no service counts
    // as reported when nothing was written.
    if (deps_.log && waitingTold_.First(ServiceName(s))) {
      deps_.log(fmt::format("extsvc: {}: {}", ServiceName(s), settings::kWaitingForUnlock));
    }
  }
  manager_->SetConfig(Load());
}

std::vector<Service> AppService::WaitingServices() const { return extsvc::WaitingServices(source()); }

// Passes the contact to the manager's record of due uploads, unless it was stored in a logbook
// other than the one in use. The check compares the repo pointers and is skipped when storedIn is
// null or no logbookInUse provider is set; the contact is then taken to belong to the current
// logbook.
void AppService::RecordDueUploads(std::int64_t id, const std::shared_ptr<qso::Repo>& storedIn) {
  if (!manager_) return;
  // Another logbook's contact is left to OnQSOLogged, which says why it goes nowhere.
  if (storedIn && deps_.logbookInUse && deps_.logbookInUse().store != storedIn) return;
  manager_->RecordDue(id);
}

void AppService::OnQSOLogged(std::int64_t id, const std::shared_ptr<qso::Repo>& storedIn) {
  if (!manager_) return;
  // The manager schedules under the logbook open now; a contact stored in
  // another one has a number that names a different contact here.
  if (storedIn && deps_.logbookInUse && deps_.logbookInUse().store != storedIn) {
    logf("uploads of QSO {} not scheduled: its logbook was closed before they could be", id);
    return;
  }
  manager_->OnQSOLogged(id);
}

// Produces the ADIF text of one contact. A non-empty stationCall replaces the contact's station
// callsign for this record only, as nothing is written back through the repo. A missing repo and
// an unreadable contact both give nullopt, so the caller cannot tell them apart.
std::optional<std::string> AppService::buildUploadADIF(const qso::Repo* repo, std::int64_t id,
                                                       const std::string& stationCall) const {
  if (!repo) return std::nullopt;
  auto q = repo->GetByID(id);
  if (!q) return std::nullopt;
  if (!stationCall.empty()) q->station_callsign = stationCall;
  return adif::SingleRecordADIF(*q);
}

// Marks a batch with a single repo call, so there is one outcome for the whole batch: if it fails,
// a failure line is logged for each contact in it. The event goes out in either case, so a
// listener must not take it as proof that the mark was stored. For Cloudlog this returns at once,
// without an event, whereas markExtUploaded does emit one.
void AppService::markExtUploadedEach(const qso::Repo* repo, Service s, std::span<const qso::UploadMark> marks) const {
  auto field = statusField(s);
  if (!field) return;
  Status marked = repo ? repo->MarkUploadedEach(field->column, qso::UploadDateColumn(field->column), todayUTC(),
                                                logIDKey(s), marks)
                       : Status(Fail("db not initialized"));
  for (const qso::UploadMark& m : marks) {
    if (!marked) {
      logf("mark {} uploaded {} failed: {}", ServiceName(s), m.id, marked.error().text);
    } else {
      logf("marked {} QSO {} as sent", ServiceName(s), m.id);
    }
    if (deps_.emit) {
      deps_.emit("extsvc:uploaded", uploadedEvent(s, m.id, m.log_id));
    }
  }
}

// The contact's own station callsign, trimmed and in upper case. An empty result can mean no repo,
// no such contact or a blank field.
std::string AppService::stationCallOf(const qso::Repo* repo, std::int64_t id) const {
  if (!repo) return {};
  auto q = repo->GetByID(id);
  return q ? ToUpperASCII(TrimSpace(q->station_callsign)) : std::string();
}

// Finds the callsign a service's account belongs to. eQSL and Cloudlog skip the account lookup and
// go straight to the active profile's callsign; the others use the profile only if their account
// gives none. Trimming comes before the empty test, so a callsign of blanks also falls back. The
// result can still be empty, which closeUploadIDs treats as "accept every station callsign".
std::string AppService::uploadOwnerCall(Service s) const {
  std::string call;
  if (s != Service::EQSL && s != Service::Cloudlog) call = LogbookCallsign(s, Load().Entry(s));
  call = ToUpperASCII(TrimSpace(call));
  if (call.empty() && deps_.profileCallsign) {
    if (auto own = deps_.profileCallsign()) call = ToUpperASCII(TrimSpace(*own));
  }
  return call;
}

// Lists the contacts to send when a logbook closes: the repo selects by upload status, then the
// loop drops those logged under a different callsign. Cloudlog keeps no status to select by and so
// gives an empty list.
std::vector<std::int64_t> AppService::closeUploadIDs(const qso::Repo* repo, Service s) const {
  auto field = statusField(s);
  if (!field || !repo) return {};
  ExternalServices cfg = Load();
  std::vector<std::string> flags;
  // Only LoTW selects by configured flags; for the other services the list passed to the repo
  // stays empty.
  if (s == Service::LoTW) flags = cfg.lotw.upload_flags;
  // The guard of the automatic upload compares eQSL contacts with the eQSL
  // user name; filtering with anything else would keep contacts that then
  // fail at every close.
  std::string owner = s == Service::EQSL ? ToUpperASCII(TrimSpace(cfg.eqsl.username)) : uploadOwnerCall(s);
  auto candidates = repo->ListUploadCandidates(field->column, flags);
  // A failed scan is logged and returned as an empty list, which to the caller looks the same as
  // having nothing to upload.
  if (!candidates) {
    logf("close-upload candidate scan for {} failed: {}", ServiceName(s), candidates.error().text);
    return {};
  }
  std::vector<std::int64_t> ids;
  int skipped = 0;
  for (const auto& c : *candidates) {
    // A contact is skipped only when both callsigns are known and differ. With owner "K1ABC", a
    // contact logged under "W9XYZ" is skipped, while one with a blank station callsign is kept. If
    // the owner is unknown, everything is kept.
    if (owner.empty() || TrimSpace(c.station_callsign).empty() || SameBaseCall(c.station_callsign, owner)) {
      ids.push_back(c.id);
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) {
    logf("{} close-upload skipped {} QSO(s) not matching logbook callsign {}", ServiceName(s), skipped, Quote(owner));
  }
  return ids;
}

// The last check before an automatic upload, made on the contact as it is stored now. A missing
// repo or contact means no. LoTW works from a list of statuses that may go, while the other marked
// services send everything except what is already "Y".
bool AppService::extShouldUpload(const qso::Repo* repo, Service s, std::int64_t id) const {
  if (!repo) return false;
  auto q = repo->GetByID(id);
  if (!q) return false;
  auto field = statusField(s);
  if (!field) return true;  // Cloudlog keeps no mark
  const std::string& status = (*q).*(field->status);
  if (s == Service::LoTW) {
    // With flags "R" and "Q", a status of "r" is sent but "N" is not. An empty status never
    // matches, even if the list holds an empty flag, and an empty list lets nothing through.
    for (const auto& flag : Load().lotw.upload_flags) {
      if (!status.empty() && sameIgnoringCase(status, flag)) return true;
    }
    return false;
  }
  // Case is ignored, so "y" blocks the upload just as "Y" does. An empty status, "N" or any other
  // value lets it go.
  if (!sameIgnoringCase(status, "Y")) return true;
  logf("QSO {} not eligible for {} \u2014 {} already {} (set Confirmations default to N to upload)", id,
       ServiceName(s), field->label, Quote(status));
  return false;
}

// Records one finished upload: the service's log id first, then the status mark, then the event.
// Failing to store the log id is only logged and does not prevent the mark. The event is emitted
// whatever the outcome and carries the log id untrimmed; the returned status tells whether the
// mark succeeded.
Status AppService::markExtUploaded(const qso::Repo* repo, Service s, std::int64_t id, const std::string& logID) const {
  const std::string date = todayUTC();
  // Starts out as success. For Cloudlog nothing replaces it, so its uploads are logged as sent and
  // reported as success although no mark is written, and that holds without a repo too.
  Status marked;
  if (repo) {
    // A blank log id or a contact id of 0 skips only the extra field; the mark below is still
    // attempted.
    if (std::string trimmed = Trimmed(logID); !trimmed.empty() && id != 0) {
      if (auto st = repo->SetExtra(id, logIDKey(s), trimmed); !st) {
        logf("store {} logid for QSO {}: {}", ServiceName(s), id, st.error().text);
      }
    }
    if (auto field = statusField(s)) marked = ((*repo).*(field->mark))(id, date);
    if (!marked) {
      logf("mark {} uploaded {} failed: {}", ServiceName(s), id, marked.error().text);
    } else {
      logf("marked {} QSO {} as sent", ServiceName(s), id);
    }
  } else if (statusField(s)) {
    marked = Fail("db not initialized");
  }
  if (deps_.emit) {
    deps_.emit("extsvc:uploaded", uploadedEvent(s, id, logID));
  }
  return marked;
}

void AppService::notifyExtError(Service s, std::int64_t id, const std::string& error) const {
  if (deps_.emit) deps_.emit("extsvc:error", {{"service", ServiceName(s)}, {"qso_id", id}, {"error", error}});
}

// Accepts Cloudlog too, unlike the manual operations, and answers with the profile callsign for
// it. Success with an empty string means that no callsign is known.
Result<std::string> AppService::UploadCallsign(const std::string& service) const {
  auto s = ParseService(service);
  if (!s) return Failf("unknown service {}", Quote(service));
  return uploadOwnerCall(*s);
}

namespace {

// recordsJSON: the records as a JSON list, written straight into text as
// the log's pages are: a whole log can match, and a JSON tree of it would
// take longer than the query itself.
std::string recordsJSON(const std::vector<qso::QSO>& rows) {
  std::string out = "[";
  for (const auto& q : rows) {
    // The opening bracket makes the size 1, so the first record gets no comma and each later one
    // does. An empty list comes out as "[]".
    if (out.size() > 1) out += ',';
    qso::AppendJSON(out, q);
  }
  out += ']';
  return out;
}

// manualService: the services with a manual upload, by their exact names.
Result<Service> manualService(const std::string& name) {
  auto s = ParseService(name);
  // Refusing Cloudlog here is what lets the callers dereference statusField's result without
  // testing it. A service that gains a manual upload needs an entry there as well.
  if (!s || *s == Service::Cloudlog) return Failf("unknown service {}", Quote(name));
  return *s;
}

}  // namespace

Result<std::vector<qso::QSO>> AppService::FindQSOsForUpload(const std::string& service,
                                                            const std::string& status) const {
  auto repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo) return Fail("db not initialized");
  auto s = manualService(service);
  if (!s) return std::unexpected(s.error());
  // The status is normalised before the query, so " n " searches for "N".
  auto rows = repo->ListForUploadFull(statusField(*s)->column, ToUpperASCII(TrimSpace(status)));
  if (!rows) return Failf("list for upload: {}", rows.error().text);
  return rows;
}

// The same selection as FindQSOsForUpload, fetched in pieces. With no cursor it begins at the
// first page; the page returned carries the cursor for the next call, or none.
Result<qso::UploadPage> AppService::FindQSOsForUploadPage(const std::string& service, const std::string& status,
                                                          const std::optional<qso::UploadCursor>& after,
                                                          std::int64_t limit) const {
  auto repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo) return Fail("db not initialized");
  auto s = manualService(service);
  if (!s) return std::unexpected(s.error());
  auto page = repo->ListForUploadPage(statusField(*s)->column, ToUpperASCII(TrimSpace(status)), after, limit);
  if (!page) return Failf("list for upload: {}", page.error().text);
  return page;
}

// Prepares a manual upload and starts it. Success means only that the run was started: what
// happens to single contacts is reported through the log and events. The callbacks hold the repo
// by shared pointer, which keeps the logbook alive for the run, but they also capture this, so the
// service has to outlive the run.
Status AppService::UploadQSOsManual(const std::string& service, const std::vector<std::int64_t>& ids) {
  auto repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo) return Fail("db not initialized");
  auto s = manualService(service);
  if (!s) return std::unexpected(s.error());
  // The run reads and marks the logbook open now, to its end, whatever
  // profile is made active meanwhile.
  ManualUploadDeps run{
      .repo = repo,
      .buildADIF = [this, repo](std::int64_t id, const std::string& call) { return buildUploadADIF(repo.get(), id, call); },
      .markUploaded = [this, repo](Service sv, std::int64_t id,
                                   const std::string& logID) { (void)markExtUploaded(repo.get(), sv, id, logID); },
      .markUploadedEach = [this, repo](Service sv,
                                       std::span<const qso::UploadMark> marks) { markExtUploadedEach(repo.get(), sv, marks); },
      .emit = deps_.emit,
      .log = deps_.log,
      .client = clientOptions(),
  };
  // The accounts are read now: a save made while the run goes does not
  // change whom it sends to.
  auto work = [run = std::move(run), sv = *s, cfg = Load(), ids] { RunManualUpload(run, sv, cfg, ids); };
  // Without a spawner the whole upload runs here and the call returns only when it is done.
  if (deps_.spawn) {
    deps_.spawn(std::move(work));
  } else {
    work();
  }
  return {};
}

// Starts a confirmation download, one at a time. An unknown service name is not refused here; it
// is passed on in the request as given. As with manual uploads, success means that the run was
// started, not that confirmations arrived.
Status AppService::DownloadConfirmations(const std::string& service, bool addMissing, const std::string& since) {
  auto repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo) return Fail("db not initialized");
  // Asked without its secret, the service would answer as for a login never
  // set up; the operator asks again once the passwords are unlocked.
  if (auto s = ParseService(service); s && DownloadSecretWaiting(source(), *s)) {
    return Fail(std::string(settings::kWaitingForUnlock));
  }
  // The exchange tests and sets the flag in one step, so of two simultaneous calls only one
  // proceeds. It comes after the other checks, so a call refused by them does not leave the flag
  // set.
  if (downloading_->exchange(true)) return Fail("a confirmation download is already running");
  ConfirmationDeps run{
      .repo = repo,
      .store = deps_.settings ? deps_.settings() : nullptr,
      .scope = deps_.scope ? deps_.scope() : std::string("p0."),
      .ownerCall = [this](Service s) { return uploadOwnerCall(s); },
      .enrich = deps_.enrichContacted,
      .invalidateAwardStats = deps_.invalidateAwardStats,
      .contactsAdded = deps_.contactsAdded,
      .emit = deps_.emit,
      .client = clientOptions(),
  };
  ConfirmationRequest req{service, addMissing, since};
  // The accounts are read now and travel with the work, but ownerCall looks the callsign up when
  // the run asks for it, so it can reflect a later save. busy refers to the same flag that was set
  // above.
  auto work = [run = std::move(run), req = std::move(req), cfg = Load(), busy = downloading_] {
    // Clears the flag when the work ends, including when the download leaves by an exception.
    // Otherwise every later download would be refused as already running.
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag.store(false); }
    } release{*busy};
    RunConfirmationDownload(run, req, cfg);
  };
  if (deps_.spawn) {
    deps_.spawn(std::move(work));
  } else {
    work();
  }
  return {};
}

// Derives the slot figures from the DXCC award statistics. The logbook is only checked for being
// open; it is not queried here. No logbook, no provider and a failed query all give the same empty
// result.
qso::SlotStats AppService::GetSlotStats() const {
  auto repo = deps_.logbook ? deps_.logbook() : nullptr;
  if (!repo || !deps_.awardStats) return {};
  auto rows = deps_.awardStats("DXCC");
  if (!rows) return {};
  return SlotStatsFromAward(*rows);
}

// Tests the stored accounts, so changes on the page have to be saved before a test can see them.
// LoTW and Clublog are handled before the client is made because their tests do not take one.
Result<std::string> AppService::TestConnection(Service s) const {
  ExternalServices cfg = Load();
  if (s == Service::LoTW) return TestLoTW(DefaultStationDataPath(), cfg.lotw);
  if (s == Service::Clublog) return TestClublog(cfg.clublog);
  // One client per test, made from the installation's options: a test must
  // reach the same address and trust the same authorities as the uploads.
  Client client(clientOptions());
  switch (s) {
    case Service::QRZ: return TestQRZ({}, &client, cfg.qrz.api_key);
    case Service::HRDLog: return TestHRDLog({}, &client, cfg.hrdlog);
    case Service::EQSL: return TestEQSL({}, &client, cfg.eqsl);
    case Service::Cloudlog: return TestCloudlog({}, &client, cfg.cloudlog);
    // Both have returned above; they are listed so that the switch names them, and the error below
    // is left for a value that no branch handles.
    case Service::Clublog:
    case Service::LoTW: break;
  }
  return Fail("unknown service");
}

Result<std::vector<StationLocation>> AppService::ListTQSLStationLocations() const {
  return ListStationLocations(DefaultStationDataPath());
}

// Registers the operations the page can call by name. The handlers capture this, so the table must
// not call them once the service is gone.
void AppService::RegisterOperations(bridge::OperationTable& table) {
  // The page never gets a stored secret back: it learns whether one is
  // stored, and an empty field it sends keeps it.
  table.Add("GetExternalServices", [this] { return PageExternalServices(source()); });
  table.Add(
      "SaveExternalServices",
      [this](nlohmann::json page) -> Status {
        // Follows the same rule as Save: the manager is reloaded only after the settings were
        // written.
        if (auto st = SavePageExternalServices(source(), page); !st) return st;
        Reload();
        return {};
      },
      bridge::Absent::Refused);
  table.Add("UploadCallsign", [this](std::string service) { return UploadCallsign(service); });
  table.Add("FindQSOsForUpload", [this](std::string service, std::string status) -> Result<bridge::Encoded> {
    auto rows = FindQSOsForUpload(service, status);
    if (!rows) return std::unexpected(rows.error());
    // Already JSON text, so it is handed over as encoded rather than parsed into a tree and
    // written out again.
    return bridge::Encoded{recordsJSON(*rows)};
  });
  // {"rows": [...], "next": {"qso_date", "id"} or null}; the page hands
  // next's two members back as the cursor of the following call, an empty
  // start text for the first page.
  table.Add("FindQSOsForUploadPage",
            [this](std::string service, std::string status, std::string afterStart, std::int64_t afterID,
                   std::int64_t limit) -> Result<bridge::Encoded> {
              std::optional<qso::UploadCursor> after;
              // The start text alone decides whether there is a cursor: with an empty one, an
              // afterID of 7 is ignored and the first page is returned.
              if (!afterStart.empty()) after = qso::UploadCursor{std::move(afterStart), afterID};
              auto page = FindQSOsForUploadPage(service, status, after, limit);
              if (!page) return std::unexpected(page.error());
              std::string out = "{\"rows\":" + recordsJSON(page->rows) + ",\"next\":";
              if (page->next) {
                // The cursor goes through the encoder so that its text is escaped properly, and
                // ordered_json keeps qso_date ahead of id.
                out += bridge::EncodeJSON(nlohmann::ordered_json{{"qso_date", page->next->qso_date}, {"id", page->next->id}});
              } else {
                out += "null";
              }
              out += '}';
              return bridge::Encoded{std::move(out)};
            });
  table.Add("UploadQSOsManual",
            [this](std::string service, std::vector<std::int64_t> ids) { return UploadQSOsManual(service, ids); });
  table.Add("DownloadConfirmations", [this](std::string service, bool addMissing, std::string since) {
    return DownloadConfirmations(service, addMissing, since);
  });
  table.Add("GetSlotStats", [this] { return GetSlotStats(); });
  static constexpr std::pair<const char*, Service> kTests[] = {
      {"TestQRZUpload", Service::QRZ},       {"TestClublogUpload", Service::Clublog},
      {"TestHRDLogUpload", Service::HRDLog}, {"TestEQSLUpload", Service::EQSL},
      {"TestCloudlogUpload", Service::Cloudlog}, {"TestLoTWUpload", Service::LoTW},
  };
  for (const auto& [name, service] : kTests) {
    // The service is captured by value, so each registered test keeps its own after the loop has
    // moved on.
    table.Add(name, [this, service] { return TestConnection(service); });
  }
  table.Add("ListTQSLStationLocations", [this] { return ListTQSLStationLocations(); });
}

}  // namespace karvex::extsvc
