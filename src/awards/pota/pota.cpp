#include "awards/pota/pota.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/httpc/httpc.h"

namespace karvex::pota {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kActivatorTimeout = 20s;
constexpr auto kHunterTimeout = 30s;

// text gives a member that is a JSON string, or "" for anything else: the
// service leaves members out or sends null as it pleases.
std::string text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string upperTrim(std::string_view s) { return ToUpperASCII(TrimSpace(s)); }

// parseJSON keeps the library's exceptions inside: a garbled or cut-off
// body, or one with bytes that are not UTF-8, is an error value.
Result<json> parseJSON(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
}

std::string trimmedBase(std::string_view base) {
  std::string b(TrimSpace(base));
  while (b.ends_with('/')) b.pop_back();
  return b;
}

// originOf gives "scheme://host[:port]" of an address, lower-cased, so two
// addresses can be compared for the same server.
std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string origin = ToLowerASCII(url.substr(0, end));
  // Userinfo would let "https://api.host@evil" pass for the API host.
  if (origin.find('@') != std::string::npos) return "";
  return origin;
}

}  // namespace

std::string baseCall(std::string_view call) {
  std::string c = upperTrim(call);
  if (c.find('/') == std::string::npos) return c;
  std::string_view rest = c;
  std::string_view best;
  while (true) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.size() > best.size()) best = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(best);
}

// ---- Activator cache. --------------------------------------------------------

Cache::Cache(std::function<Endpoint()> endpoint, Logf logf)
    : byCall_(std::make_shared<const Map>()), endpoint_(std::move(endpoint)), logf_(std::move(logf)) {}

void Cache::log(const std::string& line) const {
  if (logf_) logf_(line);
}

void Cache::Run(std::stop_token stop) {
  Endpoint at = endpoint_();
  httpc::Request req;
  req.timeout = kActivatorTimeout;
  req.caFile = at.caFile;
  req.cancel = stop;
  auto got = httpc::Get(trimmedBase(at.apiBase) + "/spot/activator", std::move(req));
  if (!got) {
    log(fmt::format("pota: fetch: {}", got.error().text));
    return;
  }
  if (got->status != 200) {
    log(fmt::format("pota: http {}", got->status));
    return;
  }
  auto doc = parseJSON(got->body);
  if (doc && !doc->is_array()) doc = Fail("activator list is not a JSON array");
  if (!doc) {
    log(fmt::format("pota: decode: {}", doc.error().text));
    return;
  }

  // Built outside the lock; readers keep the old map until the swap.
  auto next = std::make_shared<Map>();
  for (const json& spot : *doc) {
    if (!spot.is_object()) continue;
    std::string key = baseCall(text(spot, "activator"));
    if (key.empty() || next->contains(key)) continue;  // the first spot of a station wins
    std::string name = Trimmed(text(spot, "name"));
    if (name.empty()) name = Trimmed(text(spot, "parkName"));
    next->emplace(std::move(key), Info{text(spot, "reference"), std::move(name), text(spot, "locationDesc")});
  }
  std::size_t n = next->size();
  {
    std::unique_lock lock(mu_);
    byCall_ = std::move(next);
  }
  log(fmt::format("pota: {} active activators", n));
}

std::pair<Info, bool> Cache::Lookup(std::string_view call) const {
  std::shared_lock lock(mu_);
  if (byCall_->empty()) return {Info{}, false};
  auto it = byCall_->find(baseCall(call));
  if (it == byCall_->end()) return {Info{}, false};
  return {it->second, true};
}

// ---- Hunter log. -------------------------------------------------------------

namespace {

struct HunterPage {
  long long count = -1;
  std::size_t received = 0;  // entries on the page, dropped ones included
  std::vector<HunterQSO> entries;
};

Result<HunterPage> decodeHunterPage(std::string_view body) {
  auto doc = parseJSON(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return Fail("page is not a JSON object");
  HunterPage page;
  if (auto c = doc->find("count"); c != doc->end() && !c->is_null()) {
    if (!c->is_number_integer()) return Fail("\"count\" is not an integer");
    page.count = c->get<long long>();
  }
  auto list = doc->find("entries");
  if (list == doc->end() || list->is_null()) return page;
  if (!list->is_array()) return Fail("\"entries\" is not an array");
  page.received = list->size();
  for (const json& e : *list) {
    if (!e.is_object()) return Fail("an entry is not a JSON object");
    std::string ref = upperTrim(text(e, "reference"));
    std::string hunter = upperTrim(text(e, "worked_callsign"));
    std::string worked = upperTrim(text(e, "station_callsign"));
    if (worked.empty()) worked = hunter;
    if (ref.empty() || worked.empty()) continue;
    page.entries.push_back(HunterQSO{std::move(worked), std::move(hunter), parseHunterTime(text(e, "qsoDateTime")),
                                     ToLowerASCII(TrimSpace(text(e, "band"))), upperTrim(text(e, "loggedMode")),
                                     std::move(ref)});
  }
  return page;
}

}  // namespace

Result<std::vector<HunterQSO>> FetchHunterLog(std::stop_token stop, std::string_view token, const Endpoint& at,
                                              const Logf& progress) {
  std::string auth(TrimSpace(token));
  if (auth.empty()) {
    return Failf("no POTA token — paste it from {} (DevTools → Network → Authorization header)", at.webHost);
  }
  const std::string base = trimmedBase(at.apiBase);
  // The token goes to the API host over HTTPS only.
  if (!StartsWithNoCaseASCII(base, "https://")) return Fail("POTA fetch: address is not https");
  const std::string apiOrigin = originOf(base);

  std::vector<HunterQSO> all;
  for (int page = 1; page <= kHunterMaxPages; ++page) {
    httpc::Request req;
    req.timeout = kHunterTimeout;
    req.caFile = at.caFile;
    req.cancel = stop;
    req.headers = {{"Authorization", auth}, {"Accept", "application/json"}};
    // The client sends the same headers on every hop, so a hop may only
    // stay on the API server: the token never reaches another host.
    req.redirects = httpc::Redirects::Ask;
    req.allowRedirect = [&](const std::string&, const std::string& to) {
      return !apiOrigin.empty() && originOf(to) == apiOrigin;
    };
    auto got = httpc::Get(fmt::format("{}/user/logbook?hunterOnly=1&page={}&size={}", base, page, kHunterPageSize),
                          std::move(req));
    if (!got) return FailWrap("POTA fetch", got.error());
    if (got->status == 401 || got->status == 403) {
      return Failf("POTA rejected the token (HTTP {}) — it has likely expired; re-copy it from {}", got->status,
                   at.webHost);
    }
    if (got->status != 200) return Failf("POTA HTTP {}", got->status);
    auto decoded = decodeHunterPage(got->body);
    if (!decoded) return FailWrap("POTA decode", decoded.error());
    for (auto& e : decoded->entries) all.push_back(std::move(e));
    if (progress) progress(fmt::format("pota: hunter log page {} ({}/{})", page, all.size(), decoded->count));
    // A page whose entries were all dropped is not the end of the log; only
    // an empty page is. Dropped entries keep the gathered number below
    // "count", so such a log is read until that empty page.
    if (decoded->received == 0) break;
    if (decoded->count >= 0 && static_cast<long long>(all.size()) >= decoded->count) break;
  }
  return all;
}

}  // namespace karvex::pota
