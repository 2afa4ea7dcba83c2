// The eQSL client: upload of one contact through the ADIF import form, a
// test of the login, and the download of the inbox (the confirmations
// received) as an ADIF file.
//
// Import: POST <site>/qslcard/ImportADIF.cfm, form fields EQSL_USER,
// EQSL_PSWD and ADIFData. The reply is an HTML page; it says "Result: <n>
// out of <m> records added", or "duplicate", or "No match on eQSL_User/
// eQSL_Pswd" for a wrong login, or an "Error:"/"Warning:" line.
//
// Inbox: GET <site>/qslcard/DownloadInBox.cfm?UserName=..&Password=..
// [&QTHNickname=..][&RcvdSince=YYYYMMDDHHMM] answers a page that links the
// prepared .adi file; a second GET fetches that file. eQSL takes the login
// only in this query, so no error text or log line of this client ever holds
// an address (the request layer's texts never do, and nothing here adds
// one). The file is fetched only over https from the eQSL site of the
// settings: a link elsewhere is treated as a page without a link.
//
// No call retries (the upload manager does). Without a client, the import
// makes one with a 30 s time-out and the download one with 120 s, shared by
// its two requests. Any thread; the two patterns are compiled once and only
// read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "online/logbooks/config.h"
#include "online/logbooks/http.h"
#include "online/logbooks/manager.h"

namespace karvex::extsvc {

inline constexpr std::size_t kEQSLImportReplyMax = 256 * 1024;
inline constexpr std::size_t kEQSLDownloadMax = std::size_t{32} << 20;

// eqslPost sends the import form and gives the reply trimmed (a reply cut
// short is judged on what arrived). Errors: "eqsl: build request: …",
// "eqsl: request failed: …", "eqsl: http <status>: <reply or "HTTP
// <status>">".
Result<std::string> eqslPost(const Context& ctx, Client* client, std::string_view user, std::string_view password,
                             std::string_view adif);

// eqslGet fetches one address and gives the body untrimmed. Errors: "eqsl:
// build request: …", "eqsl: request failed: …", "eqsl: read response: …"
// (the body broke off), "eqsl: http <status>".
Result<std::string> eqslGet(const Context& ctx, Client& client, const std::string& url);

// UploadEQSL sends one ADIF record: "already in logbook" for a duplicate,
// else eQSL's result sentence. Errors: "eqsl: username (callsign) not set",
// "eqsl: password not set", "eqsl: empty adif record", those of eqslPost,
// "eqsl: invalid username or password", "eqsl: upload failed: <eqslReason>".
Result<UploadReply> UploadEQSL(const Context& ctx, Client* client, std::string_view user, std::string_view password,
                               std::string_view nickname, const std::string& adif);

// TestEQSL: "Credentials accepted — <USER>". Errors: the two "not set"
// ones, those of eqslPost, "eqsl: invalid username or password".
Result<std::string> TestEQSL(const Context& ctx, Client* client, const ServiceConfig& config);

// DownloadEQSLConfirmations gives the inbox file as eQSL sends it; `since`
// is "YYYY-MM-DD" or empty for the whole inbox. Errors: "eqsl:
// username/password not set", those of eqslGet, "eqsl: invalid username or
// password", "eqsl: no download link in response: <eqslNoLinkReason>",
// "eqsl: fetch adif: <eqslGet's error>".
Result<std::string> DownloadEQSLConfirmations(const Context& ctx, Client* client, std::string_view since,
                                              const ServiceConfig& config);

// eqslRecordWithNickname puts "<APP_EQSL_QTH_NICKNAME:n>nick" right before
// the record's first field; a blank nickname leaves the record unchanged.
std::string eqslRecordWithNickname(std::string_view record, std::string_view nickname);
// authErrEQSL: "invalid username or password" when eQSL did not know the
// login, else "".
std::string authErrEQSL(std::string_view reply);
// eqslReason: why an import reply added nothing (its first "error:",
// "warning:" or "bad record" line, else its first 200 bytes, else "upload
// rejected").
std::string eqslReason(std::string_view reply);
// eqslNoLinkReason: what an inbox page without a link says, without tags.
std::string eqslNoLinkReason(std::string_view page);
// stripTags drops everything between "<" and the matching ">".
std::string stripTags(std::string_view text);
// eqslRcvdSince: "2024-03-01" → "202403010000"; other shapes go without
// their dashes; "" for an empty date.
std::string eqslRcvdSince(std::string_view since);
// eqslDownloadAddress: the address of the file an inbox page links, on
// `siteRoot` ("https://host[:port]"); none without a link or for a link
// that leaves the site.
std::optional<std::string> eqslDownloadAddress(std::string_view page, std::string_view siteRoot);

// UploadEQSLCall: UploadEQSL for the manager's table, with the entry's user
// name, password and QTH nickname.
Result<UploadReply> UploadEQSLCall(const UploadCall& call);

}  // namespace karvex::extsvc
