// Kenwood is the driver for radios that speak the Kenwood text protocol: a
// command is two upper-case letters, optional parameters and ";"; a query is
// answered with the same two letters, data and ";", and a command the radio
// does not know with "?;". The link is a serial port or a TCP serial bridge.
//
// Only the rig-control manager calls the driver, on its poll thread; each
// operation also holds the driver's lock for its whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "rig/cat/backend.h"
#include "platform/serial/serial.h"

namespace karvex::cat {

class Kenwood final : public Backend {
 public:
  static constexpr std::chrono::milliseconds kAnswerWait{600};
  static constexpr std::chrono::milliseconds kReadTimeout{300};
  static constexpr std::chrono::seconds kDialTimeout{5};

  Status Connect() override;
  void Disconnect() override;
  std::string Name() const override { return "kenwood"; }
  Result<RigState> ReadState() override;
  Status SetFrequency(std::int64_t hz) override;
  Status SetMode(const std::string& mode) override;
  Status SetPTT(bool on) override;

 private:
  friend std::unique_ptr<Kenwood> NewKenwood(const std::string& port, int baud);
  friend std::unique_ptr<Kenwood> NewKenwoodTCP(const std::string& hostPort);
  Kenwood() = default;

  Status openPort();
  Status write(std::string_view command);
  Result<std::string> ask(std::string_view command);
  std::optional<std::string> askVFO(std::string_view command);

  std::string portName_;
  int baud_ = 9600;
  std::string host_;
  std::mutex mu_;
  std::unique_ptr<platform::ByteLink> port_;
  std::string model_;
  std::int64_t curFreq_ = 0;
  std::string curVFO_ = "A";
  std::set<std::string> unsupported_;
};

// NewKenwood: a driver on a serial port (name trimmed; a baud rate below 1
// becomes 9600).
std::unique_ptr<Kenwood> NewKenwood(const std::string& port, int baud);
// NewKenwoodTCP: a driver on a network serial bridge at "host:port" (trimmed).
std::unique_ptr<Kenwood> NewKenwoodTCP(const std::string& hostPort);

// What the driver reads from an "IF" answer.
struct KenwoodIF {
  std::int64_t freqHz = 0;
  std::string mode;  // empty for a mode digit the driver does not know
  std::string vfo;   // "A" or "B"
  bool split = false;
};
std::optional<KenwoodIF> ParseKenwoodIF(std::string_view answer);
// ParseKenwoodFreq reads an "FA"/"FB" answer: a decimal number above 0.
std::optional<std::int64_t> ParseKenwoodFreq(std::string_view answer);
// KenwoodModeDigit gives the "MD" digit of a mode name; SSB and unknown
// names take the sideband of the frequency (below 10 MHz lower).
std::optional<char> KenwoodModeDigit(std::string_view mode, std::int64_t curFreqHz);
// KenwoodModel names the radio of an "ID" identity, or nullopt.
std::optional<std::string> KenwoodModel(std::string_view id);

}  // namespace karvex::cat
