#include "station/tunergenius/client.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/applog/applog.h"
#include "base/text.h"
#include "core/db/migrate.h"
#include "station/link/line_reader.h"
#include "station/link/tcp_stream.h"
#include "station/link/words.h"

namespace karvex::tunergenius {

namespace {

// An exchange reads at most this many lines before it gives up on a reply.
constexpr int kReplyLines = 8;
// The tuner's own words are kept at most this long in the page's record.
constexpr std::size_t kMaxWordBytes = 64;
constexpr std::size_t kMaxMessageBytes = 256;
constexpr double kVswrCeiling = 99.9;

std::string_view SignlessPlus(std::string_view v) {
  v = TrimSpace(v);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  return v;
}

std::optional<int> Int(std::string_view v) {
  v = SignlessPlus(v);
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// A finite decimal number: NaN or infinity could not reach the page as JSON.
std::optional<double> Real(std::string_view v) {
  v = SignlessPlus(v);
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d, std::chars_format::general);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

using Values = std::map<std::string, std::string, std::less<>>;

// The key=value tokens of a status body; a later key replaces an earlier one.
Values Tokens(std::string_view body) {
  Values out;
  for (auto token : devlink::Fields(body)) {
    auto eq = token.find('=');
    if (eq == std::string_view::npos) continue;
    out.insert_or_assign(std::string(token.substr(0, eq)), std::string(token.substr(eq + 1)));
  }
  return out;
}

std::string_view Value(const Values& v, std::string_view key) {
  auto it = v.find(key);
  return it == v.end() ? std::string_view{} : std::string_view(it->second);
}

Channel ChannelFrom(const Values& v, std::string_view x) {
  auto key = [&](std::string_view name) { return std::string(name) + std::string(x); };
  Channel c;
  c.Mode = Int(Value(v, key("mode"))).value_or(0);
  c.ModeStr = ModeName(c.Mode);
  c.FreqMHz = Real(Value(v, key("freq"))).value_or(0);
  c.Band = Int(Value(v, key("band"))).value_or(0);
  c.Flex = devlink::Bounded(TrimSpace(Value(v, key("flex"))), kMaxWordBytes);
  c.Antenna = Int(Value(v, key("ant"))).value_or(0);
  c.PTT = Value(v, key("ptt")) == "1";
  c.Bypass = Value(v, key("bypass")) == "1";
  return c;
}

}  // namespace

std::string ModeName(int mode) {
  static constexpr std::array<const char*, 5> kNames{"RF Sense", "Flex", "CAT", "P2B", "BCD"};
  return mode >= 0 && mode < static_cast<int>(kNames.size()) ? kNames[static_cast<std::size_t>(mode)] : "";
}

double returnLossToVswr(double returnLossDb) {
  const double g = std::pow(10.0, -std::fabs(returnLossDb) / 20.0);
  if (!(g < 1.0)) return kVswrCeiling;
  const double vswr = (1 + g) / (1 - g);
  return std::isfinite(vswr) && vswr <= kVswrCeiling ? vswr : kVswrCeiling;
}

nlohmann::ordered_json ToJSON(const Status& s) {
  auto channel = [](const Channel& c) {
    return nlohmann::ordered_json{{"ptt", c.PTT},         {"band", c.Band}, {"mode", c.Mode},
                                  {"mode_str", c.ModeStr}, {"flex", c.Flex}, {"freq_mhz", c.FreqMHz},
                                  {"bypass", c.Bypass},    {"antenna", c.Antenna}};
  };
  nlohmann::ordered_json j;
  j["connected"] = s.Connected;
  if (!s.Host.empty()) j["host"] = s.Host;
  if (!s.LastError.empty()) j["last_error"] = s.LastError;
  j["fwd_dbm"] = s.FwdDbm;
  j["fwd_w"] = s.FwdW;
  j["swr_db"] = s.SwrDb;
  j["vswr"] = s.Vswr;
  j["operate"] = s.Operate;
  j["bypass"] = s.Bypass;
  j["tuning"] = s.Tuning;
  j["active"] = s.Active;
  j["three_way"] = s.ThreeWay;
  j["a"] = channel(s.A);
  j["b"] = channel(s.B);
  j["relay_c1"] = s.RelayC1;
  j["relay_l"] = s.RelayL;
  j["relay_c2"] = s.RelayC2;
  j["freq_mhz"] = s.FreqMHz;
  j["antenna"] = s.Antenna;
  if (!s.Message.empty()) j["message"] = s.Message;
  return j;
}

struct Client::State {
  std::string host;
  int port = kDefaultPort;
  std::string password;
  Timings t;
  std::function<void(std::string_view)> log;
  std::shared_ptr<devlink::Clock> clock;  // paces the polls; times an outage for its RESTORED line

  std::mutex mu;  // the connection; one whole exchange or connect at a time
  std::shared_ptr<devlink::TcpStream> conn;
  std::unique_ptr<devlink::LineReader> reader;
  std::string lastRaw;  // under mu
  // The open stream again, under its own small lock, so Stop can shut it
  // down while an exchange holds mu.
  std::mutex liveMu;
  std::shared_ptr<devlink::TcpStream> live;

  mutable std::shared_mutex statusMu;  // taken after mu, never before
  tunergenius::Status status;

  std::atomic<std::uint64_t> cmdID{0};
  std::stop_token stop;

  template <class F>
  void setStatus(F change) {
    std::unique_lock lock(statusMu);
    change(status);
  }

  // A stream opened while Stop was running is shut down here, since Stop
  // may have looked before it existed.
  void setLive(std::shared_ptr<devlink::TcpStream> s) {
    std::lock_guard lock(liveMu);
    live = std::move(s);
    if (live && stop.stop_requested()) live->Shutdown();
  }

  std::uint64_t nextSeq() { return cmdID.fetch_add(1) + 1; }

  bool needConnect() {
    std::lock_guard lock(mu);
    return !conn;
  }
  karvex::Status ensureConnected();
  karvex::Status authLocked();
  void dropLocked();
  void dropConn();
  // command runs one exchange and gives the reply's body. `refused` is set
  // when the tuner answered with a non-zero result, as opposed to a link
  // that failed.
  Result<std::string> command(std::string_view cmd, bool* refused = nullptr);
  void parse(std::string_view line);
  void applyStatus(std::string_view body);
  // The poll task's own: one line when the link goes down and one when it
  // comes back, with the outage timed on the clock.
  std::optional<devlink::Clock::TimePoint> downSince;
  void goneDown(std::string line);
  void cameBack();
  void pollOnce();
};

karvex::Status Client::State::ensureConnected() {
  std::lock_guard lock(mu);
  if (conn) return {};
  auto s = devlink::TcpStream::Dial(host, port, t.dial, stop);
  if (!s) return std::unexpected(s.error());
  conn = std::move(*s);
  reader = std::make_unique<devlink::LineReader>(*conn);
  setLive(conn);
  // A tuner that sends no banner is still taken as connected.
  auto read = reader->ReadLine(t.io);
  const std::string banner = read ? Trimmed(*read) : std::string{};
  log(fmt::format("tunergenius: connected {} → {}, banner={}", conn->LocalAddress(), conn->RemoteAddress(),
                  QuotePeer(banner)));
  if (banner.find("AUTH") != std::string::npos) {
    if (!password.empty()) {
      if (auto ok = authLocked(); !ok) {
        dropLocked();
        return ok;
      }
    } else {
      log("tunergenius: device requires AUTH but no remote code set (Settings → Tuner Genius)");
    }
  }
  setStatus([&](tunergenius::Status& st) {
    st.Connected = true;
    st.Host = host;
    st.LastError.clear();
  });
  return {};
}

// authLocked sends the remote code, which never reaches the log.
karvex::Status Client::State::authLocked() {
  if (auto w = conn->Write(fmt::format("C{}|auth {}\n", nextSeq(), password), t.io); !w) return w;
  auto reply = reader->ReadLine(t.io);
  if (!reply) return std::unexpected(reply.error());
  if (ToLowerASCII(TrimSpace(*reply)).find("unauthorized") != std::string::npos) {
    return Fail("tunergenius: authentication failed — check the remote code");
  }
  log("tunergenius: authenticated");
  return {};
}

void Client::State::dropLocked() {
  setLive(nullptr);
  if (conn) conn->Shutdown();
  reader.reset();
  conn.reset();
}

void Client::State::dropConn() {
  std::lock_guard lock(mu);
  dropLocked();
}

Result<std::string> Client::State::command(std::string_view cmd, bool* refused) {
  std::lock_guard lock(mu);
  if (!conn || !reader) return Fail("tunergenius: not connected");
  const std::uint64_t seq = nextSeq();
  if (auto w = conn->Write(fmt::format("C{}|{}\n", seq, cmd), t.io); !w) return std::unexpected(w.error());
  // Only the reply carrying this command's own number ends the exchange:
  // status pushes, messages and a reply left over from an earlier exchange
  // are parsed on the way and passed over, so a refusal is never mistaken
  // for the answer to another line.
  // Status lines the tuner pushes on its own (many a second while it
  // tunes) wait in the stream between exchanges: they are not this
  // exchange's lines and do not use up its budget, only its time.
  const std::string mine = fmt::format("R{}", seq);
  const auto until = std::chrono::steady_clock::now() + t.io;
  for (int lines = 0; lines < kReplyLines;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto got = reader->ReadLine(left);
    if (!got) return std::unexpected(got.error());
    std::string text = Trimmed(*got);
    if (text.empty()) {
      ++lines;
      continue;
    }
    parse(text);
    if (text.starts_with('S') || text.starts_with("M|")) continue;
    ++lines;
    if (!text.starts_with('R')) continue;
    auto parts = devlink::SplitBars(text, 3);
    if (parts[0] != mine) continue;
    const std::string_view code = parts.size() >= 2 ? TrimSpace(parts[1]) : std::string_view{};
    const std::string body = parts.size() >= 3 ? devlink::Bounded(TrimSpace(parts[2]), kMaxMessageBytes) : "";
    if (code != "0") {
      if (refused != nullptr) *refused = true;
      if (body.empty()) return Failf("tunergenius: {} refused (code {})", Quote(cmd), QuotePeer(code));
      return Failf("tunergenius: {} refused: {}", Quote(cmd), body);
    }
    return body;
  }
  return Failf("tunergenius: no reply to {}", Quote(cmd));
}

void Client::State::parse(std::string_view text) {
  if (text.starts_with("M|")) {
    std::string message = devlink::Bounded(TrimSpace(text.substr(2)), kMaxMessageBytes);
    setStatus([&](tunergenius::Status& st) { st.Message = std::move(message); });
    return;
  }
  std::string_view body;
  if (text.starts_with('R')) {
    auto parts = devlink::SplitBars(text, 3);
    if (parts.size() < 3) return;
    body = parts[2];
  } else if (text.starts_with('S')) {
    auto parts = devlink::SplitBars(text, 2);
    if (parts.size() < 2) return;
    body = parts[1];
  } else {
    return;
  }
  if (body.starts_with("info")) {
    const bool threeWay = body.find("3way=1") != std::string_view::npos;
    setStatus([&](tunergenius::Status& st) { st.ThreeWay = threeWay; });
  } else if (body.starts_with("status")) {
    if (body != lastRaw) {
      lastRaw = std::string(body);  // a line is at most devlink::kMaxLineBytes
      log(fmt::format("tunergenius: status raw={}", QuotePeer(body)));
    }
    applyStatus(body);
  }
}

void Client::State::applyStatus(std::string_view body) {
  const Values v = Tokens(body);
  std::unique_lock lock(statusMu);
  Status& st = status;
  st.Connected = true;
  st.LastError.clear();
  st.Active = Int(Value(v, "active")).value_or(1);
  st.Operate = Value(v, "state") == "1";
  st.Bypass = Value(v, "bypass") == "1";
  st.Tuning = Value(v, "tuning") == "1";
  st.RelayC1 = Int(Value(v, "relayC1")).value_or(0);
  st.RelayL = Int(Value(v, "relayL")).value_or(0);
  st.RelayC2 = Int(Value(v, "relayC2")).value_or(0);
  if (auto fwd = Real(Value(v, "fwd"))) {
    // A power too large for a double says nothing: the last one stays.
    if (double w = std::pow(10.0, (*fwd - 30) / 10); std::isfinite(w)) {
      st.FwdDbm = *fwd;
      st.FwdW = w;
    }
  }
  if (auto swr = Real(Value(v, "swr"))) {
    st.SwrDb = *swr;
    st.Vswr = returnLossToVswr(*swr);
  }
  st.A = ChannelFrom(v, "A");
  st.B = ChannelFrom(v, "B");
  const Channel& active = st.Active == 2 ? st.B : st.A;
  st.FreqMHz = active.FreqMHz;
  st.Antenna = active.Antenna;
}

void Client::State::goneDown(std::string line) {
  if (downSince) return;
  log(line);
  downSince = clock->Now();
}

void Client::State::cameBack() {
  if (!downSince) return;
  auto down = std::chrono::round<std::chrono::seconds>(clock->Now() - *downSince);
  log(fmt::format("tunergenius: link RESTORED after {} down", db::FormatDuration(down)));
  downSince.reset();
}

void Client::State::pollOnce() {
  if (needConnect()) {
    if (auto st = ensureConnected(); !st) {
      goneDown(fmt::format("tunergenius: link DOWN — cannot reach {}:{}: {} (retrying)", host, port, st.error().text));
      setStatus([&](tunergenius::Status& s) {
        s.Connected = false;
        s.LastError = "dial: " + st.error().text;
      });
      return;
    }
    cameBack();
    (void)command("info");
  }
  bool refused = false;
  if (auto r = command("status", &refused); !r) {
    goneDown(fmt::format("tunergenius: link DOWN — poll failed: {}", r.error().text));
    // A tuner that refuses the poll (a remote code it wants and has not
    // got) still answers: the connection is kept rather than dialled
    // again every tick.
    if (!refused) dropConn();
    setStatus([&](tunergenius::Status& s) {
      s.Connected = false;
      s.LastError = r.error().text;
    });
    return;
  }
  cameBack();
}

Client::Client(std::string host, int port, std::string password, Options options) : s_(std::make_shared<State>()) {
  s_->stop = task_.Token();
  s_->host = host;
  s_->port = port >= 1 && port <= 65535 ? port : kDefaultPort;
  s_->password = Trimmed(password);
  s_->t = options.timings;
  s_->clock = options.clock ? std::move(options.clock) : devlink::SystemClock();
  s_->log = options.log ? std::move(options.log) : [](std::string_view line) { applog::Print(line); };
  s_->status.Host = std::move(host);
}

Client::~Client() { Stop(); }

karvex::Status Client::Start() {
  // The polls keep to their period on the client's clock. A cycle that ran
  // long (a dial, a reply waiting out its deadline) is followed at the next
  // period boundary: the ticks it missed are skipped, not run back to back.
  task_.Start(s_->clock, s_->t.poll, [s = s_] { s->pollOnce(); });
  return {};
}

void Client::Stop() {
  if (!task_.Stop()) return;
  {
    // Wakes an exchange under way at once, so taking mu below is quick.
    std::lock_guard lock(s_->liveMu);
    if (s_->live) s_->live->Shutdown();
  }
  s_->dropConn();
}

tunergenius::Status Client::GetStatus() const {
  std::shared_lock lock(s_->statusMu);
  return s_->status;
}

karvex::Status Client::SetOperate(bool on) {
  if (auto r = s_->command(on ? "operate set=1" : "operate set=0"); !r) return std::unexpected(r.error());
  s_->setStatus([&](tunergenius::Status& s) { s.Operate = on; });
  return {};
}

karvex::Status Client::SetBypass(bool on) {
  if (auto r = s_->command(on ? "bypass set=1" : "bypass set=0"); !r) return std::unexpected(r.error());
  s_->setStatus([&](tunergenius::Status& s) { s.Bypass = on; });
  return {};
}

karvex::Status Client::Autotune() {
  if (auto r = s_->command("autotune"); !r) return std::unexpected(r.error());
  s_->setStatus([](tunergenius::Status& s) { s.Tuning = true; });
  return {};
}

karvex::Status Client::Activate(int n) {
  if (n < 1) return Failf("tunergenius: invalid channel {}", n);
  const bool threeWay = GetStatus().ThreeWay;
  if (auto r = s_->command(fmt::format("activate {}={}", threeWay ? "ant" : "ch", n)); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace karvex::tunergenius
