// The LoTW client: contacts signed and uploaded through the TQSL program,
// TQSL's own list of station locations, the test of the LoTW settings, and
// the confirmation report of the LoTW website.
//
// TQSL is run from an argument vector, never through a shell:
//   -d -x -a all -l <location> -u [-p <key password>] [-t <log>] <file>
// "-a all" has TQSL sign a contact it signed before as well, so a batch
// whose marks were lost (a crash after the upload) is simply sent again.
// Exit codes judged here: 0 uploaded; 9 uploaded with some contacts left
// out; 8 nothing signed (no certificate valid for the location's call, or
// every contact outside the certificate's dates); anything else a failure.
// TQSL names every contact it leaves out on a line of its output ending in
// "on line N", N being the line of the upload file; a contact it names as
// already uploaded is signed all the same under "-a all".
//
// The upload file and TQSL's log live in a folder of the user's own (mode
// 0700: under XDG_RUNTIME_DIR, else a folder made once per run under the
// temporary folder), never under a fixed name where other users write. The
// argument list carries the key password and is never logged.
//
// Thread rules: no state between calls; every function may run on several
// threads at once. Each upload writes its own file.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "online/logbooks/config.h"
#include "online/logbooks/http.h"
#include "online/logbooks/manager.h"

namespace karvex::extsvc {

// A run of TQSL still going this long after its start is killed.
inline constexpr std::chrono::milliseconds kTQSLTimeLimit = std::chrono::seconds(90);

// One TQSL station location; dxcc 0 when the file gives none.
struct StationLocation {
  std::string name;
  std::string call;
  std::string grid;
  int dxcc = 0;
  bool operator==(const StationLocation&) const = default;
};
void to_json(nlohmann::json& j, const StationLocation& l);

// UploadLoTW signs and uploads the ADIF records (one, or several joined by
// line feeds) through TQSL. `folder` holds the upload file; blank: the
// private folder above. The log id is always empty. On success
// `left_out` holds the positions of the records TQSL did not sign (all of
// them when it reports leaving some out without naming them).
// Errors: "lotw: TQSL path not set", "lotw: tqsl.exe not found at %q",
// "lotw: station location not set", "lotw: empty adif record",
// "lotw: create temp file: …", "lotw: write temp file: …",
// "lotw: run tqsl: …", "lotw: tqsl failed (code %d): <output, or
// "tqsl exit code %d" when it printed nothing>" (a killed run has code -1).
Result<UploadReply> UploadLoTW(const std::string& folder, const std::string& adif, const ServiceConfig& cfg,
                               std::chrono::milliseconds limit = kTQSLTimeLimit);
// UploadLoTWCall: UploadLoTW as the manager calls it, in the system's
// folder. The caller's deadline does not cut a TQSL run short: the run has
// its own limit.
Result<UploadReply> UploadLoTWCall(const UploadCall& call);

// ListStationLocations reads a TQSL station data file: one entry per
// "StationData" element in file order. Errors: "read station_data: …",
// "parse station_data: …" (also for another root element).
Result<std::vector<StationLocation>> ListStationLocations(const std::string& path);

// TestLoTW checks the TQSL path and that the station location (letter case
// aside) is one of the file's. Gives "Ready — TQSL found, location %q (%s)".
// Errors: "lotw: tqsl.exe not found (set the TQSL path)", "lotw: pick a
// station location", "lotw: can't read station locations: …", "lotw:
// station location %q not found in TQSL".
Result<std::string> TestLoTW(const std::string& stationDataPath, const ServiceConfig& cfg);

// DownloadLoTWConfirmations downloads the account's LoTW confirmation
// report as ADIF, unchanged: `since` ("YYYY-MM-DD") and `ownCall` narrow it
// when not blank; `client` none: a client of the default options with a
// 120 s time-out. The report is read up to 32 MiB. Errors: "lotw: website
// login (username/password) not set", "lotw: build request: …", "lotw:
// request failed: …", "lotw: read response: …", "lotw: http %d", the login
// advice (an HTML page: LoTW's answer to a login it refused), "lotw:
// unexpected response: <the first 200 bytes>…". None shows the address or
// its query, which holds the password.
Result<std::string> DownloadLoTWConfirmations(const Context& ctx, Client* client, const std::string& since,
                                              const std::string& ownCall, const ServiceConfig& cfg);

// DefaultStationDataPath: where TQSL keeps the user's station locations:
// "$TQSLDIR/station_data", else "$HOME/.tqsl/station_data"; empty when
// neither variable is set.
std::string DefaultStationDataPath();

}  // namespace karvex::extsvc
