// Client of an UltraBeam motorised-antenna controller over TCP.
//
// The controller speaks framed packets, the same shape both ways:
//   F5 | seq | code | data… | checksum | FA
// In a request `code` is the command, in a reply the result (0 success,
// 1 invalid command, 2 bad parameters, 3 execution error; any other value is
// taken as "busy" and succeeds without data). Every body byte equal to F5,
// F6 or FA (checksum included) travels as F6 followed by the byte AND 7F;
// the receiver drops the F6 and sets bit 7 of the next byte. The checksum
// starts at 55 and takes ((sum XOR b) + 1) mod 256 over seq, code and data.
// Sequence numbers run 0 to 127 and round again.
//
// Commands: 1 status (12+ bytes back: firmware minor, major, operation,
// frequency kHz LE16, band, direction in the low nibble, off state in bit 1,
// -, motors moving, lowest and highest MHz), 2 retract, 3 set frequency
// (kHz LE16, direction), 9 read the element lengths (LE16 mm each),
// 10 move progress (total LE16, current LE16), 12 set one element's length
// (element, 00, mm LE16).
//
// The client polls the status every 2 s on a task of its own, adds the move
// progress while the motors run, and reconnects by itself. Diagnostic lines
// go to the general logger ("yyyy/mm/dd hh:mm:ss.micro message").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <source_location>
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

namespace karvex::ultrabeam {

// Pattern directions.
inline constexpr int kDirNormal = 0;
inline constexpr int kDirReversed = 1;
inline constexpr int kDirBidirectional = 2;

struct Status {
  int FirmwareMinor = 0;
  int FirmwareMajor = 0;
  int CurrentOperation = 0;
  int Frequency = 0;  // kHz
  int Band = 0;
  int Direction = 0;
  bool OffState = false;
  int MotorsMoving = 0;
  int FreqMin = 0;  // MHz
  int FreqMax = 0;  // MHz
  std::vector<int> ElementLengths;
  int ProgressTotal = 0;
  int ProgressCurrent = 0;
  bool Connected = false;

  bool operator==(const Status&) const = default;
};

// The record under its JSON names, in its field order.
nlohmann::ordered_json ToJSON(const Status& s);

// One decoded reply frame.
struct Packet {
  std::uint8_t seq = 0;
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
};

// Checksum over the unescaped sequence number, code and data.
std::uint8_t Checksum(std::span<const std::uint8_t> body);
// FramePacket frames seq, code and data, escaped, with start and end bytes.
std::vector<std::uint8_t> FramePacket(std::uint8_t seq, std::uint8_t code, std::span<const std::uint8_t> data);
// parsePacket checks and unescapes a frame. Errors: "packet too short",
// "missing STX", "missing ETX", "unquoted packet too short",
// "checksum mismatch: got %02X, expected %02X".
Result<Packet> parsePacket(std::span<const std::uint8_t> frame);
// DecodeStatus reads the data of a status reply ("status reply too short: %d bytes").
Result<Status> DecodeStatus(std::span<const std::uint8_t> data);

// The times of the client; tests shorten none of them, they step the clock.
inline constexpr std::chrono::seconds kPollPeriod{2};
inline constexpr std::chrono::seconds kDialTimeout{5};
inline constexpr std::chrono::seconds kKeepAlive{15};
inline constexpr std::chrono::seconds kReplyDeadline{4};
inline constexpr std::chrono::seconds kDirectionHold{4};
// Status time-outs in a row that the link survives is one less than this.
inline constexpr int kMaxStatusTimeouts = 3;
// A frame longer than this is not a reply.
inline constexpr std::size_t kMaxFrame = 256;

class Client {
 public:
  using Options = devlink::ClientOptions;

  // Made with the controller's address; opens nothing.
  Client(std::string host, int port);
  Client(std::string host, int port, Options options);
  // Stops the client and waits for its poll task.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Start begins the poll task; the first connection attempt comes with the
  // first poll, one period later. Always succeeds; a second call does nothing.
  karvex::Status Start();
  // Stop acts once: it ends the poll task at its next wait and closes the
  // link; it waits for an exchange under way (cut short by the stop).
  void Stop();

  // GetStatus gives the last published status, the empty one before the
  // first. Any thread; no input or output.
  Result<ultrabeam::Status> GetStatus() const;
  int LastSetKHz() const;

  // SetFrequency tunes the antenna (command 3, the low 16 bits of kHz) and,
  // on success, holds the direction for 4 s while the controller catches up.
  karvex::Status SetFrequency(int kHz, int direction, std::source_location caller = std::source_location::current());
  // SetDirection keeps the reported frequency; fails "current frequency not
  // known yet — wait for the antenna to report status" before a status.
  karvex::Status SetDirection(int direction, std::source_location caller = std::source_location::current());
  karvex::Status Retract();
  Result<std::vector<int>> ReadElements();
  // ModifyElement: element 0 to 5 ("invalid element number: %d").
  karvex::Status ModifyElement(int element, int lengthMM);

  // sendCommand performs one exchange and gives the reply data. Errors: "not
  // connected", "failed to write: …", "failed to read: …", "packet too long",
  // "failed to parse reply: …", "invalid command", "bad parameters",
  // "execution error".
  Result<std::vector<std::uint8_t>> sendCommand(std::uint8_t code, std::span<const std::uint8_t> data = {});
  // buildPacket frames a request with the next sequence number.
  std::vector<std::uint8_t> buildPacket(std::uint8_t code, std::span<const std::uint8_t> data);

 private:
  struct Link;

  std::uint8_t getNextSeq();
  Result<ultrabeam::Status> queryStatus();
  Result<std::pair<int, int>> queryProgress();
  void pollOnce();
  bool connectLocked();
  void dropLink();
  void publish(std::optional<ultrabeam::Status> fresh);
  Result<std::vector<std::uint8_t>> readReply(Link& link, std::uint8_t seq);

  std::string host_;
  int port_;
  Options opt_;

  mutable std::mutex connMu_;
  std::unique_ptr<Link> conn_;  // the link and its read buffer; none while disconnected

  mutable std::shared_mutex statusMu_;
  std::optional<ultrabeam::Status> lastStatus_;
  int pendingDir_ = 0;
  devlink::Clock::TimePoint pendingDirAt_{};
  bool pendingDirSet_ = false;
  int lastSetKHz_ = 0;

  devlink::PollTask task_;

  std::mutex seqMu_;
  std::uint8_t seqNum_ = 0;
  int timeouts_ = 0;  // status time-outs in a row; the poll task's own
};

}  // namespace karvex::ultrabeam
