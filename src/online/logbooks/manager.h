// The automatic upload manager: sends each newly logged contact to the online
// logbooks armed for it, at once or after a random delay of one to two
// minutes, with up to three quick retries of a failed attempt.
//
// It knows nothing of the log, the settings or the page: it works on the
// ExternalServices record and reaches the rest through the callbacks of Deps,
// handing each the logbook the attempt took at its start.
// It sends through a table of upload functions, one per service; a service
// without one is passed over like a service that is not armed.
//
// Thread rules: every operation may be called from any thread. One lock
// guards the record and the random source and is never held while a callback
// or an upload function runs, so the callbacks must be safe to call from
// several workers at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "online/logbooks/config.h"
#include "online/logbooks/journal.h"
#include "online/logbooks/timers.h"
#include "online/logbooks/http.h"

namespace karvex::qso {
class Repo;
}

namespace karvex::extsvc {

// The logbook an upload works on: the name that tells it from the others
// (the same from one run to the next, so a recorded attempt finds its
// logbook again) and its open store. An attempt takes it once, when it
// starts, and reads and marks its contact in that store only: a switch to
// another logbook while the request is under way cannot move the mark onto
// the contact of the same number there.
struct LogbookRef {
  std::string identity;
  std::shared_ptr<qso::Repo> store;  // null: no logbook open
};

// What a service answered: `ok` means the contact is stored there (an answer
// that it is already there included); not `ok` means it was not taken, for
// the reason in `message`.
struct UploadReply {
  bool ok = false;
  std::string log_id;
  std::string message;
  // A batch taken only partly: the positions (from 0) of the records that
  // were left out, which must not be marked uploaded.
  std::vector<std::size_t> left_out{};
};

// One call of an upload function: the deadline of the whole upload, the
// options of the client it makes for its requests, the record (one ADIF
// record ended by "<EOR>\n") and the entry, normalised.
struct UploadCall {
  std::chrono::steady_clock::time_point deadline;
  const ClientOptions& client;
  const std::string& record;
  const ServiceConfig& entry;
  // A client kept for a run of uploads made one after another (the
  // close-time flush), so each reuses the connections of the one before;
  // null: the function makes a client of its own from `client`.
  Client* runClient = nullptr;
};

// CallClient: the call's run client, else a new client of its options, kept in
// `own`.
inline Client& CallClient(const UploadCall& call, std::unique_ptr<Client>& own) {
  if (call.runClient) return *call.runClient;
  own = std::make_unique<Client>(call.client);
  return *own;
}

// An error: the upload failed (not sent, not completed, refused). A function
// never retries by itself.
using UploadFunction = std::function<Result<UploadReply>(const UploadCall&)>;
using UploadTable = std::array<UploadFunction, kServices.size()>;

// BaseCall: the callsign trimmed and upper-cased; with "/" in it, its longest
// part (the first of equally long ones), so a portable mark or a foreign
// prefix does not change it.
std::string BaseCall(std::string_view call);
bool SameBaseCall(std::string_view a, std::string_view b);

// The logbook callsign a service compares before each automatic upload
// (qrz and lotw the forced station callsign, clublog and hrdlog the callsign,
// eqsl the user name, cloudlog none).
std::string LogbookCallsign(Service s, const ServiceConfig& entry);
// The station callsign put in the uploaded record: the forced one for qrz
// and lotw, else empty (the contact's own).
std::string RecordStationCallsign(Service s, const ServiceConfig& entry);

struct Deps {
  // The client options given to the network upload functions (addresses,
  // application key); their overall time-out is 20 s.
  ClientOptions Client = [] {
    ClientOptions o;
    o.timeout = std::chrono::seconds(20);
    return o;
  }();
  // The contact's record, the station callsign replaced when one is given;
  // none when the contact cannot be read. Must be present.
  std::function<std::optional<std::string>(const LogbookRef&, std::int64_t id, const std::string& stationCall)>
      BuildADIF;
  // An error: the contact is not marked (its record in the journal stays, so
  // a later attempt, answered as a duplicate, marks it). Absent: nothing is
  // marked.
  std::function<Status(const LogbookRef&, Service, std::int64_t id, const std::string& logID)> MarkUploaded;
  // qso id 0 stands for a LoTW batch.
  std::function<void(Service, std::int64_t id, const std::string& error)> NotifyError;
  // Absent: every contact is eligible.
  std::function<bool(const LogbookRef&, Service, std::int64_t id)> ShouldUpload;
  // Trimmed and upper-cased; empty when unreadable. Absent: no guard.
  std::function<std::string(const LogbookRef&, std::int64_t id)> StationCallOf;
  std::function<std::vector<std::int64_t>(const LogbookRef&, Service)> CloseUploadIDs;
  // One line of the application log, already formatted.
  std::function<void(const std::string& line)> Log;
  // The open logbook, its identity and store taken together; an upload
  // scheduled under one logbook is dropped when it finds another one open.
  // Absent: one logbook, without a store, for the whole run.
  std::function<LogbookRef()> Logbook;
  // The upload functions; an empty slot leaves its service out.
  UploadTable Uploads;
  // Where attempts run and wait; absent: a pool that starts a worker for
  // each upload under way, up to a ceiling.
  std::shared_ptr<Timers> Pool;
  // The record of attempts in flight; absent: nothing is recorded.
  std::shared_ptr<AttemptJournal> Journal;
  // The services whose key or password for the uploads is sealed away until
  // the saved passwords are unlocked. Their automatic uploads are recorded
  // in the journal and not sent: ResumeRecorded sends them once the unlock
  // has armed them, so a contact logged before the unlock is not left out.
  // Absent: none waits.
  std::function<std::vector<Service>()> Waiting;
};

class Manager {
 public:
  explicit Manager(Deps deps);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // SetConfig normalises and keeps the record and logs which services have
  // automatic upload on. Uploads already waiting keep the entry they had.
  void SetConfig(const ExternalServices& e);
  // Config: a copy of the current record (normalised).
  ExternalServices Config() const;
  // RecordDue writes the automatic uploads a contact just stored is due for
  // in the journal and returns once they are on disk; the writes of
  // contacts logged at the same time are shared. It schedules nothing.
  void RecordDue(std::int64_t id);
  // OnQSOLogged records (as RecordDue) and then schedules the automatic
  // uploads of a contact just stored.
  void OnQSOLogged(std::int64_t id);
  // ResumeRecorded tries once more, without retries, each upload the
  // journal holds for the open logbook whose service is armed now: the
  // program ended while it waited for its turn or its request was under way.
  // Called at the start and again once the saved passwords are unlocked;
  // the records of one logbook and service are taken up once a run.
  void ResumeRecorded();

  // CloseUploadCount: the contacts waiting for the close-time uploads,
  // summed over the close-time services (CloseServices) but those that wait
  // for the unlock (Deps::Waiting). 0 without CloseUploadIDs.
  std::int64_t CloseUploadCount() const;
  // FlushOnClose uploads the contacts waiting for the close-time services
  // (those CloseUploadCount counts):
  // LoTW in batches (FlushLoTW), every other service one contact at a time
  // as one attempt each, never retried. Gives how many were stored; 0
  // without CloseUploadIDs. Blocks until every upload has ended.
  std::int64_t FlushOnClose();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

std::unique_ptr<Manager> NewManager(Deps deps);

}  // namespace karvex::extsvc
