/*
 * Builds the usage event and posts it at most once per accepted UTC day. Send passes its gates in
 * order (switch, key and address, last accepted day) and only then fetches or makes the install
 * id, builds the body and posts it. What has to last between runs is kept in the settings behind
 * Globals. The day is stored after a 2xx answer, so a failed run leaves the next call free to try
 * again.
 */
#include "core/telemetry/telemetry.h"

#include <openssl/rand.h>

#include <fmt/chrono.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/httpc/httpc.h"

namespace karvex::telemetry {

namespace {

// Folds a read error into an empty value: an unreadable switch counts as on, while an unreadable
// key or address stops the run.
std::string Global(const Globals& g, std::string_view key) {
  auto v = g.get(key);
  return v ? *v : std::string();
}

#if defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "amd64";
#endif

// fmt 9 writes a time point in local time; the heartbeat's dates are UTC.
std::tm UTC(std::chrono::system_clock::time_point t) { return fmt::gmtime(std::chrono::system_clock::to_time_t(t)); }

// The fixed form, such as 2026-07-30, lets Send compare days as plain text.
std::string UTCDate(std::chrono::system_clock::time_point t) { return fmt::format("{:%Y-%m-%d}", UTC(t)); }

}  // namespace

bool Enabled(std::string_view stored) { return TrimSpace(stored) != "0"; }

bool KeyUsable(std::string_view key) {
  // The marker is matched anywhere in the key and in capitals only, so "phc_REPLACE_ME" is
  // refused.
  return !TrimSpace(key).empty() && key.find("REPLACE") == std::string_view::npos;
}

std::string RandomUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return fmt::format("ts-{}", ns.count());
  }
  // Keeps the low four bits and sets the high ones to 4: 0xff becomes 0x4f, so the third group
  // starts with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  // Forces the top two bits to 10: 0xff becomes 0xbf, so the fourth group starts with 8, 9, a or
  // b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string s;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

std::string EventBody(std::string_view apiKey, std::string_view installID, std::string_view version,
                      std::chrono::system_clock::time_point now) {
  // nlohmann::json keeps object members sorted by name, which is the order
  // the body is specified in.
  nlohmann::json body = {
      {"api_key", apiKey},
      {"distinct_id", installID},
      {"event", "app_opened"},
      {"properties",
       {{"$lib", "karvex"}, {"arch", kArch}, {"install_id", installID}, {"os", "linux"}, {"version", version}}},
      {"timestamp", fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", UTC(now))},
  };
  return body.dump();
}

std::string CaptureURL(std::string_view endpoint) {
  std::string base = Trimmed(endpoint);
  while (base.ends_with('/')) base.pop_back();
  return base + "/capture/";
}

std::string InstallID(const Globals& g) {
  std::string id = Trimmed(Global(g, kInstallIDKey));
  if (!id.empty()) return id;
  id = RandomUUID();
  (void)g.set(kInstallIDKey, id);
  return id;
}

void Send(const Heartbeat& h) {
  const Globals& g = h.globals;
  if (!Enabled(Global(g, kEnabledKey))) return;
  std::string key = Global(g, kProjectKeyKey);
  std::string endpoint = Trimmed(Global(g, kEndpointKey));
  if (!KeyUsable(key) || endpoint.empty()) return;
  // The day is taken once, before the request, so a request that runs past midnight is noted for
  // the day it began.
  std::string today = UTCDate(h.now());
  if (Trimmed(Global(g, kLastSentKey)) == today) return;

  // The event is about this installation only, so it does not wait for a
  // station callsign: the install id is its one identifier.
  std::string id = InstallID(g);
  httpc::Request req;
  req.timeout = std::chrono::seconds(15);
  req.caFile = h.caFile;
  req.cancel = h.cancel;
  req.maxBody = 1u << 20;  // the answer is not read
  auto resp = httpc::Post(CaptureURL(endpoint), "application/json", EventBody(Trimmed(key), id, h.version, h.now()), req);
  // No answer at all, as opposed to a refusing status below; both leave the stored day untouched.
  if (!resp) {
    if (h.log) h.log(fmt::format("telemetry: heartbeat failed: {}", resp.error().text));
    return;
  }
  if (resp->status < 200 || resp->status > 299) {
    if (h.log) h.log(fmt::format("telemetry: heartbeat HTTP {}", resp->status));
    return;
  }
  (void)g.set(kLastSentKey, today);
  if (h.log) h.log(fmt::format("telemetry: heartbeat ok ({})", today));
}

}  // namespace karvex::telemetry
