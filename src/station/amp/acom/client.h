// The client of one ACOM amplifier on a serial port or behind a TCP serial
// bridge. A worker keeps the link open, asks for telemetry, checks each
// 72-byte frame and keeps the decoded Status; operate/standby, off and the
// power-on pulse are written from the caller's thread between its reads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "station/amp/acom/model.h"
#include "base/error.h"
#include "station/link/clock.h"
#include "station/link/poll_task.h"
#include "platform/serial/serial.h"

namespace karvex::acom {

struct Config {
  std::string Model{};
  std::string Transport{};  // "tcp" for a bridge; anything else is a serial port
  std::string ComPort{};
  int Baud = 0;             // 0 or less: 9600
  std::string Host{};
  int Port = 0;
};

using SerialOpener = std::function<Result<std::unique_ptr<platform::ByteLink>>(const std::string& device,
                                                                                const platform::SerialConfig& config)>;

struct Options {
  // Times the protocol's waits (frame, silence, retry, request spacing, the
  // power-on pulse), so tests can run them without waiting for real.
  devlink::Clock* clock = nullptr;                 // devlink::SystemClock() when none
  std::function<void(std::string_view)> log;       // the application log when none
  SerialOpener openSerial;                         // platform::SerialPort::Open when none
};

class Client {
 public:
  static std::unique_ptr<Client> New(Config config, Options options = {});
  // Stops the client and waits for its worker, which ends within one read.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  karvex::Status Start();
  // Stop asks for telemetry off and closes the link without waiting for the
  // worker. A stopped client is not started again.
  void Stop();
  acom::Status GetStatus() const;

  karvex::Status Operate(bool on);
  karvex::Status PowerOff();
  // PowerOn pulses DTR and RTS of the serial port high for 2.5 s.
  karvex::Status PowerOn();
  // send writes one command whole; "not connected" without a link.
  karvex::Status send(std::span<const std::uint8_t> bytes);

  struct State;

 private:
  explicit Client(std::shared_ptr<State> state);
  std::shared_ptr<State> s_;
  devlink::PollTask task_;  // after s_: joined before the state goes
};

}  // namespace karvex::acom
