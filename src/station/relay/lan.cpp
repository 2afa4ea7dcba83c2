// The LAN boards: the web switch and the KMTronic board, one HTTP GET per
// operation.
#include <openssl/evp.h>

#include <charconv>
#include <pugixml.hpp>

#include "base/split.h"
#include "base/text.h"
#include "core/httpc/httpc.h"
#include "station/relay/relaydev.h"

namespace karvex::relaydev {

namespace {

std::string BasicAuth(std::string_view user, std::string_view pass) {
  const std::string plain = fmt::format("{}:{}", user, pass);
  // Base64 gives 4 characters for every 3 input bytes begun, and EVP_EncodeBlock adds a
  // terminating zero, hence the + 1. The returned length leaves that zero out, so the resize drops
  // it: "u:" takes a buffer of 5 and ends as the 4 characters "dTo=".
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return "Basic " + out;
}

// ParseInt reads a whole decimal integer, sign allowed, nothing else.
bool ParseInt(std::string_view s, int& out) {
  // from_chars takes a minus but no plus, so a leading plus is removed first. "+-2" keeps its plus
  // and therefore fails instead of reading as -2.
  if (s.starts_with('+') && !s.starts_with("+-")) s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // For "3x" the value 3 is already stored in out although the result is false, so callers must go
  // by the result.
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// Keeps no connection between calls, so Close has nothing to release. Set judges success by the
// HTTP status alone and ignores the reply text.
class Webswitch final : public Device {
 public:
  Webswitch(std::string host, Options o) : host_(std::move(host)), opt_(std::move(o)) {}
  karvex::Status Close() override { return {}; }
  int Count() const override { return kCount; }

  karvex::Status Set(const Context& ctx, int relay, bool on) override {
    if (auto ok = checkRelay(relay, kCount); !ok) return ok;
    auto body = get(ctx, fmt::format("http://{}/relaycontrol/{}/{}", host_, on ? "on" : "off", relay), "", "",
                    opt_.httpTimeout);
    if (!body) return std::unexpected(body.error());
    return {};
  }

  Result<std::vector<bool>> Status(const Context& ctx) override {
    std::string list;
    for (int i = 1; i <= kCount; ++i) list += fmt::format("{}$", i);
    auto body = get(ctx, fmt::format("http://{}/relaystate/get2/{}", host_, list), "", "", opt_.httpTimeout);
    if (!body) return std::unexpected(body.error());
    // The parser cannot fail: a 2xx body without one readable line comes back as five relays off.
    return webswitchStatus(*body, kCount);
  }

 private:
  static constexpr int kCount = 5;
  std::string host_;
  Options opt_;
};

class KMTronic final : public Device {
 public:
  KMTronic(std::string host, std::string user, std::string pass, Options o)
      : host_(std::move(host)), user_(std::move(user)), pass_(std::move(pass)), opt_(std::move(o)) {}
  karvex::Status Close() override { return {}; }
  int Count() const override { return kCount; }

  karvex::Status Set(const Context& ctx, int relay, bool on) override {
    if (auto ok = checkRelay(relay, kCount); !ok) return ok;
    // The relay number is padded to two digits: relay 3 on asks for /FF0301, relay 8 off for
    // /FF0800.
    auto body = get(ctx, fmt::format("http://{}/FF{:02d}{}", host_, relay, on ? "01" : "00"), user_, pass_,
                    opt_.httpTimeout);
    if (!body) return std::unexpected(body.error());
    return {};
  }

  Result<std::vector<bool>> Status(const Context& ctx) override {
    auto body = get(ctx, fmt::format("http://{}/status.xml", host_), user_, pass_, opt_.httpTimeout);
    if (!body) return std::unexpected(body.error());
    return kmStatus(*body, kCount);
  }

 private:
  static constexpr int kCount = 8;
  std::string host_, user_, pass_;
  Options opt_;
};

}  // namespace

Status checkRelay(int relay, int count) {
  if (relay < 1 || relay > count) return Failf("relay {} out of range 1..{}", relay, count);
  return {};
}

std::string peerText(std::string_view s) {
  std::size_t cut = s.size();
  if (cut > kPeerTextLogBytes) {
    // s[cut] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the cut
    // moves back, so no character is split.
    cut = kPeerTextLogBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string out(s.substr(0, cut));
  // An error page's line breaks would split the log line the error ends up in.
  for (char& c : out) {
    // The cast matters where char is signed: bytes of UTF-8 text would be negative there and be
    // blanked as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return cut < s.size() ? out + "…" : out;
}

Result<std::string> get(const Context& ctx, const std::string& url, std::string_view user, std::string_view pass,
                        std::chrono::milliseconds overall) {
  // The cast drops fractions, so less than a whole millisecond left counts as timed out. The
  // default deadline, the clock's maximum, leaves a huge value and the overall limit applies.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.deadline - std::chrono::steady_clock::now());
  // A deadline already gone sends nothing: a time-out of 0 would mean none.
  if (left.count() <= 0) return Fail("timed out", ErrorKind::Generic, static_cast<int>(httpc::Failure::Timeout));
  httpc::Request req;
  req.url = url;
  req.timeout = std::min(overall, left);
  req.connectTimeout = req.timeout;
  req.maxBody = kMaxReplyBytes;
  req.redirects = httpc::Redirects::None;
  req.cancel = ctx.cancel;
  // Either one is enough: an empty user with password "pw" is sent as ":pw".
  if (!user.empty() || !pass.empty()) req.headers.emplace_back("Authorization", BasicAuth(user, pass));
  auto resp = httpc::Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) {
    // Trimming comes before the cut, so leading blank lines do not use up the space for the
    // board's message.
    return Failf("http {}: {}", resp->status, peerText(TrimSpace(resp->body)));
  }
  return std::move(resp->body);
}

std::vector<bool> webswitchStatus(std::string_view body, int count) {
  // Each relay starts as off and only a readable line changes it, so a relay the board leaves out
  // reads as off. For a repeated relay the later line wins.
  std::vector<bool> on(static_cast<std::size_t>(count), false);
  for (std::string_view line : SplitOn(TrimSpace(body), '\n')) {
    auto parts = SplitOn(TrimSpace(line), ',');
    if (parts.size() != 2) continue;
    int relay = 0, value = 0;
    // The line is already trimmed, so only a blank next to the comma can remain. It is accepted
    // after the comma but not before: "2, 1" reads, "2 ,1" is skipped.
    if (!ParseInt(parts[0], relay) || !ParseInt(TrimSpace(parts[1]), value)) continue;
    if (relay < 1 || relay > count) continue;
    on[static_cast<std::size_t>(relay - 1)] = value == 1;
  }
  return on;
}

Result<std::vector<bool>> kmStatus(std::string_view body, int count) {
  pugi::xml_document doc;
  // load_buffer parses a copy of its own, so body stays untouched. An empty body is a parse error
  // too, not an empty state.
  auto parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) return Failf("kmtronic: bad status.xml: {}", parsed.description());
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "response") {
    return Failf("kmtronic: bad status.xml: root element {} is not \"response\"", QuotePeer(root.name()));
  }
  std::vector<bool> on(static_cast<std::size_t>(count), false);
  for (pugi::xml_node el : root.children()) {
    if (el.type() != pugi::node_element) continue;
    std::string_view name = el.name();
    if (!name.starts_with("relay")) continue;
    int relay = 0;
    // 5 is the length of "relay". Names such as relayX or relay9 on a board of 8 are skipped
    // without failing the document.
    if (!ParseInt(name.substr(5), relay) || relay < 1 || relay > count) continue;
    // The text is compared, not its number: " 1 " is on after trimming, while "01" is off.
    on[static_cast<std::size_t>(relay - 1)] = TrimSpace(el.child_value()) == "1";
  }
  return on;
}

std::unique_ptr<Device> NewWebswitch(std::string host, Options options) {
  return std::make_unique<Webswitch>(std::move(host), std::move(options));
}

std::unique_ptr<Device> NewKMTronic(std::string host, std::string user, std::string password, Options options) {
  return std::make_unique<KMTronic>(std::move(host), std::move(user), std::move(password), std::move(options));
}

}  // namespace karvex::relaydev
