// Client of one SPE Expert linear amplifier (1.3K-FA, 1.5K-FA, 2K-FA), on a
// serial port (8N1, DTR and RTS on) or behind a serial-to-network bridge on
// TCP, with the amplifier's published frames:
//
//   command      55 55 55 | 01 | c | c          (6 bytes)
//   reply        ... AA AA AA | n | body (n) | tail
//
// c: 90 status request, 0D operate toggle, 0B power-level step, 0A off.
// A reply is found by its sync, three AA in a row; whatever comes before is
// skipped. A body of 40 bytes or more is a status in comma-separated fields
// and is followed by four more bytes; a shorter one (an acknowledgement) by
// one. Nothing of the tail is checked.
//
// One poll task asks for the status every 800 ms, opens the link when there
// is none and keeps the last decoded status. Commands never open a link.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "station/link/options.h"
#include "station/link/poll_task.h"
#include "platform/serial/serial.h"

namespace karvex::spe {

struct Config {
  std::string Transport{};  // exactly "tcp" for the bridge; anything else is a serial port
  std::string ComPort{};
  int Baud = 0;
  std::string Host{};
  int Port = 0;
};

struct Status {
  bool Connected = false;
  std::string LastError{};
  std::string Model{};
  bool Operate = false;
  bool TX = false;
  std::string Input{};
  std::string Band{};
  std::string PowerLevel{};
  int OutputW = 0;
  double SWRATU = 0;
  double SWRAnt = 0;
  double VoltPA = 0;
  double CurrPA = 0;
  int TempC = 0;
  std::string Warnings{};
  std::string Alarms{};

  bool operator==(const Status&) const = default;
};

// The page's record: the text fields of no value are left out.
nlohmann::ordered_json ToJSON(const Status& s);

// bandName maps the status's two-digit band code to a band ("00" → "160m");
// an empty code gives ""; a code it does not know is returned as it came.
std::string bandName(std::string_view code);

inline constexpr std::chrono::milliseconds kPollPeriod{800};
inline constexpr std::chrono::seconds kDialTimeout{5};
inline constexpr std::chrono::seconds kIODeadline{3};
inline constexpr std::chrono::milliseconds kDrainWait{15};
inline constexpr std::chrono::milliseconds kPowerOnPulse{1200};
inline constexpr std::chrono::milliseconds kLevelRecheck{100};
inline constexpr int kLevelRechecks = 20;
inline constexpr int kLevelAttempts = 3;

inline constexpr const char* kNoDTRText =
    "power-on needs the serial DTR line (special SPE cable); not available over network";

using SerialOpener = std::function<Result<std::unique_ptr<platform::ByteLink>>(const std::string& device,
                                                                                const platform::SerialConfig& config)>;

struct Options : devlink::ClientOptions {
  SerialOpener openSerial;  // platform::SerialPort::Open when none
};

class Client {
 public:
  explicit Client(Config cfg, Options options = {});
  // Stops the client and waits for its poll task.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Start begins the poll task; the first request goes out one period
  // later. Always succeeds; a second call does nothing.
  karvex::Status Start();
  // Stop ends the poll task at its next wait and closes the link at once.
  // Does not wait for the task.
  void Stop();

  spe::Status GetStatus() const;

  // Operate brings the amplifier to operate (true) or standby (false) with
  // one toggle, unless the last decoded status, or a toggle sent since it,
  // already gives that state.
  karvex::Status Operate(bool on);
  karvex::Status ToggleOperate();
  // PowerOn raises DTR of the serial line for 1.2 s; every command and poll
  // step that needs the link waits meanwhile.
  karvex::Status PowerOn();
  karvex::Status PowerOff();
  // SetPowerLevel steps the level until the status shows `level` (trimmed,
  // upper case; empty: nothing to do). Fails "power level <L> not reached"
  // after three steps that did not get there.
  karvex::Status SetPowerLevel(std::string_view level);

 private:
  class Reader;
  using LinkPtr = std::shared_ptr<platform::ByteLink>;

  bool network() const { return cfg_.Transport == "tcp"; }
  void pollOnce();
  karvex::Status ensureConn();
  void drainInput();
  karvex::Status sendCmd(std::uint8_t command);
  void readStatus();
  void decodeCSV(std::string_view body);
  void setErr(std::string text);
  void dropLocked();
  void drop();
  std::string statusLevel() const;

  Config cfg_;
  Options opt_;

  std::mutex mu_;  // the link lock: conn_, reader_
  LinkPtr conn_;
  std::shared_ptr<Reader> reader_;

  mutable std::shared_mutex statusMu_;  // status_, lastRaw_, pendingOperate_
  spe::Status status_;
  std::string lastRaw_{};
  // The state a toggle sent since the last decoded status leads to: the
  // status itself says so only one poll later.
  std::optional<bool> pendingOperate_;

  devlink::PollTask task_;
};

}  // namespace karvex::spe
