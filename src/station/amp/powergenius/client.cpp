#include "station/amp/powergenius/client.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>

#include "core/applog/applog.h"
#include "base/text.h"
#include "station/link/line_reader.h"
#include "station/link/tcp_stream.h"
#include "station/link/words.h"

namespace karvex::powergenius {

namespace {

// The amplifier's own words (state, fan mode) are kept at most this long, so
// a device sending nonsense cannot grow the status the page is sent.
constexpr std::size_t kMaxWordBytes = 64;

std::string Bounded(std::string_view s) { return devlink::Bounded(s, kMaxWordBytes); }

// A temperature that is not a finite number counts as 0: NaN or infinity
// could not be sent to the page as JSON.
double Number(std::string_view v) {
  double d = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(d)) return 0;
  return d;
}

}  // namespace

nlohmann::ordered_json ToJSON(const Status& s) {
  nlohmann::ordered_json j;
  j["connected"] = s.Connected;
  if (!s.Host.empty()) j["host"] = s.Host;
  if (!s.LastError.empty()) j["last_error"] = s.LastError;
  if (!s.State.empty()) j["state"] = s.State;
  if (!s.FanMode.empty()) j["fan_mode"] = s.FanMode;
  j["temperature"] = s.Temperature;
  j["operate"] = s.Operate;
  return j;
}

struct Client::State {
  std::string host;
  int port = kDefaultPort;
  Timings t;
  std::function<void(std::string_view)> log;
  std::shared_ptr<devlink::Clock> clock;  // times the polls and the fan-mode rule

  std::mutex mu;  // the connection; one whole exchange at a time
  std::shared_ptr<devlink::TcpStream> conn;
  std::unique_ptr<devlink::LineReader> reader;
  // The open stream again, under its own small lock, so Stop can shut it
  // down while an exchange holds mu.
  std::mutex liveMu;
  std::shared_ptr<devlink::TcpStream> live;

  mutable std::shared_mutex statusMu;
  powergenius::Status status;
  std::string lastRaw;
  std::string fanPending;
  std::chrono::steady_clock::time_point fanPendingAt{};

  std::atomic<std::uint64_t> cmdID{0};
  std::stop_token stop;

  template <class F>
  void setStatus(F change) {
    std::unique_lock lock(statusMu);
    change(status);
  }

  // setLive publishes the open stream to Stop. A stream opened while Stop
  // was running is shut down here, since Stop may have looked before it existed.
  void setLive(std::shared_ptr<devlink::TcpStream> s) {
    std::lock_guard lock(liveMu);
    live = std::move(s);
    if (live && stop.stop_requested()) live->Shutdown();
  }

  karvex::Status ensureConnected();
  void dropConn();
  Result<std::string> command(std::string_view cmd);
  void parse(std::string_view line);
  void takeFanMode(std::string mode);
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
  // The amplifier greets with one line that says nothing we use; a silent
  // one costs this wait once per connection.
  (void)reader->ReadLine(t.io);
  return {};
}

void Client::State::dropConn() {
  std::lock_guard lock(mu);
  setLive(nullptr);
  if (conn) conn->Shutdown();
  reader.reset();
  conn.reset();
}

Result<std::string> Client::State::command(std::string_view cmd) {
  std::lock_guard lock(mu);
  if (!conn || !reader) return Fail("powergenius: not connected");
  const auto seq = cmdID.fetch_add(1) + 1;
  if (auto st = conn->Write(fmt::format("C{}|{}\n", seq, cmd), t.io); !st) return std::unexpected(st.error());
  auto line = reader->ReadLine(t.io);
  if (!line) return std::unexpected(line.error());
  std::string reply = Trimmed(*line);
  parse(reply);
  return reply;
}

void Client::State::takeFanMode(std::string mode) {
  if (!fanPending.empty() && clock->Now() - fanPendingAt < t.fanPending && mode != fanPending) return;
  fanPending.clear();
  status.FanMode = std::move(mode);
}

void Client::State::parse(std::string_view line) {
  std::string_view body;
  if (line.starts_with('R')) {
    auto parts = devlink::SplitBars(line, 3);
    if (parts.size() < 3) return;
    body = parts[2];
  } else if (line.starts_with('S')) {
    auto parts = devlink::SplitBars(line, 2);
    if (parts.size() < 2) return;
    body = parts[1];
  } else {
    return;
  }
  std::unique_lock lock(statusMu);
  status.Connected = true;
  status.LastError.clear();
  if (body != lastRaw) {
    lastRaw = std::string(body);  // a line is at most devlink::kMaxLineBytes
    log(fmt::format("pgxl: status raw={}", QuotePeer(body)));
  }
  for (auto item : devlink::Fields(body)) {
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "state") {
      status.State = Bounded(value);
    } else if (key == "fanmode") {
      takeFanMode(Bounded(ToUpperASCII(value)));
    } else if (key == "operate") {
      status.Operate = value == "1";
    } else if (key == "temp") {
      status.Temperature = Number(value);
    }
  }
}

void Client::State::pollOnce() {
  if (auto st = ensureConnected(); !st) {
    setStatus([&](powergenius::Status& s) {
      s.Connected = false;
      s.LastError = "dial: " + st.error().text;
    });
    return;
  }
  if (auto r = command("status"); !r) {
    dropConn();
    setStatus([&](powergenius::Status& s) {
      s.Connected = false;
      s.LastError = r.error().text;
    });
  }
}

Client::Client(std::string host, int port, Options options) : s_(std::make_shared<State>()) {
  s_->stop = task_.Token();
  s_->host = host;
  s_->port = port >= 1 && port <= 65535 ? port : kDefaultPort;
  s_->t = options.timings;
  s_->log = options.log ? std::move(options.log) : [](std::string_view line) { applog::Print(line); };
  s_->clock = options.clock ? std::move(options.clock) : devlink::SystemClock();
  s_->status.Host = std::move(host);
}

Client::~Client() { Stop(); }

karvex::Status Client::Start() {
  // The polls keep to their period on the client's clock. One that ran long
  // (a dial or a reply waiting out its deadline) is followed at the next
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

powergenius::Status Client::GetStatus() const {
  std::shared_lock lock(s_->statusMu);
  return s_->status;
}

Result<std::string> Client::command(std::string_view cmd) { return s_->command(cmd); }

karvex::Status Client::SetOperate(bool on) {
  auto r = s_->command(on ? "operate=1" : "operate=0");
  if (!r) return std::unexpected(r.error());
  s_->setStatus([&](powergenius::Status& s) { s.Operate = on; });
  return {};
}

karvex::Status Client::SetFanMode(std::string_view mode) {
  const std::string m = ToUpperASCII(TrimSpace(mode));
  if (m != "STANDARD" && m != "CONTEST" && m != "BROADCAST") {
    return Failf("powergenius: invalid fan mode {}", Quote(mode));
  }
  auto r = s_->command("setup fanmode=" + m);
  if (!r) return std::unexpected(r.error());
  std::unique_lock lock(s_->statusMu);
  s_->status.FanMode = m;
  s_->fanPending = m;
  s_->fanPendingAt = s_->clock->Now();
  return {};
}

}  // namespace karvex::powergenius
