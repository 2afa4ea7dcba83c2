// The Xiegu driver (the G90 and X6100 family): the subset of CI-V these
// radios speak on their USB serial port. It reads frequency, mode and split
// and sets frequency, mode and transmit; one request at a time, no reader
// thread: each query reads the port itself until its answer arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "rig/cat/backend.h"
#include "platform/serial/serial.h"

namespace karvex::cat {

// XieguModeByte: the mode byte for a mode name (trimmed, any case); "SSB"
// and names the radio has no mode of pick the sideband by `curFreqHz`
// (LSB below 10 MHz). Empty for an empty name.
std::optional<std::uint8_t> XieguModeByte(const std::string& name, std::int64_t curFreqHz);
// XieguModeName: the mode reported for a mode byte, empty for unknown ones.
std::string XieguModeName(std::uint8_t b);

class Xiegu final : public Backend {
 public:
  Xiegu(std::string portName, int baud, int rigAddr);
  ~Xiegu() override;

  Status Connect() override;
  void Disconnect() override;
  std::string Name() const override { return "xiegu"; }
  Result<RigState> ReadState() override;
  Status SetFrequency(std::int64_t hz) override;
  Status SetMode(const std::string& mode) override;
  Status SetPTT(bool on) override;

 private:
  Status send(std::span<const std::uint8_t> payload);
  Result<std::vector<std::uint8_t>> ask(std::span<const std::uint8_t> payload);
  Result<std::int64_t> readFreq();
  void closeLocked();

  const std::string portName_;
  const int baud_;
  const std::uint8_t rigAddr_;
  std::mutex mu_;
  std::unique_ptr<platform::SerialPort> port_;
  std::int64_t curFreq_ = 0;
  bool splitSupported_ = true;
};

std::unique_ptr<Xiegu> NewXiegu(const std::string& portName, int baud, int rigAddr);

}  // namespace karvex::cat
