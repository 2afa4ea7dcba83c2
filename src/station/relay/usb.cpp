// The USB boards: the serial relay board on a (virtual) COM port, and the
// Denkovi FTDI board in bit-bang mode. The serial board cannot be read back,
// so its driver keeps the state it last applied; the FTDI board's pins are
// read once, when a new driver first opens it, and from then on the driver
// keeps what it applied. Each driver's lock keeps one operation on the
// board at a time, as the application reads and switches relays from
// several threads.
#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "platform/serial/serial.h"
#include "station/relay/relaydev.h"

namespace karvex::relaydev {

namespace ftdi = platform::ftdi;

std::vector<std::uint8_t> serialFrame(int relay, bool on) {
  const auto r = static_cast<std::uint8_t>(relay);
  const std::uint8_t v = on ? 0x01 : 0x00;
  return {0xA0, r, v, static_cast<std::uint8_t>(0xA0 + r + v)};
}

namespace {

constexpr int kDefaultCount = 8;
constexpr std::string_view kNoD2XX =
    "FTDI D2XX driver (ftd2xx.dll) not found — install the FTDI D2XX driver / Denkovi software";

class SerialRelay final : public Device {
 public:
  SerialRelay(std::string_view portName, int count, Options o)
      : opt_(std::move(o)),
        portName_(TrimSpace(portName)),
        count_(count > 0 ? std::min(count, kSerialRelayMost) : kDefaultCount),
        shadow_(static_cast<std::size_t>(count_), false) {}

  karvex::Status Close() override {
    std::lock_guard lock(mu_);
    if (!port_) return {};
    port_->Close();
    port_.reset();
    return {};
  }

  int Count() const override { return count_; }

  karvex::Status Set(const Context&, int relay, bool on) override {
    if (auto ok = checkRelay(relay, count_); !ok) return ok;
    std::lock_guard lock(mu_);
    if (auto ok = ensureOpen(); !ok) return ok;
    auto wrote = port_->Write(serialFrame(relay, on));
    if (!wrote) {
      port_->Close();
      port_.reset();
      return FailWrap(fmt::format("write to {}", portName_), wrote.error());
    }
    shadow_[static_cast<std::size_t>(relay - 1)] = on;
    return {};
  }

  Result<std::vector<bool>> Status(const Context&) override {
    std::lock_guard lock(mu_);
    if (auto ok = ensureOpen(); !ok) return std::unexpected(ok.error());
    return shadow_;
  }

 private:
  karvex::Status ensureOpen() {
    if (port_) return {};
    if (portName_.empty()) return Fail("no COM port set for the USB relay board");
    auto port = opt_.openSerial(portName_, platform::SerialConfig{.baud = kBaud});
    if (!port) return FailWrap(fmt::format("open {}", portName_), port.error());
    port_ = std::move(*port);
    return {};
  }

  static constexpr int kBaud = 9600;
  const Options opt_;
  const std::string portName_;
  const int count_;
  std::mutex mu_;
  std::unique_ptr<platform::ByteLink> port_;
  std::vector<bool> shadow_;
};

// Missing: the failure of a library that loaded but lacks a call.
Error Missing(ftdi::Call c) { return Error{fmt::format("FTDI D2XX driver lacks {}", ftdi::CallName(c))}; }

class Denkovi final : public Device {
 public:
  Denkovi(std::string_view serial, int count, ftdi::Loader loader)
      : serial_(TrimSpace(serial)), count_(count == 4 ? 4 : 8), loader_(std::move(loader)) {}
  ~Denkovi() override { Close(); }

  karvex::Status Close() override {
    std::lock_guard lock(mu_);
    if (opened_ && lib_->Has(ftdi::Call::Close)) lib_->Close(h_);
    opened_ = false;
    h_ = 0;
    return {};
  }

  int Count() const override { return count_; }

  // The board takes the whole byte at once. The wanted byte keeps the
  // change when the write fails, so the next Set sends it again; the
  // applied byte is what the board was last seen to take, and what Status
  // reports.
  karvex::Status Set(const Context&, int relay, bool on) override {
    if (auto ok = checkRelay(relay, count_); !ok) return ok;
    std::lock_guard lock(mu_);
    if (auto ok = ensureOpen(); !ok) return ok;
    const auto bit = static_cast<std::uint8_t>(1u << (relay - 1));
    wanted_ = on ? (wanted_ | bit) : (wanted_ & ~bit);
    return writeLocked();
  }

  Result<std::vector<bool>> Status(const Context&) override {
    std::lock_guard lock(mu_);
    if (auto ok = ensureOpen(); !ok) return std::unexpected(ok.error());
    std::vector<bool> on(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i) on[static_cast<std::size_t>(i)] = (applied_ >> i) & 1;
    return on;
  }

 private:
  karvex::Status ensureOpen() {
    if (opened_) return {};
    if (!lib_) {
      auto lib = loader_();
      if (!lib) return FailWrap(kNoD2XX, lib.error());
      lib_ = *lib;
    }
    if (serial_.empty()) return Fail("no FTDI serial number set for the Denkovi board");
    if (serial_.find('\0') != std::string::npos) return Fail("FTDI serial number holds a zero byte");
    for (auto c : {ftdi::Call::OpenEx, ftdi::Call::SetBitMode, ftdi::Call::GetBitMode, ftdi::Call::Close}) {
      if (!lib_->Has(c)) return std::unexpected(Missing(c));
    }
    ftdi::Handle h = 0;
    if (auto st = lib_->OpenEx(serial_.c_str(), ftdi::kOpenBySerialNumber, &h); st != ftdi::kOK) {
      return Failf("cannot open Denkovi board {} (FT_OpenEx status {}) — is it connected and not in use by another app?",
                   Quote(serial_), st);
    }
    if (auto st = lib_->SetBitMode(h, 0xFF, ftdi::kModeSyncBitBang); st != ftdi::kOK) {
      lib_->Close(h);
      return Failf("FT_SetBitMode failed (status {})", st);
    }
    if (lib_->Has(ftdi::Call::SetBaudRate)) lib_->SetBaudRate(h, kBaud);
    // A new driver takes the relays as the board holds them (the program
    // restarted, or the device list was saved): writing its own all-off
    // byte would drop every relay of a station that is on the air. Read
    // after the bit mode is set, the pins give the output latch, which a
    // board just powered up holds at all off.
    if (!known_) {
      std::uint8_t pins = 0;
      if (auto st = lib_->GetBitMode(h, &pins); st != ftdi::kOK) {
        lib_->Close(h);
        return Failf("FT_GetBitMode failed (status {})", st);
      }
      wanted_ = applied_ = pins;
      known_ = true;
    }
    h_ = h;
    opened_ = true;
    // Entering bit-bang mode may disturb the outputs; the byte written is
    // the one the board held, or after a reopen the one this driver set.
    return writeLocked();
  }

  karvex::Status writeLocked() {
    if (!lib_->Has(ftdi::Call::Write)) return std::unexpected(Missing(ftdi::Call::Write));
    std::uint8_t byte = wanted_;
    std::uint32_t written = 0;
    if (auto st = lib_->Write(h_, &byte, 1, &written); st != ftdi::kOK) return Failf("FT_Write failed (status {})", st);
    applied_ = byte;
    // Synchronous bit-bang reads the pins back for every byte written; what
    // it read is of no use and would only fill the chip's buffer.
    if (lib_->Has(ftdi::Call::Purge)) lib_->Purge(h_, ftdi::kPurgeRx);
    return {};
  }

  static constexpr std::uint32_t kBaud = 9600;
  const std::string serial_;
  const int count_;
  ftdi::Loader loader_;
  std::mutex mu_;
  std::shared_ptr<ftdi::Library> lib_;
  std::uint8_t wanted_ = 0;
  std::uint8_t applied_ = 0;
  bool known_ = false;  // wanted_ and applied_ hold the board's state, read or set
  ftdi::Handle h_ = 0;
  bool opened_ = false;
};

// cstr: the bytes before the first zero byte, all of them when there is none.
std::string_view CStr(std::span<const char> buf) {
  auto end = std::find(buf.begin(), buf.end(), '\0');
  return std::string_view(buf.data(), static_cast<std::size_t>(end - buf.begin()));
}

}  // namespace

karvex::Status checkChannels(std::string_view type, int channels) {
  if (type == "usbrelay" && channels > kSerialRelayMost) {
    return Failf("a USB relay board addresses relays 1 to {}, not {}", kSerialRelayMost, channels);
  }
  if (type == "denkovi" && channels > kDenkoviMost) {
    return Failf("a Denkovi board has 4 or {} relays, not {}", kDenkoviMost, channels);
  }
  return {};
}

std::unique_ptr<Device> NewSerialRelay(std::string_view portName, int count, Options options) {
  return std::make_unique<SerialRelay>(portName, count, std::move(options));
}

std::unique_ptr<Device> NewDenkovi(std::string_view serial, int count, Options options) {
  return std::make_unique<Denkovi>(serial, count, std::move(options.ftdi));
}

Result<std::vector<std::string>> ListDenkovi(Options options) {
  auto lib = options.ftdi();
  if (!lib) return Fail(std::string(kNoD2XX));
  for (auto c : {ftdi::Call::CreateDeviceInfoList, ftdi::Call::GetDeviceInfoDetail}) {
    if (!(*lib)->Has(c)) return std::unexpected(Missing(c));
  }
  std::uint32_t n = 0;
  if (auto st = (*lib)->CreateDeviceInfoList(&n); st != ftdi::kOK) {
    return Failf("FT_CreateDeviceInfoList failed (status {})", st);
  }
  std::vector<std::string> serials;
  for (std::uint32_t i = 0; i < n; ++i) {
    ftdi::DeviceInfo info;
    if ((*lib)->GetDeviceInfoDetail(i, &info) != ftdi::kOK) continue;
    std::string serial = Trimmed(CStr(info.serial));
    if (!serial.empty()) serials.push_back(std::move(serial));
  }
  return serials;
}

}  // namespace karvex::relaydev
