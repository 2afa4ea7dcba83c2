/*
 * Posts one contact as JSON to a Cloudlog or Wavelog server and turns the answer into a success or
 * a reason for refusal. UploadCloudlog and TestCloudlog take the same path: CheckConfig makes a
 * Target from the entry, cloudlogPost sends the request, and cloudlogReason judges the reply. A
 * step that fails returns its error at once, so an incomplete entry causes no request.
 */
#include "online/logbooks/cloudlog.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "online/logbooks/log.h"

namespace karvex::extsvc {

namespace {

constexpr std::string_view kAPIPath = "index.php/api/qso";

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  // The length is compared first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return s.size() >= suffix.size() && StartsWithNoCaseASCII(s.substr(s.size() - suffix.size()), suffix);
}

void TrimTrailingSlashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

// What a request needs from the entry. As CheckConfig returns it, key and stationID are trimmed
// and not empty, and api is the full API address.
struct Target {
  std::string api;
  std::string key;
  std::string stationID;
};

// CheckConfig: the address is judged before the key, so a blank form asks
// for the address first.
Result<Target> CheckConfig(const ServiceConfig& config) {
  auto api = cloudlogEndpoint(config.url);
  if (!api) return std::unexpected(api.error());
  Target t{std::move(*api), Trimmed(config.api_key), Trimmed(config.station_id)};
  if (t.key.empty()) return Fail("cloudlog: API key not set");
  if (t.stationID.empty()) return Fail("cloudlog: station ID not set");
  return t;
}

// A member of the reply as text; a member of another kind means the reply is
// not the API's answer at all.
bool TextMember(const nlohmann::json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  // A missing or null member is accepted and leaves out as it was, so a reply without a "reason"
  // yields an empty one.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

Result<std::string> cloudlogEndpoint(std::string_view typed) {
  std::string url = Trimmed(typed);
  if (url.empty()) return Fail("cloudlog: URL not set");
  if (!StartsWithNoCaseASCII(url, "http://") && !StartsWithNoCaseASCII(url, "https://")) url = "https://" + url;
  TrimTrailingSlashes(url);
  for (std::string_view ending : {"/index.php/api/qso", "/api/qso", "/index.php"}) {
    if (EndsWithNoCase(url, ending)) {
      url.resize(url.size() - ending.size());
      TrimTrailingSlashes(url);
    }
  }
  return url + "/" + std::string(kAPIPath);
}

Result<CloudlogAnswer> cloudlogPost(const Context& ctx, Client* client, const std::string& api, std::string_view key,
                                    std::string_view stationID, std::string_view type, std::string_view adif) {
  std::string body;
  try {
    // Servers read the members in this order; a byte that is not UTF-8 is
    // sent as U+FFFD rather than refusing the whole contact.
    nlohmann::ordered_json req;
    req["key"] = std::string(key);
    req["station_profile_id"] = std::string(stationID);
    req["type"] = std::string(type);
    req["string"] = std::string(adif);
    body = req.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(fmt::format("cloudlog: encode request: {}", e.what()));
  }
  std::unique_ptr<Client> own;
  // When the caller passes no client, own holds the one made here, so it must live as long as c.
  Client& c = ClientOr(client, own, std::chrono::seconds(20));
  Request req = Request::PostJSON(api, std::move(body));
  req.headers.emplace_back("Accept", "application/json");
  req.maxReply = kCloudlogReplyMax;
  auto reply = c.Do(ctx, req);
  if (!reply) {
    return FailWrap(
        FailureOf(reply.error()) == RequestFailure::Build ? "cloudlog: build request" : "cloudlog: request failed",
        reply.error());
  }
  return CloudlogAnswer{Trimmed(reply->body), reply->status};
}

std::string cloudlogReason(std::string_view reply, long status) {
  // Without exceptions a body that is not JSON gives a discarded value, which is not an object;
  // HTML or plain text is therefore judged by the HTTP status.
  auto parsed = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    std::string st, reason, type, text;
    // One member of the wrong kind is enough to drop the body's verdict:
    // {"status":"failed","reason":7} falls through to the status checks.
    const bool isReply = TextMember(parsed, "status", st) && TextMember(parsed, "reason", reason) &&
                         TextMember(parsed, "type", type) && TextMember(parsed, "string", text);
    if (isReply && ToLowerASCII(st) == "failed") return reason.empty() ? "rejected" : BoundedText(reason);
  }
  if (status == 401 || status == 403) return "API key refused";
  if (status == 404) return "API not found at this URL \u2014 check the address of your Cloudlog/Wavelog instance";
  if (status < 400) return {};
  if (reply.empty()) return fmt::format("HTTP {}", status);
  return std::string(CutUTF8(reply, 200));
}

Result<UploadReply> UploadCloudlog(const Context& ctx, Client* client, const std::string& adif,
                                   const ServiceConfig& config) {
  auto target = CheckConfig(config);
  if (!target) return std::unexpected(target.error());
  if (TrimSpace(adif).empty()) return Fail("cloudlog: empty adif record");
  auto answer = cloudlogPost(ctx, client, target->api, target->key, target->stationID, "adif", adif);
  if (!answer) return std::unexpected(answer.error());
  // Logged before the reply is judged, so that refused uploads leave their answer in the log too.
  Logf("cloudlog: upload reply (HTTP {}): {}", answer->status, QuotePeer(answer->text));
  if (std::string reason = cloudlogReason(answer->text, answer->status); !reason.empty()) {
    return Failf("cloudlog: POST {} \u2192 HTTP {}: {}", target->api, answer->status, reason);
  }
  return UploadReply{true, {}, fmt::format("uploaded to {} (HTTP {})", target->api, answer->status)};
}

Result<std::string> TestCloudlog(const Context& ctx, Client* client, const ServiceConfig& config) {
  auto target = CheckConfig(config);
  if (!target) return std::unexpected(target.error());
  // Calls cloudlogPost directly because UploadCloudlog refuses an empty record before sending.
  auto answer = cloudlogPost(ctx, client, target->api, target->key, target->stationID, "adif", "");
  if (!answer) return std::unexpected(answer.error());
  if (std::string reason = cloudlogReason(answer->text, answer->status); !reason.empty()) {
    return Failf("cloudlog: {}", reason);
  }
  return fmt::format("Connected \u2014 station profile {}", target->stationID);
}

Result<UploadReply> UploadCloudlogCall(const UploadCall& call) {
  // The client lives for this one call and is built from the options in call.client; the call's
  // deadline travels in the Context.
  Client client(call.client);
  return UploadCloudlog(Context{call.deadline, {}}, &client, call.record, call.entry);
}

}  // namespace karvex::extsvc
