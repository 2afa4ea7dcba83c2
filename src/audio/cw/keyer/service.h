// The CW keyer as one service of the program: the keyer Manager made at
// start-up and disconnected at close, the keyer settings of the active
// profile, and the page operations of the keyer panel and its settings.
//
// Thread rules: Start and Disconnect run on the start-up and close threads;
// every page operation may be called from any thread, at the same time as
// others. The Manager guards itself, the settings store itself, and the
// trace switch is atomic.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "audio/cw/keyer/settings.h"
#include "core/settings/store.h"
#include "audio/cw/winkeyer/winkeyer.h"

namespace karvex::keyer {

class Service {
 public:
  struct Deps {
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // The process log; empty: nothing is logged.
    std::function<void(const std::string& line)> log;
    // Opens the serial-line keyer's port; the real line control when empty.
    winkeyer::Manager::OpenLine openLine;
    // The serial-line keyer's time; null: the steady clock.
    std::shared_ptr<winkeyer::KeyerClock> keyerClock;
  };

  explicit Service(Deps deps);

  // Start makes the keyer Manager, whose status and echo reports become
  // "winkeyer:status" and "winkeyer:echo". Nothing connects.
  void Start();
  // Disconnect ends the keyer connection (Host Close, or the lines at rest).
  void Disconnect();
  std::shared_ptr<winkeyer::Manager> manager() const { return manager_.load(); }

  // ---- Page operations. Without a Manager, connect, send, stop, backspace
  // and speed fail with "winkeyer not initialized"; disconnect succeeds and
  // the status is the zero status. ----
  Result<std::vector<std::string>> ListSerialPorts();
  Result<WinkeyerSettings> GetWinkeyerSettings();
  // SaveWinkeyerSettings stores the settings; with the engine "serial" a
  // running serial-line keyer takes them at once. A WinKeyer takes them at
  // its next connect.
  Status SaveWinkeyerSettings(const WinkeyerSettings& s);
  void SetWinkeyerTrace(bool on);
  bool WinkeyerTraceEnabled();
  // WinkeyerConnect connects with the stored settings: the serial-line
  // keyer for the engine "serial", a WinKeyer otherwise.
  Status WinkeyerConnect();
  void WinkeyerDisconnect();
  Status WinkeyerSend(const std::string& text);
  Status WinkeyerStop();
  Status WinkeyerBackspace();
  Status WinkeyerSetSpeed(std::int64_t wpm);
  winkeyer::Status GetWinkeyerStatus();

  void RegisterOperations(bridge::OperationTable& table);

 private:
  Result<std::shared_ptr<winkeyer::Manager>> need() const;
  std::shared_ptr<settings::Store> store() const;
  void log(const std::string& line) const;

  Deps deps_;
  std::atomic<std::shared_ptr<winkeyer::Manager>> manager_;
};

}  // namespace karvex::keyer
