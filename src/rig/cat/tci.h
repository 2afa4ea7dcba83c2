// TCI is the driver for SDR transceivers whose control program runs a TCI
// server: text commands and notifications ("name:arg,arg;") over a
// WebSocket. A reader on the link's own thread keeps the radio's state from
// the notifications, so a read asks nothing of the radio; frequency, mode,
// transmit and spots go out as commands.
//
// Threads: the manager's poll thread makes every Backend and Spotter call
// (so there is one writer), the link's thread applies notifications, and
// the stopping thread may call Interrupt. mu_ guards the state they share.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "rig/cat/backend.h"
#include "rig/cat/tci_ws.h"

namespace karvex::cat {

class TCI final : public Backend, public Spotter, public Interruptible {
 public:
  static constexpr int kDefaultPort = 40001;
  static constexpr std::chrono::seconds kDialTimeout{5};
  static constexpr std::chrono::seconds kWriteTimeout{3};

  TCI(std::string host, int port, std::string digitalDefault, bool spots);
  ~TCI() override;

  Status Connect() override;
  void Disconnect() override;
  std::string Name() const override { return "tci"; }
  Result<RigState> ReadState() override;
  Status SetFrequency(std::int64_t hz) override;
  Status SetMode(const std::string& mode) override;
  Status SetPTT(bool on) override;
  Status SendSpot(const SpotInfo& spot) override;
  void Interrupt() override;

  // The server's URL: "ws://host:port", an IPv6 host in brackets.
  std::string URL() const;
  // For tests: shorter dial and write limits.
  void SetTimeouts(std::chrono::milliseconds dial, std::chrono::milliseconds write);

  // handle applies one notification (without its ";").
  void handle(std::string_view piece);
  std::string tciModeToADIF(std::string_view modulation) const;

 private:
  Status send(const std::string& command);
  void readerEnded(const WSLink* link);

  const std::string host_;
  const int port_;
  const std::string digitalDefault_;
  const bool spotsEnabled_;
  std::chrono::milliseconds dialTimeout_ = kDialTimeout;
  std::chrono::milliseconds writeTimeout_ = kWriteTimeout;

  mutable std::mutex mu_;  // the fields below
  std::shared_ptr<WSLink> conn_;
  std::shared_ptr<WSLink::Dialing> dialing_;  // only while dialling
  bool ready_ = false;
  std::string device_;
  std::int64_t freqA_ = 0;
  std::int64_t freqB_ = 0;
  std::string mode_;  // lower case
  bool split_ = false;
  std::string lastSig_;
};

// NewTCI: host and digital default trimmed; a port outside 1..65535 gives
// 40001.
std::unique_ptr<TCI> NewTCI(const std::string& host, int port, const std::string& digitalDefault, bool spots);

// adifToTCIMode: the modulation that sets a logbook mode on receiver 0 at
// `freqA` Hz; empty for an empty mode.
std::string adifToTCIMode(std::string_view mode, std::int64_t freqA);

}  // namespace karvex::cat
