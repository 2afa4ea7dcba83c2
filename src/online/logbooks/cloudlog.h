// The Cloudlog client, for the user's own Cloudlog or Wavelog server: one
// contact at a time posted as JSON to <server>/index.php/api/qso, and the
// same post with no record to test the address, the API key and the station
// profile.
//
// Request, keys in this order: {"key": <API key>, "station_profile_id":
// <profile, as text>, "type": "adif", "string": <one ADIF record>}. Reply:
// {"status", "reason", ...}; a "status" of "failed" (any letter case) is a
// refusal whatever the HTTP status, else the HTTP status decides. The key
// travels only in the body, never in an address or a log line.
//
// The server's address is what the user typed. One typed without a scheme
// is reached over https, so the key is not sent in the clear unless the user
// wrote "http://" for a server on the local network.
//
// No call retries (the upload manager does). Without a client, each makes
// one with the default options and a 20 s time-out. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "online/logbooks/config.h"
#include "online/logbooks/http.h"
#include "online/logbooks/manager.h"

namespace karvex::extsvc {

inline constexpr std::size_t kCloudlogReplyMax = 64 * 1024;

// cloudlogEndpoint: the API address of a typed server address; a bare
// server, its front page (".../index.php") and the API itself (".../api/qso",
// ".../index.php/api/qso", trailing "/" or not) give the same one. Error:
// "cloudlog: URL not set".
Result<std::string> cloudlogEndpoint(std::string_view typed);

struct CloudlogAnswer {
  std::string text;  // the reply, trimmed
  long status = 0;
};

// cloudlogPost sends one request and gives the reply whatever its status.
// Errors: "cloudlog: encode request: …", "cloudlog: build request: …",
// "cloudlog: request failed: …".
Result<CloudlogAnswer> cloudlogPost(const Context& ctx, Client* client, const std::string& api, std::string_view key,
                                    std::string_view stationID, std::string_view type, std::string_view adif);

// cloudlogReason: why a reply is a refusal, "" when it means success.
std::string cloudlogReason(std::string_view reply, long status);

// UploadCloudlog sends one ADIF record: "uploaded to <api> (HTTP <status>)".
// Errors: "cloudlog: URL not set", "cloudlog: API key not set", "cloudlog:
// station ID not set", "cloudlog: empty adif record", those of cloudlogPost,
// "cloudlog: POST <api> → HTTP <status>: <cloudlogReason>".
Result<UploadReply> UploadCloudlog(const Context& ctx, Client* client, const std::string& adif,
                                   const ServiceConfig& config);

// TestCloudlog: "Connected — station profile <id>". Errors: those of the
// checks and of cloudlogPost, "cloudlog: <cloudlogReason>".
Result<std::string> TestCloudlog(const Context& ctx, Client* client, const ServiceConfig& config);

// UploadCloudlogCall: UploadCloudlog for the manager's table.
Result<UploadReply> UploadCloudlogCall(const UploadCall& call);

}  // namespace karvex::extsvc
