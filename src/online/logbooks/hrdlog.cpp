/*
 * Sends contacts to HRDLog and turns its free-text replies into results. Uploading and testing
 * share one path: the credentials are normalised and checked, hrdlogPost sends the form and turns
 * transport failures and any status but 200 into errors, and the caller then searches the
 * remaining text for markers. No state is kept here between calls; connections belong to the
 * client passed in or made for the call.
 */
#include "online/logbooks/hrdlog.h"

#include "base/text.h"
#include "online/logbooks/log.h"

namespace karvex::extsvc {

namespace {

constexpr std::string_view kPath = "/NewEntry.aspx";

// Compares bytes exactly, so callers lower-case the reply first and the needles must be written in
// lower case.
bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

struct Credentials {
  std::string callsign;
  std::string code;
};

// Trims before testing, so a value of spaces counts as not set. Only the callsign is upper-cased;
// the code keeps its letter case.
Result<Credentials> CheckCredentials(std::string_view callsign, std::string_view code) {
  Credentials c{ToUpperASCII(TrimSpace(callsign)), Trimmed(code)};
  if (c.callsign.empty()) return Fail("hrdlog: station callsign not set");
  if (c.code.empty()) return Fail("hrdlog: upload code not set");
  return c;
}

}  // namespace

Result<std::string> hrdlogPost(const Context& ctx, Client* client, std::string_view callsign, std::string_view code,
                               std::string_view adif) {
  // The reference below may point into this owner, so it must stay in scope until the request is
  // done.
  std::unique_ptr<Client> own;
  Client& c = ClientOr(client, own, std::chrono::seconds(20));
  Request req = Request::PostForm(JoinURL(c.options().endpoints.hrdlog, kPath),
                                  {{"Callsign", ToUpperASCII(TrimSpace(callsign))},
                                   {"Code", Trimmed(code)},
                                   {"App", std::string(kHRDLogApp)},
                                   {"ADIFData", std::string(adif)}});
  req.maxReply = kHRDLogReplyMax;
  auto reply = c.Do(ctx, req);
  if (!reply) {
    return FailWrap(
        FailureOf(reply.error()) == RequestFailure::Build ? "hrdlog: build request" : "hrdlog: request failed",
        reply.error());
  }
  // A body that broke off is judged on what arrived: the markers are short
  // and come first.
  std::string text = Trimmed(reply->body);
  // Judged before any marker: a 403 carrying "<insert>1" is still an error.
  if (reply->status != 200) {
    return Failf("hrdlog: http {}: {}", reply->status,
                 text.empty() ? fmt::format("HTTP {}", reply->status) : BoundedText(text));
  }
  return text;
}

std::string authErrHRDLog(std::string_view reply) {
  const std::string lower = ToLowerASCII(reply);
  if (Contains(lower, "invalid token")) return "invalid upload code";
  if (Contains(lower, "unknown user")) return "callsign not registered at HRDLog";
  return {};
}

Result<UploadReply> UploadHRDLog(const Context& ctx, Client* client, std::string_view callsign, std::string_view code,
                                 const std::string& adif) {
  auto creds = CheckCredentials(callsign, code);
  if (!creds) return std::unexpected(creds.error());
  // Only the test uses trimmed text; the record is sent exactly as given.
  if (TrimSpace(adif).empty()) return Fail("hrdlog: empty adif record");
  auto reply = hrdlogPost(ctx, client, creds->callsign, creds->code, adif);
  if (!reply) return std::unexpected(reply.error());
  // Logged before it is judged, so rejected replies can be read in the log too.
  Logf("hrdlog: upload reply: {}", QuotePeer(*reply));
  const std::string lower = ToLowerASCII(*reply);
  // A stored record wins over a login failure text beside it: HRDLog took it.
  if (Contains(lower, "<insert>1")) return UploadReply{true, {}, "uploaded"};
  // A duplicate counts as success, since the contact is in the logbook either way.
  if (Contains(lower, "<insert>0")) return UploadReply{true, {}, "already in logbook"};
  std::string reason = authErrHRDLog(*reply);
  // The reply arrives trimmed, so a body of blanks is empty here and gets the fixed text.
  if (reason.empty()) reason = reply->empty() ? "upload rejected" : BoundedText(*reply);
  return Failf("hrdlog: upload failed: {}", reason);
}

// Posts directly because UploadHRDLog refuses an empty record. Any 200 reply without a known login
// failure counts as accepted, even "<insert>0" or an empty body.
Result<std::string> TestHRDLog(const Context& ctx, Client* client, const ServiceConfig& config) {
  auto creds = CheckCredentials(config.callsign, config.code);
  if (!creds) return std::unexpected(creds.error());
  auto reply = hrdlogPost(ctx, client, creds->callsign, creds->code, "");
  if (!reply) return std::unexpected(reply.error());
  if (std::string reason = authErrHRDLog(*reply); !reason.empty()) return Failf("hrdlog: {}", reason);
  return fmt::format("Credentials accepted \u2014 {}", creds->callsign);
}

Result<UploadReply> UploadHRDLogCall(const UploadCall& call) {
  // Declared ahead of the reference so that a client placed in it lives until the upload returns.
  std::unique_ptr<Client> own;
  Client& client = CallClient(call, own);
  return UploadHRDLog(Context{call.deadline, {}}, &client, call.entry.callsign, call.entry.code, call.record);
}

}  // namespace karvex::extsvc
