/*
 * Answers Kenwood-format polls on a serial port from a frequency and mode set by the program.
 * Start launches a worker that opens the port and serves it until Stop, opening it again after
 * failures. While serving, the worker cuts the input into commands and answers them, and a second
 * thread sends the frequency unasked if a period is configured. Frequency and mode reach both
 * threads through atomics, mu_ guards the shared port and status, and writeMu_ keeps frames from
 * mixing on the wire.
 */
#include "rig/emulator/catemu.h"

#include <array>

#include <fmt/format.h>

#include "base/local_time.h"
#include "base/text.h"

namespace karvex::catemu {

namespace {

constexpr std::size_t kReadBytes = 64;
// Bytes without a ";" beyond this are noise, not a command: dropped.
constexpr std::size_t kMaxPending = 512;
// Bounds a read on a quiet line, so that serve comes back to look at the stop signal.
constexpr std::chrono::milliseconds kReadTimeout{200};
constexpr std::chrono::milliseconds kMinBroadcast{100};

}  // namespace

// The JSON library finds this by argument lookup, so it has to stay in the namespace of Status. An
// ordered_json keeps the members in the order written here.
void to_json(nlohmann::ordered_json& j, const Status& s) {
  j = nlohmann::ordered_json{{"enabled", s.Enabled}, {"connected", s.Connected}, {"port", s.Port},
                             {"polls", s.Polls},     {"last_cmd", s.LastCmd},    {"last_at", s.LastAt},
                             {"freq_hz", s.FreqHz},  {"error", s.Error}};
}

// A command may be spread over several reads. With "FA" pending, a read of "; if;M" gives "FA" and
// "IF" and leaves "M" for the next call. ";;" gives empty commands, which handle ignores.
std::vector<std::string> takeCommands(std::string& pending, std::string_view read) {
  std::vector<std::string> out;
  pending.append(read);
  std::size_t start = 0;
  for (std::size_t semi; (semi = pending.find(';', start)) != std::string::npos; start = semi + 1) {
    out.push_back(ToUpperASCII(TrimSpace(std::string_view(pending).substr(start, semi - start))));
  }
  pending.erase(0, start);
  // Checked after the complete commands are taken out, so a long read loses just its unfinished
  // tail. Exactly 512 bytes are still kept.
  if (pending.size() > kMaxPending) pending.clear();
  return out;
}

// Expects the upper-case text that SetMode stores. SSB gets the same digit as USB at any
// frequency, and an empty or unlisted mode such as FT8 ends at '2' as well.
char modeDigit(std::string_view mode) {
  if (mode.starts_with("CW")) return '3';
  if (mode.starts_with("LSB")) return '1';
  if (mode.starts_with("USB") || mode.starts_with("SSB")) return '2';
  if (mode.starts_with("FM")) return '4';
  if (mode.starts_with("AM")) return '5';
  if (mode == "RTTY" || mode.starts_with("FSK")) return '6';
  return '2';
}

// The fixed widths add up to 38 characters with "IF" and ";", and the mode digit is the 30th, so
// '3' stands there for CW. A frequency of more than 11 digits would shift everything after it.
std::string ifFrame(std::int64_t hz, std::string_view mode) {
  // Frequency, step "0000", RIT/XIT offset "+00000", RIT, XIT, memory
  // channel "000" "00", transmit "0", the mode digit, VFO, scan, split,
  // tone "0000", tone number "00", shift "0".
  return fmt::format("IF{:011d}{:04d}{:+06d}{:03d}{:02d}{:01d}{}{:01d}{:01d}{:01d}{:01d}{:02d}{:01d};", hz, 0, 0, 0,
                     0, 0, modeDigit(mode), 0, 0, 0, 0, 0, 0);
}

std::unique_ptr<Server> Server::New(std::string comPort, int baud, int broadcastMs, LogFunc log, Options options) {
  Config cfg{std::move(comPort), baud <= 0 ? 9600 : baud, broadcastMs};
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<Server>(new Server(std::move(cfg), std::move(log), options));
}

Server::Server(Config cfg, LogFunc log, Options options)
    : cfg_(std::move(cfg)), logf_(std::move(log)), options_(options) {
  status_.Port = cfg_.ComPort;
  // handle dereferences this pointer without a check, so it must hold a string before the first
  // SetMode.
  mode_.store(std::make_shared<const std::string>());
}

Server::~Server() { Stop(); }

void Server::SetFrequency(std::int64_t hz) { freqHz_.store(hz); }

void Server::SetMode(std::string_view mode) {
  // Swaps in a new string instead of changing the old one, so a reader that has loaded the
  // previous pointer keeps a valid text.
  mode_.store(std::make_shared<const std::string>(ToUpperASCII(TrimSpace(mode))));
}

void Server::Start() {
  if (stop_) return;
  stop_ = std::make_shared<StopSignal>();
  worker_ = std::thread([this, stop = stop_] { run(stop); });
}

void Server::Stop() {
  if (!stop_) return;
  // Closed before the interrupt, so that serve takes the failing read for a stop and not for a
  // port error. If the port is not published yet, serve sees the closed signal before its first
  // read.
  stop_->Close();
  {
    // A read or write in progress fails at once; the worker closes the
    // port itself, so no descriptor is closed under a thread using it.
    std::lock_guard lock(mu_);
    if (port_) port_->Interrupt();
  }
  // mu_ has to be free by now, because the worker takes it to give up port_ before it ends.
  worker_.join();
  stop_.reset();
}

Status Server::GetStatus() const {
  Status s;
  {
    std::lock_guard lock(mu_);
    s = status_;
  }
  s.Enabled = true;
  s.FreqHz = freqHz_.load();
  return s;
}

// Called without mu_ held, so the callback may call GetStatus.
void Server::say(const std::string& line) const {
  if (logf_) logf_(line);
}

// Connected goes false after a failed write too, although the port is still being served, and
// stays so until the next successful open.
void Server::setErr(const std::string& text) {
  std::lock_guard lock(mu_);
  status_.Error = text;
  status_.Connected = false;
}

void Server::run(std::shared_ptr<StopSignal> stop) {
  while (!stop->Closed()) {
    auto link = open();
    if (link) {
      serve(*link, *stop);
      continue;  // after a read failure the port is opened again at once
    }
    setErr(link.error().text);
    say(fmt::format("catemu: {} open failed: {} (retry in 5s)", cfg_.ComPort, link.error().text));
    // Stop cuts this wait short, so it need not sit out the retry time.
    if (stop->WaitFor(options_.retryWait)) break;
  }
}

Result<std::shared_ptr<platform::ByteLink>> Server::open() {
  if (TrimSpace(cfg_.ComPort).empty()) return Fail("no COM port configured");
  auto port = platform::SerialPort::Open(cfg_.ComPort, platform::SerialConfig{.baud = cfg_.Baud});
  if (!port) return std::unexpected(port.error());
  std::shared_ptr<platform::ByteLink> link = std::move(*port);
  link->SetReadTimeout(kReadTimeout);
  {
    std::lock_guard lock(mu_);
    port_ = link;
    status_.Connected = true;
    status_.Error.clear();
  }
  say(fmt::format("catemu: serving Kenwood-format polls on {} at {} baud", cfg_.ComPort, cfg_.Baud));
  return link;
}

void Server::serve(const std::shared_ptr<platform::ByteLink>& link, const StopSignal& stop) {
  // Ends the broadcast thread when serving ends on a read failure, a case in which stop is still
  // open.
  StopSignal servingEnd;
  std::thread caster([&] { broadcast(link, servingEnd, stop); });
  // Lives for one opening of the port, so half a command from before a failure is not joined to
  // bytes read afterwards.
  std::string pending;
  std::array<std::uint8_t, kReadBytes> buf{};
  while (!stop.Closed()) {
    auto got = link->Read(buf);
    if (!got) {
      // A read that Stop interrupted is no failure of the port.
      if (stop.Closed()) break;
      setErr(got.error().text);
      say(fmt::format("catemu: {} read failed: {} — reopening", cfg_.ComPort, got.error().text));
      break;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(buf.data()), *got);
    for (const std::string& cmd : takeCommands(pending, bytes)) handle(*link, cmd);
  }
  // The broadcast thread refers to locals of this function, so it is joined before they go. port_
  // is given up before the close, so Stop cannot interrupt a link that is already closed.
  servingEnd.Close();
  caster.join();
  {
    std::lock_guard lock(mu_);
    port_.reset();
  }
  link->Close();
}

// Has a lock of its own, so a slow write does not hold up GetStatus or the interrupt in Stop,
// which take mu_.
karvex::Status Server::write(platform::ByteLink& link, std::string_view frame) {
  std::lock_guard lock(writeMu_);
  return link.Write(frame);
}

void Server::handle(platform::ByteLink& link, const std::string& cmd) {
  // Only the polls are answered; set commands (a frequency the amplifier
  // sends, "AI0") and everything else are ignored and not counted.
  if (cmd.size() != 2) return;
  std::string answer;
  if (cmd == "FA" || cmd == "FB") {
    answer = fmt::format("{}{:011d};", cmd, freqHz_.load());
  } else if (cmd == "IF") {
    // The loaded pointer lives to the end of the full expression, which keeps the string alive
    // while the frame is built.
    answer = ifFrame(freqHz_.load(), *mode_.load());
  } else if (cmd == "ID") {
    answer = "ID019;";
  } else if (cmd == "PS") {
    answer = "PS1;";
  } else if (cmd == "AI") {
    answer = "AI0;";
  } else if (cmd == "MD") {
    answer = fmt::format("MD{};", modeDigit(*mode_.load()));
  } else {
    return;
  }
  if (auto st = write(link, answer); !st) {
    setErr(st.error().text);  // reading and answering go on
    return;
  }
  // Formatted before mu_ is taken, to keep the locked part short. The floor drops the fraction of
  // a second.
  const std::string at = FormatLocalRFC3339(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  std::lock_guard lock(mu_);
  ++status_.Polls;
  status_.LastCmd = cmd + ";";
  status_.LastAt = at;
}

void Server::broadcast(std::shared_ptr<platform::ByteLink> link, const StopSignal& servingEnd, const StopSignal& stop) {
  if (cfg_.BroadcastMs <= 0) return;
  const auto period = std::max(std::chrono::milliseconds(cfg_.BroadcastMs), kMinBroadcast);
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    if (servingEnd.WaitFor(next - std::chrono::steady_clock::now()) || stop.Closed()) return;
    // A tick the port held up is skipped, not made up with a burst.
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += period;
    const std::int64_t hz = freqHz_.load();
    // No frequency is known yet. Polls are still answered with the stored value, but nothing is
    // sent unasked.
    if (hz <= 0) continue;
    {
      std::lock_guard lock(mu_);
      if (!port_) return;
    }
    if (auto st = write(*link, fmt::format("FA{:011d};", hz)); !st) {
      setErr(st.error().text);  // no more broadcasts until the port opens again
      return;
    }
  }
}

}  // namespace karvex::catemu
