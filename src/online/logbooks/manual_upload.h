// Uploads the operator starts by hand for chosen contacts (the QSL manager's
// upload, the log grid's "Send to" entries). Unlike the automatic path there
// is no eligibility test, no callsign comparison and no retry: exactly the
// contacts given are sent, once.
//
// Each service is sent the way it takes records best: LoTW as signed TQSL
// batches, Club Log as documents of 100 records, HRDLog, the QRZ logbook and
// eQSL one request per contact. All requests of a run go one after another
// through the run's own client, so they share its connections.
//
// Thread rules: a run works alone on its own copy of the accounts and ids;
// several runs may go at once (the logbook store is safe for that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "online/logbooks/config.h"
#include "online/logbooks/http.h"
#include "logbook/qso/ids.h"
#include "logbook/qso/repo.h"

namespace karvex::extsvc {

inline constexpr std::size_t kClublogManualBatch = 100;
inline constexpr std::size_t kHRDLogMarkGroup = 200;
inline constexpr std::size_t kHRDLogProgressEvery = 50;
// The QRZ and eQSL runs mark the contacts sent this many at a time (and at
// the end), each group while the next is sent: a contact sent but not yet
// marked when the program stops is sent again next time, which both
// services take as already there.
inline constexpr std::size_t kPerContactMarkGroup = 200;
// TQSL has a time limit per run; larger selections are signed in runs of
// this many records.
inline constexpr std::size_t kLoTWManualChunk = 10000;
// Ids read per statement when a run reads the contacts (every service but
// LoTW): the store's own statement size. A larger slice is read in two
// passes (the ids put in the store's order first, then the rows in
// statements of that size), which cost a third of the reading.
inline constexpr std::size_t kManualReadSlice = qso::kIDChunkSize;
// The QRZ and eQSL runs read this many first, so that the first request
// goes out without waiting for a whole slice; the next slice is read
// meanwhile, in less time than these take to send.
inline constexpr std::size_t kManualFirstSlice = 100;

struct ManualUploadDeps {
  std::shared_ptr<qso::Repo> repo;
  // The upload record of a contact with a station callsign override ("":
  // its own); none when the contact cannot be read.
  std::function<std::optional<std::string>(std::int64_t id, const std::string& stationCall)> buildADIF;
  // Sets the status and date, stores a log id, logs and tells the page.
  std::function<void(Service s, std::int64_t id, const std::string& logID)> markUploaded;
  // The same for a group of contacts at once (one transaction).
  std::function<void(Service s, std::span<const qso::UploadMark> marks)> markUploadedEach;
  std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
  std::function<void(const std::string& line)> log;
  ClientOptions client;
  // Where TQSL's upload file goes; "": the private temporary folder.
  std::string lotwFolder;
};

// ManualDisplayName: the service as the closing toast names it.
std::string ManualDisplayName(Service s);

// RunManualUpload sends the contacts of `ids` to one service and reports
// line by line ("qslmgr:log"), then "qslmgr:done" and a toast. Cloudlog has
// no manual upload and is ignored.
void RunManualUpload(const ManualUploadDeps& deps, Service s, const ExternalServices& cfg,
                     const std::vector<std::int64_t>& ids);

}  // namespace karvex::extsvc
