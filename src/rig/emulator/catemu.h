// A Kenwood-format CAT port played by the program, for amplifiers that
// follow the band by polling a transceiver: the emulator owns one serial
// port, answers the frequency, information and identity polls from the
// rig's current frequency and mode, and may send the frequency unasked at a
// fixed period. It changes nothing: set commands from the amplifier are
// ignored.
//
// The wire: ASCII commands ended by ";", case ignored.
//   "FA;" / "FB;"  -> "FA00014074000;" / "FB00014074000;" (11 digits, Hz)
//   "IF;"          -> the 38-character information frame of ifFrame
//   "ID;"          -> "ID019;"
//   "PS;"          -> "PS1;" (powered on)
//   "AI;"          -> "AI0;" (no unasked information frames)
//   "MD;"          -> "MD2;" (the mode digit of ifFrame)
//   anything else  -> no answer (also "FA00014074000;", "AI0;")
// Programs that open the port as a transceiver of this family ask the
// power, auto-information and mode polls first and give up on a port that
// leaves them unanswered.
//   unasked, every broadcast period while the frequency is above 0:
//                     "FA00014074000;"
//
// Thread rules: SetFrequency, SetMode and GetStatus may be called from any
// thread at any time and never wait on the port. Start and Stop come from
// the owner, one after the other. Stop returns once the worker has ended
// and the port is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/stop_signal.h"
#include "platform/serial/serial.h"

namespace karvex::catemu {

struct Config {
  std::string ComPort;
  int Baud = 0;         // New turns 0 or less into 9600
  int BroadcastMs = 0;  // unasked frequency period; 0 or less: none; below 100: 100
};

// Status is the record the page shows; JSON members in field order.
struct Status {
  bool Enabled = false;    // "enabled": always true from GetStatus
  bool Connected = false;  // "connected": the port opened; cleared by every failure
  std::string Port;        // "port"
  std::int64_t Polls = 0;  // "polls": answered since the emulator was made
  std::string LastCmd;     // "last_cmd": the last answered poll with its ";"
  std::string LastAt;      // "last_at": local time of that answer, to the second, with the zone offset
  std::int64_t FreqHz = 0; // "freq_hz": the frequency now reported
  std::string Error;       // "error": the last failure; emptied when the port opens
};
void to_json(nlohmann::ordered_json& j, const Status& s);

using LogFunc = std::function<void(const std::string& line)>;

// What tests change.
struct Options {
  // The wait after a failed open.
  std::chrono::milliseconds retryWait{5000};
};

class Server {
 public:
  // New keeps the settings; nothing is opened yet.
  static std::unique_ptr<Server> New(std::string comPort, int baud, int broadcastMs, LogFunc log,
                                     Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void SetFrequency(std::int64_t hz);
  // SetMode keeps the logbook mode trimmed and upper-cased.
  void SetMode(std::string_view mode);
  // Start starts the worker: it opens the port, serves it, reopens it at
  // once after a read failure and 5 s after a failed open. Once after New,
  // or again after Stop.
  void Start();
  // Stop ends the worker and closes the port; nothing when not started.
  void Stop();
  Status GetStatus() const;

  const Config& config() const { return cfg_; }

 private:
  Server(Config cfg, LogFunc log, Options options);
  void run(std::shared_ptr<StopSignal> stop);
  Result<std::shared_ptr<platform::ByteLink>> open();
  void serve(const std::shared_ptr<platform::ByteLink>& link, const StopSignal& stop);
  void handle(platform::ByteLink& link, const std::string& cmd);
  void broadcast(std::shared_ptr<platform::ByteLink> link, const StopSignal& servingEnd, const StopSignal& stop);
  karvex::Status write(platform::ByteLink& link, std::string_view frame);
  void setErr(const std::string& text);
  void say(const std::string& line) const;

  const Config cfg_;
  const LogFunc logf_;
  const Options options_;

  mutable std::mutex mu_;  // port_ and status_; never held while the port is read or written
  std::shared_ptr<platform::ByteLink> port_;
  Status status_;

  std::mutex writeMu_;  // answers and broadcasts reach the port one whole frame at a time
  std::atomic<std::int64_t> freqHz_{0};
  std::atomic<std::shared_ptr<const std::string>> mode_;

  std::shared_ptr<StopSignal> stop_;  // present while started
  std::thread worker_;
};

// takeCommands adds the bytes of one read to the pending bytes and takes
// out every command they complete: the bytes before each ";", trimmed and
// upper-cased. When more than 512 bytes are left without a ";", they are
// dropped.
std::vector<std::string> takeCommands(std::string& pending, std::string_view read);

// modeDigit: the mode digit of the information frame for a stored mode.
char modeDigit(std::string_view mode);
// ifFrame: the information frame for a frequency and a stored mode.
std::string ifFrame(std::int64_t hz, std::string_view mode);

}  // namespace karvex::catemu
