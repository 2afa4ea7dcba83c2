// Confirmations brought back from the QRZ logbook, the eQSL inbox and the
// LoTW report into the log: one run fetches the service's ADIF, reads the
// log once into an in-memory index, hands every downloaded record to the
// service's handler, which marks, clears or adds the contact it belongs to,
// and reports line by line ("qslmgr:log"), with the list of handled
// confirmations ("qslmgr:confirmations") and a closing count
// ("qslmgr:done").
//
// Matching: QRZ and eQSL find the logged contact of the same call, band and
// mode (LSB, USB and SSB alike) whose start is nearest within 10 minutes;
// LoTW needs the same minute and the same mode text (its report is exact).
//
// The run remembers, per service and station profile, the UTC date of its
// last complete download (profile scope + "extsvc.<service>.last_download";
// the store adds the profile's prefix once more, as the rest of the group
// does), so "last" asks only for what is new. A download whose ADIF was cut
// short keeps the old date: the records after the cut would otherwise never
// be fetched again.
//
// Downloaded values reach the log only through the store's bound statements;
// field names the log has no column for go into the extras, never into SQL.
//
// Thread rules: a run works alone on its own copy of the accounts and its own
// state; the logbook and settings stores guard themselves.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "interchange/adif/reader.h"
#include "online/logbooks/config.h"
#include "online/logbooks/http.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/sets.h"
#include "core/settings/store.h"

namespace karvex::extsvc {

inline constexpr std::chrono::minutes kConfirmationTolerance{10};
// The "ADIF head:" line shows this much of a QRZ reply.
inline constexpr std::size_t kADIFHeadBytes = 300;
// The "Fields seen" line lists at most this many names, each cut at
// kFieldNameShown bytes: the names come from the service, and a reply of a
// million made-up names must not make one line of megabytes.
inline constexpr std::size_t kFieldsSeenMax = 500;
inline constexpr std::size_t kFieldNameShown = 64;
// A callsign, band or mode in a line is cut at this many bytes.
inline constexpr std::size_t kLineValueBytes = 64;
// Clients of a download wait this long for their reply.
inline constexpr std::chrono::seconds kDownloadTimeout{120};
// LoTW marks are written this many to a transaction: a commit per contact
// costs the log a write of the file each, and smaller batches rewrite the
// same index pages once per batch; the writers of the logbook (a contact
// logged meanwhile) still take their turn between two batches, a few tenths
// of a second apart.
inline constexpr std::size_t kMarksPerWrite = 10000;

// ConfirmationItem: one handled confirmation of a run's report.
struct ConfirmationItem {
  std::string callsign;
  qso::Time qso_date = qso::kZeroTime;  // JSON: YYYY-MM-DDTHH:MM:SSZ
  std::string band;
  std::string mode;
  std::string country;
  bool new_dxcc = false;
  bool new_band = false;
  bool new_mode = false;
  bool new_slot = false;
};
void to_json(nlohmann::json& j, const ConfirmationItem& c);

// qrzRecordConfirmed: the record's "app_qrzlog_status", trimmed, is "C" in
// either case.
bool qrzRecordConfirmed(const adif::Record& record);

// lastDownloadKey: "extsvc.<service>.last_download".
std::string lastDownloadKey(std::string_view service);

struct ConfirmationDeps {
  std::shared_ptr<qso::Repo> repo;
  std::shared_ptr<settings::Store> store;  // null: "last" means everything, no date stored
  std::string scope;                       // "p<id>." of the active profile
  // uploadOwnerCall of the service, read when the run needs it.
  std::function<std::string(Service)> ownerCall;
  // Fills a contact's empty entity fields from the country file.
  std::function<void(qso::QSO&)> enrich;
  std::function<void()> invalidateAwardStats;
  // What follows every contact added (the worked set), told the logbook.
  std::function<void(const std::shared_ptr<qso::Repo>& into, std::span<const qso::QSO> added)> contactsAdded;
  std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
  // The options of the run's client; its time-out is kDownloadTimeout.
  ClientOptions client;
};

struct ConfirmationRequest {
  std::string service;  // "qrz", "eqsl" or "lotw", exactly
  bool addMissing = false;
  std::string since;    // "last", a date YYYY-MM-DD, or "" for everything
};

// RunConfirmationDownload runs one download to its end and always closes it
// with exactly one "qslmgr:done".
void RunConfirmationDownload(const ConfirmationDeps& deps, const ConfirmationRequest& request,
                             const ExternalServices& cfg);

// The award statistics rows GetSlotStats reads.
struct AwardRowTotals {
  std::string label;
  std::int64_t total = 0;
  std::int64_t grand_total = 0;
};
// SlotStatsFromAward: the entities and band slots of the rows "WORKED" and
// "CONFIRMED"; the class fields stay 0.
qso::SlotStats SlotStatsFromAward(const std::vector<AwardRowTotals>& rows);

}  // namespace karvex::extsvc
