// The usage heartbeat as one service of the program: its switch for the
// page and its one run per program start.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/settings/store.h"

namespace karvex::telemetry {

class Service {
 public:
  struct Deps {
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // A global setting set by whoever ships the program; the build's
    // default when unset.
    std::function<std::string(std::string_view key, std::string_view builtDefault)> programSetting;
    // The running program's version.
    std::string version;
    // A PEM file of trusted CAs in place of the system's store; read at each run.
    std::function<std::filesystem::path()> caFile;
    std::function<void(const std::string& line)> log;
  };

  explicit Service(Deps deps);

  // GetTelemetryEnabled: false only when the switch is stored as "0".
  bool GetTelemetryEnabled();
  Status SetTelemetryEnabled(bool on);
  // SendHeartbeat runs the day's heartbeat once; `stop` ends a request under
  // way at close.
  void SendHeartbeat(std::stop_token stop = {});

  void RegisterOperations(bridge::OperationTable& table);

 private:
  std::shared_ptr<settings::Store> store() const;

  Deps deps_;
};

}  // namespace karvex::telemetry
