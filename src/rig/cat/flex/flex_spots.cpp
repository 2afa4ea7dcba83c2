// FlexRadio panadapter spots, and the discovery of radios on the network.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/flex/flex.h"

namespace karvex::cat {

std::string flexEncode(std::string_view s) {
  std::string out(TrimSpace(s));
  // The spot command's keys end at a blank, and a control byte could end
  // the command line: none of them may reach the radio from a comment.
  for (char& c : out) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) c = 0x7F;
  }
  return out;
}

namespace {

constexpr std::string_view kDefaultSpotColor = "#FFFFA500";
constexpr int kDefaultSpotLifetime = 1800;

// A colour is "#" and eight hexadecimal digits; anything else would put its
// own words into the command.
bool IsSpotColor(std::string_view c) {
  if (c.size() != 9 || c[0] != '#') return false;
  for (char h : c.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
  }
  return true;
}

// The callsign a spot is known by: one spot per station, however the
// caller spelt or padded it.
std::string SpotKey(std::string_view call) { return ToUpperASCII(TrimSpace(call)); }

}  // namespace

Status Flex::SendSpot(const SpotInfo& spot) {
  {
    std::lock_guard lock(mu_);
    if (!conn_ || !gotHandle_) return Fail("flex: not connected");
  }
  const std::string call = flexEncode(spot.Callsign);
  if (call.empty() || spot.FreqHz <= 0) return {};
  const std::string key = SpotKey(spot.Callsign);
  std::optional<int> earlier;
  {
    std::lock_guard lock(mu_);
    if (auto it = spotByCall_.find(key); it != spotByCall_.end()) {
      earlier = it->second;
      spotCall_.erase(it->second);
      spotByCall_.erase(it);
    }
  }
  if (earlier) post(fmt::format("spot remove {}", *earlier), {}, Lane::Spot);

  const auto unix = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  std::string cmd = fmt::format(
      "spot add rx_freq={:.6f} callsign={} color={} source=Karvex lifetime_seconds={} trigger_action=Tune "
      "timestamp={}",
      static_cast<double>(spot.FreqHz) / 1e6, call, IsSpotColor(spot.Color) ? spot.Color : kDefaultSpotColor,
      spot.LifetimeSec > 0 ? spot.LifetimeSec : kDefaultSpotLifetime, unix);
  if (std::string mode = flexEncode(adifModeToFlex(spot.Mode, spot.FreqHz)); !mode.empty()) cmd += " mode=" + mode;
  if (std::string comment = flexEncode(spot.Comment); !comment.empty()) cmd += " comment=" + comment;
  // A spot the radio had no room for is not worth an error: the next
  // one of the same station replaces it anyway.
  post(cmd, [this, callsign = spot.Callsign](int n) { pendingSpot_[n] = callsign; }, Lane::Spot);
  return {};
}

Status Flex::ClearSpots() {
  {
    std::lock_guard lock(mu_);
    spotCall_.clear();
    spotByCall_.clear();
    if (!conn_) return Fail("flex: not connected");
  }
  send("spot clear");
  Printf("Flex: spot clear sent");
  return {};
}

void Flex::clearSpotsOnConnect(std::shared_ptr<flex::Link> link) {
  for (int round = 0; round < 50; ++round) {
    bool ready;
    {
      std::lock_guard lock(mu_);
      if (conn_ != link) return;
      ready = gotHandle_;
    }
    if (ready) {
      ClearSpots();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// ---- Discovery. ----------------------------------------------------------------------

void to_json(nlohmann::json& j, const FlexRadio& r) {
  j = nlohmann::json{{"ip", r.IP},           {"port", r.Port},         {"model", r.Model},
                     {"nickname", r.Nickname}, {"serial", r.Serial}, {"callsign", r.Callsign}};
}

namespace {

// The radios' discovery datagrams are VITA-49 packets carrying the
// radio maker's class; the text starts after their header, whose length
// its first word tells.
std::size_t DiscoveryTextStart(std::span<const std::uint8_t> d) {
  constexpr std::uint8_t kMakerOUI[] = {0x00, 0x1C, 0x2D};
  if (d.size() < 12) return 0;
  const int type = d[0] >> 4;
  const bool classID = (d[0] & 0x08) != 0;
  if (type > 5 || !classID || !std::equal(std::begin(kMakerOUI), std::end(kMakerOUI), d.begin() + 9)) return 0;
  std::size_t header = 4;
  if (type == 1 || type == 3 || type == 5) header += 4;  // stream id
  header += 8;                                          // class id
  if ((d[1] >> 6) & 3) header += 4;                     // integer time stamp
  if ((d[1] >> 4) & 3) header += 8;                     // fractional time stamp
  return header <= d.size() ? header : 0;
}

}  // namespace

std::optional<FlexRadio> parseFlexDiscovery(std::span<const std::uint8_t> datagram) {
  // A key counts only where a word starts, so "inuse_ip=" is not "ip=":
  // after a blank, a byte of no text, or at the start of the text (right
  // after the packet's header). Latin-1: the header is no UTF-8 and must
  // not stop the search.
  static const RE2::Options latin1 = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }();
  static const RE2 ip(R"((?:^|[^!-~])ip=(\S+))", latin1);
  static const RE2 port(R"((?:^|[^!-~])port=(\d+))", latin1);
  static const RE2 model(R"((?:^|[^!-~])model=(\S+))", latin1);
  static const RE2 serial(R"((?:^|[^!-~])serial=(\S+))", latin1);
  static const RE2 nickname(R"((?:^|[^!-~])nickname=(\S+))", latin1);
  static const RE2 callsign(R"((?:^|[^!-~])callsign=(\S+))", latin1);
  const std::size_t start = DiscoveryTextStart(datagram);
  const re2::StringPiece text(reinterpret_cast<const char*>(datagram.data()) + start, datagram.size() - start);
  FlexRadio r;
  if (!RE2::PartialMatch(text, ip, &r.IP)) return std::nullopt;
  std::string digits;
  if (RE2::PartialMatch(text, port, &digits)) {
    if (auto n = flex::ParseInt(digits); n && *n > 0) r.Port = *n;
  }
  RE2::PartialMatch(text, model, &r.Model);
  RE2::PartialMatch(text, serial, &r.Serial);
  RE2::PartialMatch(text, nickname, &r.Nickname);
  RE2::PartialMatch(text, callsign, &r.Callsign);
  return r;
}

Result<std::vector<FlexRadio>> DiscoverFlex(std::chrono::milliseconds listen, const std::function<void()>& listening) {
  if (listen.count() <= 0) listen = std::chrono::seconds(2);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return Fail(std::strerror(errno));
  // The radios broadcast on the LAN: hearing every interface is the job,
  // and only while the operator asked for detection.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(4992);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return Fail(std::strerror(errno));
  if (listening) listening();

  std::vector<FlexRadio> radios;
  std::vector<std::uint8_t> buf(2048);
  const auto deadline = std::chrono::steady_clock::now() + listen;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t got = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) break;
    auto radio = parseFlexDiscovery(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(got)));
    if (!radio || radio->IP.empty()) continue;
    // A datagram speaks only for the address it came from.
    char sender[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    if (radio->IP != sender) continue;
    // A LAN holds a handful of radios; a flood of forged senders cannot grow
    // the list (or the page's) past this.
    if (radios.size() >= kMaxDiscovered) continue;
    if (std::none_of(radios.begin(), radios.end(), [&](const FlexRadio& r) { return r.IP == radio->IP; })) {
      radios.push_back(std::move(*radio));
    }
  }
  return radios;
}

}  // namespace karvex::cat
