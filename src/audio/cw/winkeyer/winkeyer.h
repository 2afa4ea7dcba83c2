// The CW keyer front of the program: one Manager, made at start-up with a
// status and an echo callback, that drives one of two engines chosen by the
// Config's Type: a WinKeyer on a serial port, or the serial-line keyer
// (serialcw.h).
//
// The WinKeyer host protocol as used here, 8N1 at the configured speed:
//   host → keyer  00 02          Host Open; the keyer answers its version byte
//                 00 03          Host Close
//                 0E m           mode register: paddle mode in bits 5-4
//                                (iambic B 00, iambic A 10, ultimatic 20, bug
//                                30), swap 08, serial echo 04, auto-space 02
//                 02 w           speed, words per minute
//                 03 w           weight, percent
//                 04 l t         PTT lead-in and tail, in 10 ms
//                 17 r           dit/dah ratio
//                 11 0           key compensation, ms
//                 01 s           sidetone: 80 | n for 4000/n Hz, 00 off
//                 0D f           Farnsworth speed
//                 0A             clear the buffer (stop)
//                 08             backspace
//                 20..7E         text to send
//                 15             request status; the keyer answers a status byte
//   keyer → host  11xxxxxx       status; bit 2 (04) set while busy, bit 0
//                                (01, XOFF) while its buffer is nearly full
//                 10xxxxxx       speed pot, ignored
//                 20..7E         the character just sent (serial echo)
//
// Thread rules: every method may be called from any thread. The callbacks
// run on the thread that caused them (the caller of Connect, SetSpeed and
// Disconnect; the read task for busy and echo; the serial-line keyer's task
// for its busy), never under the Manager's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/serial/serial.h"
#include "audio/cw/winkeyer/config.h"
#include "audio/cw/winkeyer/serialcw.h"

namespace karvex::winkeyer {

// ListPorts: the machine's serial ports, as the serial-port layer lists them.
Result<std::vector<std::string>> ListPorts();

// The protocol trace: while on, every byte to and from a WinKeyer is logged.
// Off at every start.
void SetTrace(bool on);
bool TraceEnabled();

// "43(C) 51(Q)": each byte as two hex digits, a printable one followed by
// itself in parentheses.
std::string hexBytes(std::span<const std::uint8_t> bytes);
// The name of the command a write begins with, for the trace.
std::string cmdName(std::uint8_t first);
// "WK1 (v19)" …, or the text for a keyer that did not answer Host Open.
std::string firmwareFamily(std::int64_t version);
// The settings commands sent after Host Open, one write each, in order.
std::vector<std::vector<std::uint8_t>> configCommands(const Config& c);
std::uint8_t sidetoneByte(std::int64_t hz);
// The text as the keyers send it: upper case, only the 51 sendable
// characters kept.
std::string sendableText(std::string_view text);

class Manager {
 public:
  using StatusFn = std::function<void(const Status&)>;
  using EchoFn = std::function<void(const std::string&)>;
  using OpenLine = std::function<Result<std::unique_ptr<lineCtl>>(const std::string& port)>;

  // openLine opens the serial-line keyer's port; openLineCtl when empty.
  // The serial-line keyer keys in the time of `clock` (null: the steady
  // clock).
  Manager(StatusFn onStatus, EchoFn onEcho, OpenLine openLine = {}, std::shared_ptr<KeyerClock> clock = nullptr);
  // Disconnects.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Connect normalises the configuration, ends any connection and connects
  // the engine its Type selects. Errors: "winkeyer: no serial port
  // selected", "winkeyer: open <port>: <cause>", "winkeyer: host open:
  // <cause>". A WinKeyer that does not answer Host Open is connected with
  // version 0; a settings command that cannot be written is logged and the
  // connection stands.
  karvex::Status Connect(Config config);
  // ApplySerialConfig normalises and stores the configuration and hands it
  // to a running serial-line keyer at once. Opens nothing, reports nothing.
  void ApplySerialConfig(Config config);
  // Send queues the sendable part of a text (nothing left: success without
  // sending). A serial-line keyer whose queue is full drops it silently. A
  // WinKeyer's text waits in a queue of kSendQueueLimit characters ("winkeyer:
  // send queue full (N characters waiting)" when it has no room) and goes to
  // the keyer while its status shows room in its buffer (XOFF clear): at
  // most kUnconfirmedLimit characters after the last status that did, then a
  // status request (15) and its answer first. A keyer that leaves a request
  // unanswered for 0.5 s is not asked again until it sends a status byte.
  // A port that takes nothing more within its write time-out ends the
  // connection as an unplugged keyer does.
  karvex::Status Send(std::string_view text);
  // Stop drops everything not yet sent.
  karvex::Status Stop();
  // Backspace takes back the last character not yet sent (WinKeyer only).
  karvex::Status Backspace();
  // SetSpeed bounds the speed to 5..99 and applies it at once.
  karvex::Status SetSpeed(std::int64_t wpm);
  Status Snapshot() const;
  // Disconnect ends the connection, if any, and reports the zero status
  // when something was connected. It never waits on a write that hangs: a
  // port still busy with one gets no Host Close.
  void Disconnect();

  static constexpr std::size_t kSendQueueLimit = 1024;
  // A status with XOFF clear leaves at least a third of the smallest
  // keyer's buffer (128 characters) free: room for this window twice, the
  // one still on its way when the status was sent and the next.
  static constexpr std::size_t kUnconfirmedLimit = 20;

  // Errors of Send, Stop, Backspace and SetSpeed on a WinKeyer: "winkeyer:
  // not connected", or the port's write error.

 private:
  karvex::Status connectSerial(const Config& config);
  karvex::Status applyConfig(const Config& config);
  karvex::Status write(std::span<const std::uint8_t> bytes);
  void readLoop(std::stop_token stop, std::shared_ptr<platform::ByteLink> port);
  void sendLoop(std::stop_token stop, std::shared_ptr<platform::ByteLink> port);
  // writeTo writes bytes of the send task to its port.
  karvex::Status writeTo(platform::ByteLink& port, std::span<const std::uint8_t> bytes);
  void handleByte(std::uint8_t b);
  void connectionLost(const std::shared_ptr<platform::ByteLink>& port, const Error& cause);
  void setBusy(bool busy);
  void report(const Status& s) const;

  const StatusFn onStatus_;
  const EchoFn onEcho_;
  const OpenLine openLine_;
  const std::shared_ptr<KeyerClock> clock_;

  mutable std::mutex mu_;
  std::shared_ptr<platform::ByteLink> port_;
  Config cfg_;
  Status status_;
  std::shared_ptr<serialKeyer> serial_;
  std::jthread reader_;  // the read task of the WinKeyer connection
  std::jthread sender_;  // the task that hands queued text to the keyer
  // Serialises the writes with the closing of the port; Disconnect waits
  // for it only briefly.
  std::timed_mutex writeMu_;

  // The WinKeyer's text queue and what its status bytes told.
  std::mutex sendMu_;
  std::condition_variable_any sendCv_;
  std::string queue_;
  bool xoff_ = false;
  std::uint64_t statusSeen_ = 0;  // raised by every status byte
  bool statusSilent_ = false;     // a status request went unanswered
  // Text written since the last status that showed room in the buffer.
  std::size_t unconfirmed_ = 0;
};

}  // namespace karvex::winkeyer
