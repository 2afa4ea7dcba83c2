// Serial ports for the radio drivers and the accessories. I/O runs through
// asio's serial port, which also opens pseudo-terminals, so the drivers can
// be tested against a fake radio on a pty pair. The modem lines (DTR, RTS)
// are set by ioctl; a pseudo-terminal has none, and the layer takes the
// refusal there (ENOTTY, EINVAL) as harmless.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace karvex::platform {

// The byte stream under a text or CI-V radio driver: a serial port, or a TCP
// serial bridge that stands in for one.
class ByteLink {
 public:
  virtual ~ByteLink() = default;
  // Read waits at most the read time-out for data and gives what arrived:
  // 0 bytes and no error when the time ran out.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  // Write hands every byte over or fails.
  virtual Status Write(std::span<const std::uint8_t> bytes) = 0;
  // A time-out of 0 or less makes reads wait without limit.
  virtual void SetReadTimeout(std::chrono::milliseconds timeout) = 0;
  // How long a write may wait for a link that takes no more bytes; a link
  // without its own bound keeps its behaviour.
  virtual void SetWriteTimeout(std::chrono::milliseconds) {}
  virtual Status SetDTR(bool on) = 0;
  virtual Status SetRTS(bool on) = 0;
  // SwitchDTR and SwitchRTS are for a line change that is the whole point
  // of the call (a power-on pulse): a port without modem lines fails them,
  // where SetDTR and SetRTS take the refusal as harmless.
  virtual Status SwitchDTR(bool on) { return SetDTR(on); }
  virtual Status SwitchRTS(bool on) { return SetRTS(on); }
  // Drops bytes received and not yet read.
  virtual Status ResetInputBuffer() = 0;
  // Interrupt makes a read or write in progress on another thread, and
  // every later one, fail at once, without closing the descriptor under
  // that thread: the owner closes the link once it is done with it. A link
  // without it ends its reads at the read time-out.
  virtual void Interrupt() {}
  virtual void Close() = 0;

  Status Write(std::string_view text) {
    return Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
};

// ReadReady waits at most `timeoutMs` (0 or less: without limit) for a
// non-blocking descriptor to have data and reads what is there, at most
// buf's size. 0 bytes and no error when the time ran out. A failure carries
// the errno in Error::code, 0 for end of file. `socket` reads with recv so a
// blocking socket never blocks after a spurious wake-up. A readable
// `wakeFd` (when not -1) ends the wait with the failure "interrupted".
Result<std::size_t> ReadReady(int fd, std::span<std::uint8_t> buf, std::int64_t timeoutMs, bool socket = false,
                              int wakeFd = -1);

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

struct SerialConfig {
  int baud = 9600;
  int dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
};

// A write waits this long at most for a port that takes no more bytes.
inline constexpr std::chrono::milliseconds kWriteStallDefault{2000};

// SerialPort is a ByteLink on a serial device (or a pseudo-terminal).
class SerialPort final : public ByteLink {
 public:
  // Open opens the device with the settings and raises DTR and RTS, as a
  // radio's interface expects of a program that is attached to it.
  static Result<std::unique_ptr<SerialPort>> Open(const std::string& device, const SerialConfig& config);

  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
  using ByteLink::Write;
  Status Write(std::span<const std::uint8_t> bytes) override;
  void SetReadTimeout(std::chrono::milliseconds timeout) override;
  // SetWriteTimeout: how long a write waits for a port that has stopped
  // taking bytes (kWriteStallDefault at first) before it fails with
  // "serial: write <device>: the port takes no more (timed out)"; 0 or
  // less waits without limit. The time counts from the last byte taken, so
  // a long write to a slow port is not cut short.
  void SetWriteTimeout(std::chrono::milliseconds timeout) override;
  Status SetDTR(bool on) override;
  Status SetRTS(bool on) override;
  Status SwitchDTR(bool on) override;
  Status SwitchRTS(bool on) override;
  Status ResetInputBuffer() override;
  // Reads then fail with "serial: read <device>: interrupted", writes with
  // "serial: write <device>: interrupted".
  void Interrupt() override;
  void Close() override;

 private:
  struct Impl;
  explicit SerialPort(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace karvex::platform
