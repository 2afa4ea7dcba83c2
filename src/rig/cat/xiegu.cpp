/*
 * Drives the radio over a serial port with CI-V frames, one request at a time. The public
 * operations take `mu_` and then use private helpers that expect it to be held already. Queries go
 * through `ask`, which sends a frame and reads until a frame with the same command comes back from
 * the radio; setters only send. `ReadState` stores the frequency it read, and `SetMode` later uses
 * it to pick a sideband. A null `port_` is the sign of being disconnected, so `Connect` must
 * succeed first.
 */
#include "rig/cat/xiegu.h"

#include <array>
#include <chrono>

#include "base/text.h"
#include "rig/cat/catlog.h"
#include "rig/cat/civ/civ.h"

namespace karvex::cat {

namespace {

using namespace std::chrono_literals;

// The first limit covers a whole answer, the second a single read, so a silent radio still lets
// `ask` look at its deadline between reads.
constexpr auto kAskTimeout = 600ms;
constexpr auto kReadTimeout = 200ms;

}  // namespace

// The sideband rule needs a known frequency: "FT8" at 7,074,000 gives 0x00, at 14,074,000 it gives
// 0x01, and a frequency of 0 also gives 0x01.
std::optional<std::uint8_t> XieguModeByte(const std::string& name, std::int64_t curFreqHz) {
  const std::string n = ToUpperASCII(TrimSpace(name));
  if (n.empty()) return std::nullopt;
  if (n == "LSB") return 0x00;
  if (n == "USB") return 0x01;
  if (n == "AM") return 0x02;
  if (n == "CW") return 0x03;
  if (n == "CWR" || n == "CW-R") return 0x07;
  // Everything else (SSB, FM, the digital modes) goes out as the sideband of
  // the band: these radios carry data on SSB, and the table has no FM byte.
  return static_cast<std::uint8_t>(curFreqHz > 0 && curFreqHz < 10'000'000 ? 0x00 : 0x01);
}

// Both sidebands become "SSB", so the name alone doesn't say which one was set; passing it back to
// `XieguModeByte` chooses by frequency again.
std::string XieguModeName(std::uint8_t b) {
  switch (b) {
    case 0x00:
    case 0x01: return "SSB";
    case 0x02: return "AM";
    case 0x03:
    case 0x07: return "CW";
    case 0x04:
    case 0x08: return "RTTY";
    case 0x05: return "FM";
    default: return "";
  }
}

// The address range is checked before the cast, because 256 would otherwise be cut to 0; values
// outside 1 to 255 become 0x70.
Xiegu::Xiegu(std::string portName, int baud, int rigAddr)
    : portName_(Trimmed(portName)),
      baud_(baud < 1 ? 19200 : baud),
      rigAddr_(rigAddr >= 1 && rigAddr <= 255 ? static_cast<std::uint8_t>(rigAddr) : 0x70) {}

Xiegu::~Xiegu() { Disconnect(); }

std::unique_ptr<Xiegu> NewXiegu(const std::string& portName, int baud, int rigAddr) {
  return std::make_unique<Xiegu>(portName, baud, rigAddr);
}

// The caller holds `mu_`. Resetting the pointer is what makes later calls answer "not connected".
void Xiegu::closeLocked() {
  if (port_) port_->Close();
  port_.reset();
}

// Doesn't wait for the radio's acknowledgement, which stays in the input until a later `ask` reads
// past it.
Status Xiegu::send(std::span<const std::uint8_t> payload) {
  if (!port_) return Fail("xiegu: not connected");
  return port_->Write(civ::Frame(rigAddr_, civ::kController, payload));
}

// The payload must not be empty, since its first byte is the command to match. The result leaves
// that byte out: an answer of 04 02 01 returns 02 01.
Result<std::vector<std::uint8_t>> Xiegu::ask(std::span<const std::uint8_t> payload) {
  if (auto st = send(payload); !st) return std::unexpected(st.error());
  const std::uint8_t cmd = payload[0];
  const auto deadline = std::chrono::steady_clock::now() + kAskTimeout;
  std::vector<std::uint8_t> buf;
  std::array<std::uint8_t, 64> chunk{};
  while (std::chrono::steady_clock::now() < deadline) {
    auto n = port_->Read(chunk);
    if (!n) return std::unexpected(n.error());
    buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    auto scanned = civ::Scan(buf);
    // Only the bytes the scan has used up are dropped, so a frame split over two reads can be
    // completed by the next one.
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(scanned.Consumed));
    for (auto& f : scanned.Frames) {
      if (f.From != rigAddr_) continue;  // our own echo, another controller
      if (f.Cmd == civ::kNG) return Failf("xiegu: rig rejected command 0x{:02X}", cmd);
      if (f.Cmd == cmd) return std::move(f.Data);
      Printf("xiegu: unsolicited frame cmd=0x{:02X} data={}", f.Cmd, civ::HexBytes(f.Data));
    }
  }
  return Failf("xiegu: timeout answering 0x{:02X}", cmd);
}

Result<std::int64_t> Xiegu::readFreq() {
  const std::array<std::uint8_t, 1> req = {0x03};
  auto data = ask(req);
  if (!data) return std::unexpected(data.error());
  std::span<const std::uint8_t> bcd(*data);
  // Five bytes hold ten digits, lowest pair first: 00 40 07 14 00 is 14,074,000. Extra bytes are
  // ignored.
  if (bcd.size() > 5) bcd = bcd.first(5);
  auto hz = civ::DecodeFreq(bcd);
  if (!hz || *hz == 0) return Failf("xiegu: unusable frequency {}", civ::HexBytes(*data));
  return *hz;
}

Status Xiegu::Connect() {
  std::lock_guard lock(mu_);
  if (portName_.empty()) return Fail("xiegu: no serial port configured");
  closeLocked();
  auto port = platform::SerialPort::Open(portName_, platform::SerialConfig{.baud = baud_});
  if (!port) return FailWrap(fmt::format("xiegu: open {} @ {} baud", portName_, baud_), port.error());
  (*port)->SetReadTimeout(kReadTimeout);
  port_ = std::move(*port);
  splitSupported_ = true;
  // An open port proves nothing about the radio, so a usable frequency is required before the
  // connection counts.
  auto hz = readFreq();
  if (!hz) {
    closeLocked();
    return FailWrap(fmt::format("xiegu: no answer on {} @ {} baud (address 0x{:02X})", portName_, baud_, rigAddr_),
                    hz.error());
  }
  Printf("xiegu: connected on {} @ {} baud, CI-V address 0x{:02X}", portName_, baud_, rigAddr_);
  return {};
}

void Xiegu::Disconnect() {
  std::lock_guard lock(mu_);
  closeLocked();
}

Result<RigState> Xiegu::ReadState() {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("xiegu: not connected");
  RigState st;
  st.Connected = true;
  st.Backend = "xiegu";
  st.Rig = "Xiegu";
  auto hz = readFreq();
  if (!hz) return std::unexpected(hz.error());
  st.FreqHz = curFreq_ = *hz;

  // A failed mode query leaves the mode empty and the poll goes on; only the frequency is
  // essential.
  const std::array<std::uint8_t, 1> modeReq = {0x04};
  if (auto mode = ask(modeReq); mode && !mode->empty()) st.Mode = XieguModeName((*mode)[0]);

  if (splitSupported_) {
    // Several models never answer this; one 600 ms wait per connection is
    // enough to find out.
    const std::array<std::uint8_t, 1> splitReq = {0x0F};
    auto split = ask(splitReq);
    if (!split) {
      Printf("xiegu: split query got no answer ({}) — not asking again this session", split.error().text);
      splitSupported_ = false;
    } else if (!split->empty()) {
      st.Split = (*split)[0] == 0x01;
    }
  }
  return st;
}

Status Xiegu::SetFrequency(std::int64_t hz) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("xiegu: not connected");
  if (hz <= 0) return Failf("xiegu: invalid frequency {}", hz);
  // Encoding fails for more than ten digits, so nothing is sent for 10,000,000,000 Hz and up.
  const auto bcd = civ::EncodeFreq(hz);
  if (!bcd) return Failf("xiegu: frequency {} out of the 10-digit CI-V range", hz);
  const std::array<std::uint8_t, 6> payload = {0x05, (*bcd)[0], (*bcd)[1], (*bcd)[2], (*bcd)[3], (*bcd)[4]};
  return send(payload);
}

Status Xiegu::SetMode(const std::string& mode) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("xiegu: not connected");
  // `curFreq_` is the frequency of the last `ReadState`, or 0 before the first one.
  auto b = XieguModeByte(mode, curFreq_);
  if (!b) return Failf("xiegu: no CAT mode for {}", Quote(mode));
  const std::array<std::uint8_t, 2> payload = {0x06, *b};
  return send(payload);
}

Status Xiegu::SetPTT(bool on) {
  std::lock_guard lock(mu_);
  if (!port_) return Fail("xiegu: not connected");
  const std::array<std::uint8_t, 3> payload = {0x1C, 0x00, static_cast<std::uint8_t>(on ? 0x01 : 0x00)};
  return send(payload);
}

}  // namespace karvex::cat
