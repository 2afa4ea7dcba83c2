// Client of a SteppIR motorised-antenna controller, on a serial port (8N1,
// DTR and RTS on) or a TCP link, with the controller's fixed frames:
//
//   status query  3F 41 0D ("?A\r")
//   status frame  40 41 | f f f f | m | d | - - | 0D      (11 bytes)
//   set frame     40 41 | f f f f | 00 | d | c | 00 | 0D  (11 bytes)
//
// f: the frequency as a signed 32-bit big-endian count of 10 Hz steps.
// m: the motors run when m is not FF and one of its bits 2 to 5 is set.
// d: the direction in its top three bits: 40 reversed (1), 80 both ways (2),
//    anything else normal (0).
// c: 'R' then '1' to tune to a frequency, 'S' to retract the elements.
// Nothing is read after a set frame; whatever the controller sends then is
// dropped before the next status query.
//
// The client polls the status every 2 s on a task of its own and reopens the
// link by itself. Diagnostic lines go to the general logger.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "station/link/clock.h"
#include "station/link/options.h"
#include "station/link/poll_task.h"
#include "platform/serial/serial.h"

namespace karvex::steppir {

// The link settings.
struct Transport {
  std::string Mode;  // "serial" for the serial port, anything else TCP
  std::string Host;
  int Port = 0;
  std::string COM;
  int Baud = 9600;
};

struct Status {
  bool Connected = false;
  int Frequency = 0;  // kHz
  int Band = 0;       // always 0: the controller reports none
  int Direction = 0;  // 0 normal, 1 reversed, 2 bi-directional
  int MotorsMoving = 0;

  bool operator==(const Status&) const = default;
};

nlohmann::ordered_json ToJSON(const Status& s);

// parseStatus decodes a status frame ("steppir: short status frame (%d bytes)").
Result<Status> parseStatus(std::span<const std::uint8_t> frame);
// SetFrame builds a set frame for kHz, direction and command character.
std::vector<std::uint8_t> SetFrame(int kHz, int direction, char command);

inline constexpr std::chrono::seconds kPollPeriod{2};
inline constexpr std::chrono::seconds kDialTimeout{5};
inline constexpr std::chrono::seconds kWriteDeadline{3};
inline constexpr std::chrono::seconds kReadTimeout{2};
inline constexpr std::chrono::milliseconds kCommandPause{120};
inline constexpr std::chrono::seconds kDirectionHold{45};
// Retract needs a frequency in its frame; with none known it sends this.
inline constexpr int kRetractFallbackKHz = 14000;

class Client {
 public:
  using Options = devlink::ClientOptions;

  // Made with the link settings; opens nothing.
  explicit Client(Transport tr);
  Client(Transport tr, Options options);
  // Stops the client and waits for its poll task.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Start begins the poll task; the first open comes with the first poll,
  // one period later. Always succeeds; a second call does nothing.
  karvex::Status Start();
  // Stop acts once: ends the poll task at its next wait and drops the link.
  void Stop();

  Result<steppir::Status> GetStatus() const;
  int LastSetKHz() const;

  // SetFrequency writes the 'R' frame and then the '1' frame, each followed
  // by a 120 ms pause; the first failure ends it. On success the direction is
  // held for up to 45 s while the controller catches up.
  karvex::Status SetFrequency(int kHz, int direction);
  // SetDirection keeps the last set frequency, else the reported one; fails
  // "steppir: no frequency known yet — cannot set direction" with neither.
  karvex::Status SetDirection(int direction);
  // Retract writes the 'S' frame with the last set, else the reported, else
  // 14000 kHz.
  karvex::Status Retract();

 private:
  using LinkPtr = std::shared_ptr<platform::ByteLink>;

  Result<LinkPtr> open();
  bool configured() const;  // a port or a host to open is set
  LinkPtr current() const;
  void closeConn();
  void pollOnce();
  Result<steppir::Status> queryStatus();
  karvex::Status writeCmd(std::span<const std::uint8_t> frame);
  Result<std::vector<std::uint8_t>> readFrame(platform::ByteLink& link);
  void applyPendingDir(steppir::Status& st);
  void setDisconnected();
  std::size_t drain(platform::ByteLink& link);
  bool serial() const { return tr_.Mode == "serial"; }

  Transport tr_;
  Options opt_;

  mutable std::mutex connMu_;
  LinkPtr conn_;
  bool openFailing_ = false;  // the last open failed: its streak is logged

  std::mutex ioMu_;                 // one exchange at a time; guards lastRaw_
  std::vector<std::uint8_t> lastRaw_;

  mutable std::shared_mutex statusMu_;
  std::optional<steppir::Status> lastStatus_;
  int lastSetKHz_ = 0;
  int pendingDir_ = 0;
  devlink::Clock::TimePoint pendingDirAt_{};
  bool pendingDirSet_ = false;

  devlink::PollTask task_;
};

}  // namespace karvex::steppir
