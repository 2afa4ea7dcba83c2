// ADIF files and contacts from other programs as one service of the
// program: the page's import and exports with their file dialogs, the ADIF
// field catalogue, the monitor of log files other programs append to, and
// the road of the UDP links' events: the logged contacts, the calls and the
// decode spots.
//
// Thread rules: made with the application, before start-up; every method
// may be called from any thread. What it needs of the logbook core comes
// through Deps, each read when used (start-up sets the stores later, and
// tests replace the dialogs and hooks after the service is made).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "interchange/adif/importer.h"
#include "interchange/adif/writer.h"
#include "interchange/adiffiles/decode_spots.h"
#include "interchange/adiffiles/monitor.h"
#include "base/error.h"
#include "core/bridge/bridge.h"
#include "rig/cat/service.h"
#include "core/operating/operating.h"
#include "platform/dialogs/dialogs.h"
#include "core/profile/profile.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/filter.h"
#include "logbook/qso/repo.h"
#include "refdata/service/service.h"
#include "core/settings/store.h"
#include "interchange/udp/service.h"

namespace karvex::adiffiles {

// The refusal of an import asked for while another one runs.
inline constexpr std::string_view kImportRunning =
    "an ADIF import is already running; try again when it has finished";

// Logbook: the logbook in use as one picture, taken once per contact.
struct Logbook {
  // Null before start-up opened a logbook.
  std::shared_ptr<qso::Repo> repo;
  // insert stores a filled contact into this logbook (following a switch of
  // logbook under it) and gives its id.
  std::function<Result<std::int64_t>(qso::QSO&)> insert;
  // park keeps a contact whose insert failed with a lost connection in the
  // outbox of this shared logbook; true when it was parked (never for a
  // local logbook).
  std::function<bool(const Error& insertError, const qso::QSO&)> park;
};

class Service {
 public:
  struct Deps {
    // ---- The logbook core.
    // The QSO store in use; null before start-up opened it.
    std::function<std::shared_ptr<qso::Repo>()> repo;
    std::function<Logbook()> logbookInUse;
    // The settings store once start-up made it; null before.
    std::function<std::shared_ptr<settings::Store>()> settings;
    // Stores a global setting, logging a failure.
    std::function<void(const std::string& key, const std::string& value)> setSettingGlobal;
    // The profiles and the operating tree; null before start-up.
    std::function<std::shared_ptr<profile::Repo>()> profiles;
    std::function<std::shared_ptr<operating::Repo>()> operating;
    // The station's and the QSL marks' defaults of a new contact.
    std::function<void(qso::QSO&, bool withStationCall)> applyStationDefaults;
    std::function<void(qso::QSO&)> applyQSLDefaults;
    // The logbook's reference-data steps of a new contact.
    std::function<void(qso::QSO&)> applyDXCCNumber;
    std::function<bool(qso::QSO&, bool force)> applyClublogException;
    std::function<void(qso::QSO&)> refineDistrictZones;
    // Waits (bounded) for the country file's first load, so a contact of
    // the first moments after start is not stored without its entity.
    std::function<void()> awaitCountryFile;

    // ---- The logbook's follow-up of a stored contact.
    // What follows every new contact whichever road stored it (the worked
    // set), told the logbook they went into. The inserts of logbookInUse
    // tell it themselves.
    std::function<void(const std::shared_ptr<qso::Repo>& into, std::span<const qso::QSO> added)> contactsAdded;
    std::function<void()> noteLiveQSO;
    std::function<void(const qso::QSO&)> materializeAwardRefs;
    std::function<void(qso::QSO&)> saveQSORecording;
    std::function<void(std::int64_t id)> uploadQSO;
    std::function<void(const qso::QSO&)> maybeAutoSendEQSL;
    // The outbox: contacts known to wait, their count, their replay.
    std::function<bool()> offlineMode;
    std::function<Result<std::int64_t>()> pendingOffline;
    std::function<void()> replayOfflineQueue;
    // What follows an import into that logbook: every contact's award
    // references recomputed in the background, the award snapshot dropped.
    std::function<void(const std::shared_ptr<qso::Repo>& into)> contactsImported;

    // ---- The rest of the program.
    // The program's version, which exported files name.
    std::string version;
    // Whether the window exists: without it the pickers fail and the links'
    // events are dropped.
    std::function<bool()> windowOpen;
    // The file dialogs of the window shell in use; null without them.
    std::function<std::shared_ptr<dialogs::Dialogs>()> dialogs;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // Whether a page is there to take the events; empty: whenever the
    // window exists.
    std::function<bool()> pageListening;
    // Runs the follow-up of a contact in the background.
    std::function<void(std::function<void()>)> spawn;
    // The callsign and reference data: the country file, Club Log and the
    // callsign lookup.
    std::function<std::shared_ptr<refdata::Service>()> refdata;
    // Rig control, for the decode spots and the tune requests; null without it.
    std::function<cat::Service*()> rig;
    // The UDP links whose events are consumed.
    std::shared_ptr<udp::Service> links;
  };

  explicit Service(Deps deps);

  // ---- Files of the page.

  // ImportADIF imports a file: mode "all", "update" or (anything else)
  // skip duplicates; the two flags refresh the entity fields and fill the
  // station defaults; `moves` moves fields before conversion. One import
  // runs at a time. Errors: "db not initialized", "empty path",
  // kImportRunning, the importer's.
  Result<adif::ImportResult> ImportADIF(const std::string& path, const std::string& mode, bool fixEntity,
                                        bool stationDefaults, const std::map<std::string, std::string>& moves);
  // The three exports; errors "db not initialized", "empty path", "no QSOs
  // selected" (in that order), the exporter's.
  Result<adif::ExportResult> ExportADIF(const std::string& path, bool appFields,
                                        const std::vector<std::string>& fields);
  Result<adif::ExportResult> ExportADIFFiltered(const std::string& path, bool appFields,
                                                const qso::QueryFilter& filter,
                                                const std::vector<std::string>& fields);
  Result<adif::ExportResult> ExportADIFSelected(const std::string& path, bool appFields,
                                                const std::vector<std::int64_t>& ids,
                                                const std::vector<std::string>& fields);
  // ADIFExtraFields: the non-standard extras of the newest contacts, upper
  // case, sorted; none without a logbook or when it fails.
  std::vector<std::string> ADIFExtraFields();
  Result<std::string> OpenADIFFile();
  Result<std::string> SaveADIFFile();
  // The clock of the proposed export name; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> exportClock;

  // ---- Contacts from other programs.

  // LogUDPLoggedADIF logs the first contact of an ADIF text handed over by
  // another program (the page's "udp:logged_qso", the file monitor): gives
  // its id, or -1 when it waits in the outbox. Errors: "db not initialized",
  // "parse adif: …", "no valid QSO record in payload", "record missing
  // required fields (call/band/mode/date)", "duplicate (already in log
  // within ±2 min)", "insert qso: …".
  Result<std::int64_t> LogUDPLoggedADIF(const std::string& text);
  // consumeUDPEvents takes the links' events until `stop`; handleUDPEvent
  // turns one into a page event, a spot or a tune request. A logged contact
  // goes to the page, which hands it back to LogUDPLoggedADIF; with no page
  // to take it, it is logged here.
  void consumeUDPEvents(std::stop_token stop);
  void handleUDPEvent(const udp::Event& ev, DecodeSpots& spots);
  // The consumer's clock; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> udpClock;

  // ---- The ADIF file monitor: its settings ("adifmon.config") and one
  // pass over the watched files.

  ADIFMonitorConfig GetADIFMonitor();
  Status SaveADIFMonitor(ADIFMonitorConfig config);
  Result<std::string> PickADIFMonitorFile();
  void scanADIFMonitors();
  // monitorTask is the monitor's start-up task: one pass, once a window and
  // a logbook exist.
  void monitorTask();

  // The page operations of the files, the field catalogue, the monitor and
  // the contacts from other programs.
  void RegisterOperations(bridge::OperationTable& table);

 private:
  // A call request's tune: the frequency, then the mode.
  void tuneForCallRequest(const udp::Event& ev);
  // What a watched file's unfinished last record is known to be: where it
  // starts, how far it was searched for its end tag without one, and
  // whether it was given up as too long.
  struct UnfinishedTail {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t start = 0;
    std::int64_t searched = 0;
    bool givenUp = false;
  };
  // importADIFAppend logs the records appended to a watched file, reading
  // at most kMaxADIFTail bytes at a time; gives the new offset and the count
  // logged. device and inode name the file that was measured.
  std::pair<std::int64_t, int> importADIFAppend(const std::string& path, std::int64_t start, std::int64_t size,
                                                std::uint64_t device, std::uint64_t inode);
  // logRecords logs the records of bytes read at start; gives how many of
  // the bytes were consumed and the count logged, and false when a storage
  // failure ended the pass.
  bool logRecords(const std::string& path, std::string_view bytes, std::size_t& consumed, int& count);
  // tailEnd searches the unfinished record at start for its end tag, only
  // through the bytes not searched before; gives the position after the
  // tag, or nothing while the record goes on.
  std::optional<std::int64_t> tailEnd(const std::string& path, std::int64_t start, std::int64_t size,
                                      std::uint64_t device, std::uint64_t inode);
  bool windowOpen() const { return deps_.windowOpen && deps_.windowOpen(); }
  bool pageListening() const { return deps_.pageListening ? deps_.pageListening() : windowOpen(); }
  void emit(const std::string& name, const nlohmann::json& payload) const;

  Deps deps_;
  // One contact from another program at a time, so each duplicate test sees
  // the insert before it; and the monitor's settings.
  std::mutex udpLogMu_;
  std::mutex adifMonMu_;
  // Per watched path; touched by the monitor's pass only.
  std::mutex tailsMu_;
  std::map<std::string, UnfinishedTail> tails_;
  // Held for the whole of an import: two imports at once would each test
  // their records against the keys the log had before either began, and
  // both would store the same file.
  std::mutex importMu_;
};

}  // namespace karvex::adiffiles
