/*
 * Speaks to the QRZ logbook in form posts and turns its replies into results or worded errors.
 * Every action trims and checks the key first, then posts through one shared helper that words the
 * failures of the request itself. An upload is judged strictly, by read error, HTTP status and
 * fields in that order, while fetch and key test go by the fields whatever the status. Replies to
 * upload and key test are logged quoted before they are parsed, so a malformed one can still be
 * read in the log.
 */
#include "online/logbooks/qrz.h"

#include "base/text.h"
#include "online/logbooks/log.h"

namespace karvex::extsvc {

namespace {

using std::chrono::seconds;

constexpr std::string_view kPath = "/api";

std::unexpected<Error> KeyNotSet() { return Fail("qrz: api key not set"); }

// Send posts one action and reads its reply up to `maxReply`; the failures
// of the request itself come back worded for the caller.
Result<Reply> Send(const Context& ctx, Client* client, std::vector<Field> fields, std::size_t maxReply,
                   seconds ownTimeout) {
  // Holds the client made when the caller gave none; `c` refers into it, so it has to live until
  // the reply is back.
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, ownTimeout);
  Request req = Request::PostForm(JoinURL(c.options().endpoints.qrz, kPath), std::move(fields));
  req.maxReply = maxReply;
  auto reply = c.Do(ctx, req);
  if (!reply) {
    return FailWrap(FailureOf(reply.error()) == RequestFailure::Build ? "qrz: build request" : "qrz: request failed",
                    reply.error());
  }
  return reply;
}

std::string Upper(std::string_view s) { return ToUpperASCII(TrimSpace(s)); }

}  // namespace

// STATUS counts only when RESULT is missing or blank: "RESULT= &STATUS=ok" gives "OK", while
// "RESULT=FAIL&STATUS=OK" gives "FAIL".
std::string qrzStatusField(const Form& reply) {
  std::string result = Upper(reply.First("RESULT"));
  return result.empty() ? Upper(reply.First("STATUS")) : result;
}

// "exists" counts only together with "unable to add", so "record exists" alone is no duplicate.
// The text is lowered first, so the case QRZ uses does not matter.
bool isDuplicateReason(std::string_view reason) {
  std::string r = ToLowerASCII(reason);
  return r.find("duplicate") != std::string::npos || r.find("already") != std::string::npos ||
         (r.find("unable to add") != std::string::npos && r.find("exists") != std::string::npos);
}

// Only a reply that parses as a form is judged. The reason is bounded before it enters any
// message, and a reply with neither RESULT nor STATUS ends at the last line as unexpected status
// "".
Result<UploadReply> parseQRZResponse(std::string_view body) {
  auto form = ParseForm(TrimSpace(body));
  if (!form) return FailWrap(fmt::format("qrz: bad response {}", QuotePeer(body)), form.error());
  const std::string outcome = qrzStatusField(*form);
  const std::string reason = BoundedText(TrimSpace(form->First("REASON")));
  std::string logID = Trimmed(form->First("LOGID"));
  // A contact QRZ reports as already there counts as uploaded, so it is
  // marked and not sent again.
  if (outcome == "OK") return UploadReply{true, std::move(logID), reason};
  if (outcome == "AUTH") return Failf("qrz: auth error: {}", reason);
  // Must come before the plain FAIL below, which would otherwise report a contact already there as
  // a failed upload. The LOGID is kept when QRZ sends one.
  if (outcome == "FAIL" && isDuplicateReason(reason)) return UploadReply{true, std::move(logID), "already in logbook"};
  if (outcome == "FAIL") return Failf("qrz: upload failed: {}", reason);
  return Failf("qrz: unexpected status {} ({})", Quote(BoundedText(outcome)), reason);
}

Result<UploadReply> UploadQRZ(const Context& ctx, Client* client, std::string_view key, const std::string& adif) {
  const std::string_view k = TrimSpace(key);
  if (k.empty()) return KeyNotSet();
  if (TrimSpace(adif).empty()) return Fail("qrz: empty adif record");
  auto reply = Send(ctx, client, {{"KEY", std::string(k)}, {"ACTION", "INSERT"}, {"ADIF", adif}}, kQRZReplyMax, seconds(20));
  if (!reply) return std::unexpected(reply.error());
  if (reply->readError) return FailWrap("qrz: read response", *reply->readError);
  const std::string_view trimmed = TrimSpace(reply->body);
  // Comes before the fields are looked at: a 503 whose body says RESULT=OK is still an error.
  if (reply->status != 200) return Failf("qrz: http {}: {}", reply->status, BoundedText(trimmed));
  Logf("qrz: INSERT raw response: {}", QuotePeer(trimmed));
  return parseQRZResponse(reply->body);
}

Result<QRZFetch> FetchQRZ(const Context& ctx, Client* client, std::string_view key, std::string_view option) {
  const std::string_view k = TrimSpace(key);
  if (k.empty()) return KeyNotSet();
  std::vector<Field> fields{{"KEY", std::string(k)}, {"ACTION", "FETCH"}};
  if (!option.empty()) fields.emplace_back("OPTION", std::string(option));
  auto reply = Send(ctx, client, std::move(fields), kQRZFetchReplyMax, seconds(120));
  if (!reply) return std::unexpected(reply.error());
  if (reply->readError) return FailWrap("qrz: read response", *reply->readError);

  // The ADIF runs from the first "ADIF=" to the end of the reply. The reply
  // may be 64 MiB: the ADIF keeps the reply's own buffer, cut in place.
  QRZFetch out;
  std::string head;
  // Split by hand because unescaped ADIF may itself hold "&", which a form parser would take for
  // the next field. In "RESULT=OK&COUNT=1&ADIF=x" the mark is at 18: the head is the first 18
  // characters, and 18 + 5 are cut off to leave "x".
  std::size_t at = reply->body.find("ADIF=");
  if (at == std::string::npos) {
    head = std::move(reply->body);
  } else {
    head = reply->body.substr(0, at);
    out.adif = std::move(reply->body);
    out.adif.erase(0, at + 5);
  }
  while (head.ends_with('&')) head.pop_back();
  Form form = ParseFormLenient(head);
  out.result = Upper(form.First("RESULT"));
  out.count = Trimmed(form.First("COUNT"));
  // Only these two reject the fetch. Any other RESULT, an empty one included, is handed to the
  // caller in out.result.
  if (out.result == "AUTH" || out.result == "FAIL") {
    std::string reason = BoundedText(TrimSpace(form.First("REASON")));
    return Failf("qrz: {}", reason.empty() ? "fetch rejected" : reason);
  }
  // An escaped "<" is the sign that the whole text is escaped. Without this test plain ADIF would
  // be harmed, since unescaping turns "+" into a blank and "W1AW+1" into "W1AW 1".
  if (out.adif.find("%3C") != std::string::npos || out.adif.find("%3c") != std::string::npos) {
    (void)FormUnescapeInPlace(out.adif);  // a bad escape leaves the text as it came
  }
  // Runs after the percent escapes because those can hide references: "%26lt%3B" first becomes
  // "&lt;" and only here "<".
  if (out.adif.find("&lt;") != std::string::npos || out.adif.find("&gt;") != std::string::npos ||
      out.adif.find("&amp;") != std::string::npos) {
    DecodeHTMLReferencesInPlace(out.adif);
  }
  return out;
}

Result<std::string> TestQRZ(const Context& ctx, Client* client, std::string_view key) {
  const std::string_view k = TrimSpace(key);
  if (k.empty()) return KeyNotSet();
  auto reply = Send(ctx, client, {{"KEY", std::string(k)}, {"ACTION", "STATUS"}}, kQRZReplyMax, seconds(20));
  if (!reply) return std::unexpected(reply.error());
  // A reply that broke off is judged on what arrived; its status does not
  // matter either.
  const std::string_view trimmed = TrimSpace(reply->body);
  Logf("qrz: STATUS raw response: {}", QuotePeer(trimmed));
  auto form = ParseForm(trimmed);
  if (!form) return FailWrap("qrz: bad response", form.error());
  const std::string outcome = qrzStatusField(*form);
  if (outcome == "AUTH" || outcome == "FAIL") {
    std::string reason = BoundedText(TrimSpace(form->First("REASON")));
    return Failf("qrz: {}", reason.empty() ? "invalid API key" : reason);
  }
  const std::string call = BoundedText(TrimSpace(form->First("CALLSIGN")));
  const std::string count = BoundedText(TrimSpace(form->First("COUNT")));
  // The count is told only beside a call sign; COUNT=12 without CALLSIGN gives "key OK".
  if (!call.empty() && !count.empty()) return fmt::format("Connected — {} logbook, {} QSOs", call, count);
  if (!call.empty()) return fmt::format("Connected — {} logbook", call);
  return std::string("Connected — key OK");
}

// `own` keeps a client made for this call alive until the upload returns. The manager's deadline
// travels in the context.
Result<UploadReply> UploadQRZCall(const UploadCall& call) {
  std::unique_ptr<Client> own;
  Client& client = CallClient(call, own);
  return UploadQRZ(Context{call.deadline, {}}, &client, call.entry.api_key, call.record);
}

}  // namespace karvex::extsvc
