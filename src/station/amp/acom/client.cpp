#include "station/amp/acom/client.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <fmt/format.h>

#include "core/applog/applog.h"
#include "station/link/tcp_stream.h"

namespace karvex::acom {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr auto kFrameDeadline = 3s;
constexpr auto kSilence = 5s;
constexpr auto kReconnect = 2s;
constexpr auto kRequestSpacing = 500ms;
constexpr auto kPowerPulse = 2500ms;
// After a read that failed outright (an adapter pulled out, the bridge
// gone) the link is reopened after this pause, so a dead port is not read in
// a tight loop.
constexpr auto kLinkErrorPause = 1s;
constexpr auto kSerialReadTimeout = 200ms;
constexpr auto kTCPReadTimeout = 300ms;
constexpr auto kTCPWriteTimeout = 3s;
constexpr auto kDialTimeout = 5s;
constexpr std::size_t kFirstRawBytes = 144;
constexpr int kLoggedChecksumFails = 3;

using LinkPtr = std::shared_ptr<platform::ByteLink>;

// Shared gives the link to whoever holds it: reads and writes may go on on
// the worker while another thread interrupts it, and the port or socket is
// closed when the last holder lets it go, never under a reader.
LinkPtr Shared(std::unique_ptr<platform::ByteLink> link) {
  return LinkPtr(link.release(), [](platform::ByteLink* l) {
    l->Close();
    delete l;
  });
}

}  // namespace

struct Client::State {
  Config cfg;
  const ModelRow* model = nullptr;
  devlink::Clock* clock = nullptr;
  std::function<void(std::string_view)> log;
  SerialOpener openSerial;

  std::mutex mu;  // the link; every write
  LinkPtr conn;

  mutable std::shared_mutex statusMu;
  acom::Status status;

  // The task's thread only: diagnostics over the client's life and the read buffer.
  long long rawSeen = 0;
  std::vector<std::uint8_t> dbgBytes;
  bool dbgLogged = false;
  int ckFails = 0;
  bool frameLogged = false;
  std::array<std::uint8_t, 512> buf{};
  std::size_t bufPos = 0, bufLen = 0;

  // The task's stop, as the dial and the loop see it, and as the sleeps on
  // the clock see it.
  std::stop_token stop;
  const StopSignal* stopSignal = nullptr;

  bool tcp() const { return cfg.Transport == "tcp"; }
  // sleep waits `d` of the clock, or less when the client stops.
  void sleep(std::chrono::nanoseconds d) { clock->SleepUntil(clock->Now() + d, *stopSignal); }

  template <class... A>
  void logf(fmt::format_string<A...> f, A&&... args) {
    log(fmt::format(f, std::forward<A>(args)...));
  }

  void setErr(std::string text) {
    std::unique_lock lock(statusMu);
    status.Connected = false;
    status.LastError = std::move(text);
  }

  void dropLocked() {
    if (conn) {
      conn->Interrupt();
      conn.reset();
    }
    std::unique_lock lock(statusMu);
    status.PortOpen = false;
  }

  karvex::Status sendLocked(std::span<const std::uint8_t> bytes) {
    if (!conn) return Fail("not connected");
    return conn->Write(bytes);
  }

  karvex::Status ensureConn();
  Result<std::uint8_t> readByte(SteadyTime deadline);
  Result<Frame> readFrame();
  void decodeFrame(const Frame& f);
  void readLoop();
};

karvex::Status Client::State::ensureConn() {
  std::lock_guard lock(mu);
  if (conn) return {};
  if (tcp()) {
    // The log has always named both ends of a bridge link that failed.
    auto link = devlink::TcpStream::DialLink(devlink::JoinHostPort(cfg.Host, cfg.Port), kDialTimeout,
                                             {.writeTimeout = kTCPWriteTimeout, .namesEndpoints = true, .stop = stop});
    if (!link) return std::unexpected(link.error());
    (*link)->SetReadTimeout(kTCPReadTimeout);
    conn = Shared(std::move(*link));
  } else {
    platform::SerialConfig sc;
    sc.baud = cfg.Baud;
    auto port = openSerial(cfg.ComPort, sc);
    if (!port) return std::unexpected(port.error());
    // The amplifier reads raised lines as a power-on request: keep them low.
    (void)(*port)->SetDTR(false);
    (void)(*port)->SetRTS(false);
    (*port)->SetReadTimeout(kSerialReadTimeout);
    conn = Shared(std::move(*port));
  }
  {
    std::unique_lock slock(statusMu);
    status.PortOpen = true;
  }
  logf("acom: {} link open ({})", model->Name, tcp() ? "tcp" : "serial");
  (void)conn->Write(kTelemetryOn);
  return {};
}

Result<std::uint8_t> Client::State::readByte(SteadyTime deadline) {
  while (bufPos == bufLen) {
    // Checked before every wait as well, so a flood of bytes that never
    // makes a frame still ends the frame's time and a stop request.
    if (stop.stop_requested()) return Fail("stopped");
    if (clock->Now() >= deadline) return Fail("no data");
    LinkPtr link;
    {
      std::lock_guard lock(mu);
      link = conn;
    }
    if (!link) return Fail("not connected");
    auto got = link->Read(buf);
    if (!got) return std::unexpected(Error{got.error().text, ErrorKind::ConnLost});
    bufPos = 0;
    bufLen = *got;
  }
  std::uint8_t b = buf[bufPos++];
  ++rawSeen;
  if (!dbgLogged) {
    dbgBytes.push_back(b);
    if (dbgBytes.size() >= kFirstRawBytes) {
      logf("acom: first raw bytes: {}", HexBytes(dbgBytes));
      dbgLogged = true;
      std::vector<std::uint8_t>().swap(dbgBytes);
    }
  }
  return b;
}

Result<Frame> Client::State::readFrame() {
  const SteadyTime deadline = clock->Now() + kFrameDeadline;
  for (;;) {
    auto b = readByte(deadline);
    if (!b) return std::unexpected(b.error());
    if (*b != 0x55) continue;
    auto mark = readByte(deadline);
    if (!mark) return std::unexpected(mark.error());
    if (*mark == 0x2F) break;
  }
  Frame f{};
  f[0] = 0x55;
  f[1] = 0x2F;
  for (std::size_t i = 2; i < kFrameSize; ++i) {
    auto b = readByte(deadline);
    if (!b) return std::unexpected(b.error());
    f[i] = *b;
  }
  if (ChecksumOK(f)) return f;
  ++ckFails;
  if (ckFails <= kLoggedChecksumFails) logf("acom: bad checksum (fail #{}): {}", ckFails, HexBytes(f));
  return Fail("bad checksum");
}

void Client::State::decodeFrame(const Frame& f) {
  // One hold for the whole frame, so a reader never sees half of it.
  std::unique_lock lock(statusMu);
  status.Connected = true;
  status.LastError.clear();
  Decode(f, *model, status);
}

void Client::State::readLoop() {
  std::optional<SteadyTime> lastRequest, lastGood;
  while (!stop.stop_requested()) {
    if (auto st = ensureConn(); !st) {
      setErr("connect: " + st.error().text);
      sleep(kReconnect);
      continue;
    }
    auto frame = readFrame();
    if (frame) {
      if (!frameLogged) {
        logf("acom: telemetry up — first valid frame received");
        frameLogged = true;
      }
      lastGood = clock->Now();
      decodeFrame(*frame);
      continue;
    }
    if (stop.stop_requested()) break;
    const SteadyTime now = clock->Now();
    if (!lastRequest || now - *lastRequest >= kRequestSpacing) {
      std::lock_guard lock(mu);
      (void)sendLocked(kTelemetryOn);
      lastRequest = now;
    }
    if (!lastGood || now - *lastGood > kSilence) {
      if (tcp()) {
        std::lock_guard lock(mu);
        dropLocked();
      }
      bool changed;
      {
        std::shared_lock lock(statusMu);
        changed = status.Connected || status.LastError.empty();
      }
      if (changed) logf("acom: no telemetry (raw bytes seen so far: {}, checksum fails: {})", rawSeen, ckFails);
      setErr("no telemetry — amplifier off or cable/bridge issue");
    }
    if (frame.error().Is(ErrorKind::ConnLost)) {
      logf("acom: link read failed: {} — reopening", frame.error().text);
      {
        std::lock_guard lock(mu);
        dropLocked();
      }
      bufPos = bufLen = 0;
      sleep(kLinkErrorPause);
    }
  }
}

Client::Client(std::shared_ptr<State> state) : s_(std::move(state)) {
  s_->stop = task_.Token();
  s_->stopSignal = &task_.Signal();
}

std::unique_ptr<Client> Client::New(Config config, Options options) {
  auto s = std::make_shared<State>();
  if (config.Baud <= 0) config.Baud = 9600;
  s->model = &LookupModel(config.Model);
  s->cfg = std::move(config);
  s->clock = options.clock ? options.clock : devlink::SystemClock().get();
  s->log = options.log ? std::move(options.log) : [](std::string_view line) { applog::Print(line); };
  s->openSerial = options.openSerial ? std::move(options.openSerial)
                                     : [](const std::string& device, const platform::SerialConfig& c)
                                           -> Result<std::unique_ptr<platform::ByteLink>> {
    auto port = platform::SerialPort::Open(device, c);
    if (!port) return std::unexpected(port.error());
    return std::unique_ptr<platform::ByteLink>(std::move(*port));
  };
  s->status.Transport = s->cfg.Transport;
  s->status.Model = std::string(s->model->Name);
  s->status.NominalW = s->model->NominalW;
  s->status.MaxW = s->model->MaxW;
  return std::unique_ptr<Client>(new Client(std::move(s)));
}

Client::~Client() { Stop(); }

karvex::Status Client::Start() {
  task_.Run([s = s_] { s->readLoop(); });
  return {};
}

void Client::Stop() {
  if (!task_.Stop()) return;
  std::lock_guard lock(s_->mu);
  if (s_->conn) (void)s_->conn->Write(kTelemetryOff);
  s_->dropLocked();
}

acom::Status Client::GetStatus() const {
  std::shared_lock lock(s_->statusMu);
  return s_->status;
}

karvex::Status Client::send(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(s_->mu);
  return s_->sendLocked(bytes);
}

karvex::Status Client::Operate(bool on) { return on ? send(kOperate) : send(kStandby); }

karvex::Status Client::PowerOff() { return send(kOff); }

karvex::Status Client::PowerOn() {
  std::lock_guard lock(s_->mu);
  auto& conn = s_->conn;
  if (!conn || s_->tcp()) {
    return Fail("power-on needs the serial DTR/RTS lines — not available over a network bridge");
  }
  // Only the pulse switches the lines: a port that cannot move them has
  // switched nothing, and says so.
  if (auto st = conn->SwitchDTR(true); !st) return st;
  if (auto st = conn->SwitchRTS(true); !st) {
    (void)conn->SwitchDTR(false);
    return st;
  }
  // The whole pulse, ignoring a stop request: the lines must go low again.
  const StopSignal never;
  s_->clock->SleepUntil(s_->clock->Now() + kPowerPulse, never);
  auto dtr = conn->SwitchDTR(false);
  auto rts = conn->SwitchRTS(false);
  if (!dtr) return dtr;
  return rts;
}

}  // namespace karvex::acom
