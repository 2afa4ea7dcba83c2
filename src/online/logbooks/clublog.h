// The Club Log client: one contact through the real-time form
// (<base>/realtime.php), a whole ADIF document through the batch upload
// (<base>/putlogs.php, multipart with the file "karvex.adi"), and a local
// check that the account is complete.
//
// Both requests carry the account e-mail, the password (sent exactly as
// typed), the logbook callsign (upper-cased), the user's API key or else
// the program's application key, and clientident "Karvex", only in the
// request body over verified HTTPS. Replies are free text: status 200 is
// success, anything else a refusal, which for a single contact may say it
// is a duplicate.
//
// No call retries. Without a client, each makes one with the default
// options and a time-out of 20 s (batch: 120 s). Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "online/logbooks/config.h"
#include "online/logbooks/http.h"
#include "online/logbooks/manager.h"

namespace karvex::extsvc {

inline constexpr std::size_t kClublogReplyMax = 64 * 1024;
inline constexpr std::size_t kClublogBriefBytes = 160;

// UploadClublog sends one ADIF record. Errors: the account checks
// ("clublog: account email not set", "clublog: password not set",
// "clublog: logbook callsign not set"), "clublog: empty adif record", and
// those of clublogPost.
Result<UploadReply> UploadClublog(const Context& ctx, Client* client, const std::string& adif, const ServiceConfig& cfg);

// UploadClublogADIF sends a whole document as a file. Errors: the account
// checks, "clublog: empty adif document", "clublog: build request: …",
// "clublog: request failed: …", "clublog: batch upload failed: <diag>".
Result<UploadReply> UploadClublogADIF(const Context& ctx, Client* client, std::string_view document,
                                      const ServiceConfig& cfg);

// TestClublog: "Ready — <CALL> via <email>" once the account checks pass;
// no request is made.
Result<std::string> TestClublog(const ServiceConfig& cfg);

// clublogAccountCheck: the three account checks, in order.
Status clublogAccountCheck(const ServiceConfig& cfg);
// clublogAPIKey: the user's key, trimmed, else the application key.
std::string clublogAPIKey(const ServiceConfig& cfg, const ClientOptions& options);

// clublogPost posts a form and judges the reply: 200 is ok with the reply's
// text; another status is ok ("already in logbook") when the text tells of
// a duplicate, else "clublog: upload failed: <text or HTTP status>".
// Transport errors: "clublog: build request: …", "clublog: request failed: …".
Result<UploadReply> clublogPost(const Context& ctx, Client* client, const std::string& url, std::vector<Field> fields);

// isClublogDuplicate: the reply says "duplicate" or "already" (any case);
// the status is not looked at.
bool isClublogDuplicate(long status, std::string_view reply);

// clublogFailureDiag: "HTTP <status> — <text>" with the page's text, then
// the Server header and the headers intermediaries add (CF-RAY...).
std::string clublogFailureDiag(const Reply& reply, std::string_view trimmed);

// stripHTMLBrief: the text without markup, white space collapsed, cut to
// 160 bytes on a character boundary with "…" added when longer.
std::string stripHTMLBrief(std::string_view text);

// UploadClublogCall: UploadClublog for the manager's table.
Result<UploadReply> UploadClublogCall(const UploadCall& call);

}  // namespace karvex::extsvc
