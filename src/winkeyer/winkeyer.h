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
//   keyer → host  11xxxxxx       status; bit 2 (04) set while busy
//                 10xxxxxx       speed pot, ignored
//                 20..7E         the character just sent (serial echo)
//
// Thread rules: every method may be called from any thread. The callbacks
// run on the thread that caused them (the caller of Connect, SetSpeed and
// Disconnect; the read task for busy and echo; the serial-line keyer's task
// for its busy), never under the Manager's lock.
#pragma once

#include <atomic>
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
#include "winkeyer/config.h"
#include "winkeyer/serialcw.h"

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
  Manager(StatusFn onStatus, EchoFn onEcho, OpenLine openLine = {});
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
  // sending). A serial-line keyer whose queue is full drops it silently.
  karvex::Status Send(std::string_view text);
  // Stop drops everything not yet sent.
  karvex::Status Stop();
  // Backspace takes back the last character not yet sent (WinKeyer only).
  karvex::Status Backspace();
  // SetSpeed bounds the speed to 5..99 and applies it at once.
  karvex::Status SetSpeed(std::int64_t wpm);
  Status Snapshot() const;
  // Disconnect ends the connection, if any, and reports the zero status
  // when something was connected.
  void Disconnect();

  // Errors of Send, Stop, Backspace and SetSpeed on a WinKeyer: "winkeyer:
  // not connected", or the port's write error.

 private:
  karvex::Status connectSerial(const Config& config);
  karvex::Status applyConfig(const Config& config);
  karvex::Status write(std::span<const std::uint8_t> bytes);
  void readLoop(std::stop_token stop, std::shared_ptr<platform::ByteLink> port);
  void handleByte(std::uint8_t b);
  void connectionLost(const std::shared_ptr<platform::ByteLink>& port, const Error& cause);
  void setBusy(bool busy);
  void report(const Status& s) const;

  const StatusFn onStatus_;
  const EchoFn onEcho_;
  const OpenLine openLine_;

  mutable std::mutex mu_;
  std::shared_ptr<platform::ByteLink> port_;
  Config cfg_;
  Status status_;
  std::shared_ptr<serialKeyer> serial_;
  std::jthread reader_;  // the read task of the WinKeyer connection
  // Serialises the writes with the closing of the port.
  std::mutex writeMu_;
};

}  // namespace karvex::winkeyer
