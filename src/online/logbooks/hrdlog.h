// The HRDLog client: one contact at a time posted to <base>/NewEntry.aspx as
// a form (Callsign, Code, App, ADIFData), and the same post with no record to
// test the callsign and its upload code. The code travels only in the form
// body, never in an address or a log line.
//
// The reply is a short text: "<insert>1" means the record is stored,
// "<insert>0" that HRDLog holds it already; the login failures are told by
// "invalid token" and "unknown user". Markers are found in any letter case.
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

inline constexpr std::size_t kHRDLogReplyMax = 64 * 1024;
// The program's name as HRDLog lists the uploading application.
inline constexpr std::string_view kHRDLogApp = "Karvex";

// hrdlogPost sends the form and gives the reply trimmed. Errors: "hrdlog:
// build request: …", "hrdlog: request failed: …", "hrdlog: http <status>:
// <reply or "HTTP <status>">".
Result<std::string> hrdlogPost(const Context& ctx, Client* client, std::string_view callsign, std::string_view code,
                               std::string_view adif);

// authErrHRDLog: "invalid upload code", "callsign not registered at HRDLog",
// or "" when the reply shows no login failure.
std::string authErrHRDLog(std::string_view reply);

// UploadHRDLog sends one ADIF record: "uploaded", or "already in logbook"
// for a record HRDLog holds. Errors: "hrdlog: station callsign not set",
// "hrdlog: upload code not set", "hrdlog: empty adif record", those of
// hrdlogPost, "hrdlog: upload failed: <authErrHRDLog, the reply, or "upload
// rejected">".
Result<UploadReply> UploadHRDLog(const Context& ctx, Client* client, std::string_view callsign, std::string_view code,
                                 const std::string& adif);

// TestHRDLog: "Credentials accepted — <CALL>". Errors: the two "not set"
// ones, those of hrdlogPost, "hrdlog: <authErrHRDLog>".
Result<std::string> TestHRDLog(const Context& ctx, Client* client, const ServiceConfig& config);

// UploadHRDLogCall: UploadHRDLog for the manager's table, with the entry's
// callsign and code.
Result<UploadReply> UploadHRDLogCall(const UploadCall& call);

}  // namespace karvex::extsvc
