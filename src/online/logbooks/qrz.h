// The QRZ logbook client: INSERT of one contact, FETCH of the user's
// logbook, STATUS of a logbook key. Each call is one HTTPS POST to
// <base>/api with a form body (KEY, ACTION, and ADIF or OPTION); the key
// travels only in that body, never in an address or a log line.
//
// Replies are form-encoded pairs: RESULT (OK, FAIL, AUTH), or STATUS in its
// place; REASON; LOGID of an inserted record; COUNT; CALLSIGN of the
// logbook; and, for FETCH, ADIF as the last field running to the end of the
// reply.
//
// No call retries (the upload manager does). Without a client, each makes
// one with the default options and the time-out of its action (20 s, FETCH
// 120 s); a client's own time-out applies otherwise. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "online/logbooks/form.h"
#include "online/logbooks/http.h"
#include "online/logbooks/manager.h"

namespace karvex::extsvc {

inline constexpr std::size_t kQRZReplyMax = 64 * 1024;
inline constexpr std::size_t kQRZFetchReplyMax = std::size_t{64} << 20;

// UploadQRZ inserts one ADIF record. Duplicates count as uploaded ("already
// in logbook"). Errors: "qrz: api key not set", "qrz: empty adif record",
// "qrz: build request: …", "qrz: request failed: …", "qrz: read response:
// …", "qrz: http <status>: <reply>", and those of parseQRZResponse.
Result<UploadReply> UploadQRZ(const Context& ctx, Client* client, std::string_view key, const std::string& adif);

struct QRZFetch {
  std::string adif;    // decoded ADIF records; empty when none came
  std::string result;  // RESULT, trimmed and upper-cased
  std::string count;   // COUNT, trimmed
};

// FetchQRZ downloads records; `option` ("ALL", "MODSINCE:…", "BETWEEN:…")
// is sent only when not empty. The reply is read up to 64 MiB (cut there),
// whatever its HTTP status. Errors: "qrz: api key not set", "qrz: build
// request: …", "qrz: request failed: …", "qrz: read response: …", "qrz:
// <REASON>" or "qrz: fetch rejected" for AUTH and FAIL.
Result<QRZFetch> FetchQRZ(const Context& ctx, Client* client, std::string_view key, std::string_view option);

// TestQRZ checks a key: "Connected — <call> logbook, <n> QSOs", "Connected
// — <call> logbook" or "Connected — key OK". Errors: "qrz: api key not
// set", "qrz: build request: …", "qrz: request failed: …", "qrz: bad
// response: …", "qrz: <REASON>" or "qrz: invalid API key" for AUTH and FAIL.
Result<std::string> TestQRZ(const Context& ctx, Client* client, std::string_view key);

// parseQRZResponse judges an INSERT reply (see the table in qrz.cpp).
Result<UploadReply> parseQRZResponse(std::string_view body);
// qrzStatusField: RESULT trimmed and upper-cased, else STATUS the same way.
std::string qrzStatusField(const Form& reply);
// isDuplicateReason: a FAIL reason saying the contact is already there.
bool isDuplicateReason(std::string_view reason);

// UploadQRZCall: UploadQRZ for the manager's table, with the entry's key.
Result<UploadReply> UploadQRZCall(const UploadCall& call);

}  // namespace karvex::extsvc
