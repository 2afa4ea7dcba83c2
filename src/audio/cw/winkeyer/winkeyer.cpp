#include "audio/cw/winkeyer/winkeyer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/serial/ports.h"
#include "audio/cw/winkeyer/log.h"

namespace karvex::winkeyer {

using namespace std::chrono_literals;

namespace {

std::atomic<bool> trace{false};

constexpr std::array<std::uint8_t, 2> kHostOpen{0x00, 0x02};
constexpr std::array<std::uint8_t, 2> kHostClose{0x00, 0x03};
constexpr std::array<std::uint8_t, 1> kRequestStatus{0x15};
// The answer to a status request: a keyer that gives none (or a lost byte)
// holds the text no longer than this.
constexpr auto kStatusWait = 500ms;
// Disconnect waits this long for a write in progress, then leaves it.
constexpr auto kCloseWriteWait = 300ms;

std::span<const std::uint8_t> asBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint8_t Low(std::int64_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

std::uint8_t ModeByte(const Config& c) {
  std::uint8_t m = 0x00;
  if (c.Mode == kIambicA) m = 0x10;
  if (c.Mode == kUltimatic) m = 0x20;
  if (c.Mode == kBug) m = 0x30;
  if (c.Swap) m |= 0x08;
  if (c.SerialEcho) m |= 0x04;
  if (c.AutoSpace) m |= 0x02;
  return m;
}

bool Sendable(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return true;
  return std::string_view(".,?/=+-:();\"'@").find(c) != std::string_view::npos;
}

// A read error that is only the read time-out running out.
bool isTimeout(const Error& e) { return ToLowerASCII(e.text).find("timeout") != std::string::npos; }

void traceTX(std::span<const std::uint8_t> bytes) {
  if (!trace.load() || bytes.empty()) return;
  Log(fmt::format("winkeyer: TX {} {}", hexBytes(bytes), cmdName(bytes[0])));
}

void traceRX(std::span<const std::uint8_t> bytes) {
  if (!trace.load() || bytes.empty()) return;
  Log(fmt::format("winkeyer: RX {}", hexBytes(bytes)));
}

}  // namespace

Result<std::vector<std::string>> ListPorts() { return platform::ListPorts(); }

void SetTrace(bool on) { trace.store(on); }
bool TraceEnabled() { return trace.load(); }

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("{:02X}", bytes[i]);
    if (bytes[i] >= 0x20 && bytes[i] <= 0x7E) out += fmt::format("({})", static_cast<char>(bytes[i]));
  }
  return out;
}

std::string cmdName(std::uint8_t first) {
  switch (first) {
    case 0x00: return "admin";
    case 0x01: return "sidetone";
    case 0x02: return "set wpm";
    case 0x03: return "set weight";
    case 0x04: return "ptt lead/tail";
    case 0x05: return "setup speed pot";
    case 0x06: return "pause";
    case 0x0A: return "clear buffer";
    case 0x0D: return "farnsworth wpm";
    case 0x0E: return "set mode register";
    case 0x11: return "set key compensation (ms)";
    case 0x15: return "request status";
    case 0x17: return "set dit/dah ratio";
    default: break;
  }
  if (first >= 0x20) return "(text)";
  return fmt::format("cmd 0x{:02X}", first);
}

std::string firmwareFamily(std::int64_t version) {
  if (version <= 0) return "no reply — the keyer did not answer Host Open";
  if (version < 20) return fmt::format("WK1 (v{})", version);
  if (version < 30) return fmt::format("WK2 (v{})", version);
  return fmt::format("WK3 (v{})", version);
}

std::uint8_t sidetoneByte(std::int64_t hz) {
  if (hz <= 0) return 0x00;
  std::int64_t best = 1;
  std::int64_t bestDistance = -1;
  for (std::int64_t n = 1; n <= 10; ++n) {
    const std::int64_t distance = std::llabs(4000 / n - hz);
    if (bestDistance < 0 || distance < bestDistance) {
      best = n;
      bestDistance = distance;
    }
  }
  return static_cast<std::uint8_t>(0x80 | best);
}

std::vector<std::vector<std::uint8_t>> configCommands(const Config& c) {
  std::vector<std::vector<std::uint8_t>> out{
      {0x0E, ModeByte(c)},
      {0x02, Low(c.WPM)},
      {0x03, Low(c.Weight)},
      {0x04, Low(c.LeadInMs / 10), Low(c.TailMs / 10)},
      {0x17, Low(c.Ratio)},
      {0x11, 0x00},
      {0x01, sidetoneByte(c.Sidetone)},
  };
  if (c.Farnsworth > 0) out.push_back({0x0D, Low(c.Farnsworth)});
  return out;
}

std::string sendableText(std::string_view text) {
  std::string out;
  for (char c : ToUpperASCII(text)) {
    if (Sendable(c)) out += c;
  }
  return out;
}

Manager::Manager(StatusFn onStatus, EchoFn onEcho, OpenLine openLine, std::shared_ptr<KeyerClock> clock)
    : onStatus_(std::move(onStatus)), onEcho_(std::move(onEcho)), openLine_(std::move(openLine)), clock_(std::move(clock)) {}

Manager::~Manager() { Disconnect(); }

void Manager::report(const Status& s) const {
  if (onStatus_) onStatus_(s);
}

karvex::Status Manager::Connect(Config config) {
  config = Normalize(std::move(config));
  if (TrimSpace(config.Port).empty()) return Fail("winkeyer: no serial port selected");
  if (config.Type == "serial") return connectSerial(config);
  Disconnect();

  const platform::SerialConfig line{.baud = static_cast<int>(std::min<std::int64_t>(config.Baud, 4'000'000))};
  auto opened = platform::SerialPort::Open(config.Port, line);
  if (!opened) return Failf("winkeyer: open {}: {}", config.Port, opened.error().text);
  std::shared_ptr<platform::ByteLink> port = std::move(*opened);

  // Host Open and its answer are not traced: they are the connection itself.
  port->SetReadTimeout(200ms);
  if (auto st = port->Write(kHostOpen); !st) {
    port->Close();
    return Failf("winkeyer: host open: {}", st.error().text);
  }
  port->SetReadTimeout(1s);
  std::array<std::uint8_t, 16> answer{};
  std::int64_t version = 0;
  if (auto n = port->Read(answer); n && *n > 0) version = answer[0];
  port->SetReadTimeout(200ms);

  Status now;
  {
    std::lock_guard lock(mu_);
    port_ = port;
    cfg_ = config;
    status_ = Status{.Connected = true, .WPM = config.WPM, .Version = version, .Port = config.Port};
    now = status_;
    // Started under the lock, so a Disconnect never finds the port without
    // the tasks that use it.
    reader_ = std::jthread([this, port](std::stop_token stop) { readLoop(stop, port); });
    sender_ = std::jthread([this, port](std::stop_token stop) { sendLoop(stop, port); });
  }
  {
    std::lock_guard lock(sendMu_);
    queue_.clear();
    xoff_ = false;
    statusSilent_ = false;
    unconfirmed_ = 0;
  }
  Log(fmt::format("winkeyer: connected on {} — {}", config.Port, firmwareFamily(version)));
  if (auto st = applyConfig(config); !st) Log(fmt::format("winkeyer: applyConfig: {}", st.error().text));
  report(now);
  return {};
}

karvex::Status Manager::connectSerial(const Config& config) {
  Disconnect();
  auto line = openLine_ ? openLine_(config.Port) : openLineCtl(config.Port);
  if (!line) return Failf("winkeyer: open {}: {}", config.Port, line.error().text);
  auto keyer = serialKeyer::newSerialKeyer(std::move(*line), [this](bool busy) { setBusy(busy); }, config, clock_);
  Status now;
  {
    std::lock_guard lock(mu_);
    port_.reset();
    serial_ = std::move(keyer);
    cfg_ = config;
    status_ = Status{.Connected = true, .WPM = config.WPM, .Port = config.Port};
    now = status_;
  }
  const bool rts = ToLowerASCII(config.CWKeyLine) == "rts";
  Log(fmt::format("winkeyer: serial CW keyer on {} — {}, PTT={} (ioctl line ctl)", config.Port,
                  rts ? "RTS (CW) / DTR (PTT)" : "DTR (CW) / RTS (PTT)", config.UsePTT));
  report(now);
  return {};
}

void Manager::ApplySerialConfig(Config config) {
  config = Normalize(std::move(config));
  std::shared_ptr<serialKeyer> keyer;
  {
    std::lock_guard lock(mu_);
    cfg_ = config;
    keyer = serial_;
  }
  if (keyer) keyer->ApplyConfig(config);
}

karvex::Status Manager::applyConfig(const Config& config) {
  for (const auto& command : configCommands(config)) {
    if (auto st = write(command); !st) return st;
  }
  return {};
}

karvex::Status Manager::write(std::span<const std::uint8_t> bytes) {
  std::shared_ptr<platform::ByteLink> port;
  {
    std::lock_guard lock(mu_);
    port = port_;
  }
  if (!port) return Fail("winkeyer: not connected");
  traceTX(bytes);
  std::lock_guard lock(writeMu_);
  return port->Write(bytes);
}

karvex::Status Manager::writeTo(platform::ByteLink& port, std::span<const std::uint8_t> bytes) {
  traceTX(bytes);
  std::lock_guard lock(writeMu_);
  return port.Write(bytes);
}

void Manager::sendLoop(std::stop_token stop, std::shared_ptr<platform::ByteLink> port) {
  while (!stop.stop_requested()) {
    std::string piece;
    std::uint64_t seen = 0;
    {
      std::unique_lock lock(sendMu_);
      if (!sendCv_.wait(lock, stop, [&] { return !queue_.empty() && !xoff_; })) return;
      const std::size_t room = unconfirmed_ < kUnconfirmedLimit ? kUnconfirmedLimit - unconfirmed_ : 0;
      // A keyer that answers no status request has only its own XOFF byte
      // to hold the text with.
      const std::size_t take = statusSilent_ ? queue_.size() : room;
      piece = queue_.substr(0, take);
      queue_.erase(0, piece.size());
      unconfirmed_ += piece.size();
      seen = statusSeen_;
    }
    if (!piece.empty()) {
      if (auto st = writeTo(*port, asBytes(piece)); !st) {
        connectionLost(port, st.error());
        return;
      }
      continue;
    }
    // The window is used up: the keyer's answer to a status request tells
    // whether its buffer has room for more.
    if (auto st = writeTo(*port, kRequestStatus); !st) {
      connectionLost(port, st.error());
      return;
    }
    std::unique_lock lock(sendMu_);
    if (!sendCv_.wait_for(lock, stop, kStatusWait, [&] { return statusSeen_ != seen; })) {
      statusSilent_ = !stop.stop_requested();
    }
  }
}

karvex::Status Manager::Send(std::string_view text) {
  const std::string kept = sendableText(text);
  if (kept.empty()) return {};
  std::shared_ptr<serialKeyer> keyer;
  {
    std::lock_guard lock(mu_);
    keyer = serial_;
  }
  if (keyer) {
    keyer->Send(kept);
    return {};
  }
  {
    std::lock_guard lock(mu_);
    if (!port_) return Fail("winkeyer: not connected");
  }
  {
    std::lock_guard lock(sendMu_);
    if (queue_.size() + kept.size() > kSendQueueLimit) {
      return Failf("winkeyer: send queue full ({} characters waiting)", queue_.size());
    }
    queue_ += kept;
  }
  sendCv_.notify_all();
  return {};
}

karvex::Status Manager::Stop() {
  std::shared_ptr<serialKeyer> keyer;
  {
    std::lock_guard lock(mu_);
    keyer = serial_;
  }
  if (keyer) {
    keyer->Stop();
    return {};
  }
  {
    // The keyer's buffer is cleared with it: all of it is room again.
    std::lock_guard lock(sendMu_);
    queue_.clear();
    unconfirmed_ = 0;
  }
  constexpr std::array<std::uint8_t, 1> kClear{0x0A};
  return write(kClear);
}

karvex::Status Manager::Backspace() {
  {
    std::lock_guard lock(mu_);
    if (serial_) return {};
  }
  {
    // Text still queued here is taken back before the keyer sees it.
    std::lock_guard lock(sendMu_);
    if (!queue_.empty()) {
      queue_.pop_back();
      return {};
    }
  }
  constexpr std::array<std::uint8_t, 1> kBackspace{0x08};
  return write(kBackspace);
}

karvex::Status Manager::SetSpeed(std::int64_t wpm) {
  wpm = std::clamp<std::int64_t>(wpm, 5, 99);
  std::shared_ptr<serialKeyer> keyer;
  {
    std::lock_guard lock(mu_);
    keyer = serial_;
  }
  if (keyer) {
    keyer->SetSpeed(wpm);
  } else {
    const std::array<std::uint8_t, 2> command{0x02, Low(wpm)};
    if (auto st = write(command); !st) return st;
  }
  Status now;
  {
    std::lock_guard lock(mu_);
    cfg_.WPM = wpm;
    status_.WPM = wpm;
    now = status_;
  }
  report(now);
  return {};
}

Status Manager::Snapshot() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Manager::Disconnect() {
  std::shared_ptr<platform::ByteLink> port;
  std::shared_ptr<serialKeyer> keyer;
  std::jthread reader, sender;
  bool wasConnected = false;
  {
    std::lock_guard lock(mu_);
    port = std::move(port_);
    keyer = std::move(serial_);
    reader = std::move(reader_);
    sender = std::move(sender_);
    wasConnected = status_.Connected;
    status_ = Status{};
  }
  {
    std::lock_guard lock(sendMu_);
    queue_.clear();
  }
  if (keyer) {
    keyer->Close();
    if (wasConnected) {
      Log("winkeyer: serial CW keyer disconnected");
      report(Status{});
    }
    return;
  }
  if (port) {
    // A write that hangs on a port nobody reads keeps the lock: the keyer
    // then goes without its Host Close rather than holding the caller.
    std::unique_lock lock(writeMu_, kCloseWriteWait);
    if (lock.owns_lock()) {
      port->SetWriteTimeout(kCloseWriteWait);
      (void)port->Write(kHostClose);
    }
  }
  // The tasks end at once: their read or write in progress fails. The port
  // is closed once they have ended, so nothing runs on a closed port.
  if (port) port->Interrupt();
  for (auto* task : {&sender, &reader}) {
    if (!task->joinable()) continue;
    task->request_stop();
    task->join();
  }
  if (port) port->Close();
  if (wasConnected) {
    Log("winkeyer: disconnected");
    report(Status{});
  }
}

void Manager::setBusy(bool busy) {
  Status now;
  {
    std::lock_guard lock(mu_);
    if (status_.Busy == busy) return;
    status_.Busy = busy;
    now = status_;
  }
  report(now);
}

void Manager::handleByte(std::uint8_t b) {
  if ((b & 0xC0) == 0xC0) {
    {
      std::lock_guard lock(sendMu_);
      xoff_ = (b & 0x01) != 0;
      ++statusSeen_;
      statusSilent_ = false;
      // XOFF clear: the buffer is less than two thirds full, so it has room
      // for a new window whatever of the last one is still on its way.
      if (!xoff_) unconfirmed_ = 0;
    }
    sendCv_.notify_all();
    setBusy((b & 0x04) != 0);
  } else if ((b & 0xC0) == 0x80) {
    // The speed pot's value: the program sets the speed itself.
  } else if (b >= 0x20 && b <= 0x7E) {
    if (onEcho_) onEcho_(std::string(1, static_cast<char>(b)));
  }
}

void Manager::readLoop(std::stop_token stop, std::shared_ptr<platform::ByteLink> port) {
  try {
    std::array<std::uint8_t, 64> buf{};
    while (!stop.stop_requested()) {
      auto n = port->Read(buf);
      if (!n) {
        if (isTimeout(n.error())) continue;
        connectionLost(port, n.error());
        return;
      }
      if (*n == 0) continue;
      const auto got = std::span(buf.data(), *n);
      traceRX(got);
      for (std::uint8_t b : got) handleByte(b);
    }
  } catch (...) {
    Log(fmt::format("winkeyer: readLoop panic recovered: {}", FailureText(std::current_exception())));
  }
}

// A keyer unplugged (or its adapter gone) while connected: the connection
// ends here rather than reading as connected until the operator notices.
void Manager::connectionLost(const std::shared_ptr<platform::ByteLink>& port, const Error& cause) {
  std::string name;
  {
    std::lock_guard lock(mu_);
    if (port_ != port) return;  // Disconnect has it already
    port_.reset();
    name = status_.Port;
    status_ = Status{};
  }
  // The other task's read or write in progress ends at once; the port
  // closes when the last of them lets go of it.
  port->Interrupt();
  {
    std::lock_guard lock(sendMu_);
    queue_.clear();
  }
  Log(fmt::format("winkeyer: connection lost on {}: {}", name, cause.text));
  report(Status{});
}

}  // namespace karvex::winkeyer
