// The motorised antenna of the station (an UltraBeam or a SteppIR
// controller): its settings section, the one client behind motorAntenna,
// the frequency follow that re-tunes the antenna as the rig moves, the
// immediate re-tune on a frequency the page sets, and the transmit inhibit
// that keeps a FlexRadio from transmitting while the elements move.
//
// Thread rules: page operations from any thread; startUltrabeam from the
// start-up thread and the background restart, one at a time; the follow and
// inhibit tasks on threads of their own; ultrabeamFollowNow on a task of rig
// control's. The client reference is published under a lock, so a reader
// sees the old client or the new one, whole. Rig commands go through the
// rig-control manager's queue only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/stop_signal.h"
#include "core/bridge/bridge.h"
#include "station/link/clock.h"
#include "station/motor/antenna/motorant.h"
#include "station/service/service.h"

namespace karvex::station {

// The "Ultrabeam / Steppir" settings section, one key per field.
struct UltrabeamSettings {
  bool Enabled = false;
  std::string Type = "ultrabeam";  // "ultrabeam" or "steppir"
  std::string Transport = "tcp";   // "tcp" or "serial" (SteppIR only)
  std::string Host;
  int Port = 23;
  std::string COM;
  int Baud = 9600;
  bool Follow = false;
  int StepKHz = 50;  // 25, 50 or 100
  bool TXInhibit = false;
  int FreqMinMHz = 0;  // 0: no limit
  int FreqMaxMHz = 0;

  bool operator==(const UltrabeamSettings&) const = default;
};
void to_json(nlohmann::ordered_json& j, const UltrabeamSettings& s);
void from_json(const nlohmann::json& j, UltrabeamSettings& s);

// The antenna's state for the page.
struct UltrabeamStatusInfo {
  bool Enabled = false;
  std::string Type = "ultrabeam";
  bool Connected = false;
  int Direction = 0;
  int Frequency = 0;  // kHz, 0 while none reported
  int Band = 0;
  bool Moving = false;
  std::vector<int> Elements;  // never null on the page
};
void to_json(nlohmann::ordered_json& j, const UltrabeamStatusInfo& s);

// The times of this part; tests step them with a clock of their own.
inline constexpr std::chrono::milliseconds kFollowPeriod{1500};
inline constexpr std::chrono::milliseconds kInhibitPeriod{300};
inline constexpr std::chrono::seconds kMoveWindow{3};
inline constexpr std::chrono::seconds kTestDeadline{8};
inline constexpr std::chrono::milliseconds kTestPoll{500};

class MotorAntenna {
 public:
  struct Clocks {
    // The follow and inhibit periods, the move window, the connection test.
    std::shared_ptr<devlink::Clock> tasks = devlink::SystemClock();
    // Handed to the antenna clients (their polls and reply deadlines).
    std::shared_ptr<devlink::Clock> clients = devlink::SystemClock();
    // The clients' diagnostic lines; none: the general logger.
    std::function<void(std::string_view)> clientLog;
  };

  explicit MotorAntenna(Deps deps);
  MotorAntenna(Deps deps, Clocks clocks);
  ~MotorAntenna();
  MotorAntenna(const MotorAntenna&) = delete;
  MotorAntenna& operator=(const MotorAntenna&) = delete;

  void RegisterOperations(bridge::OperationTable& table);

  // ---- Page operations. ----
  // The settings with the read rules; the defaults with the error when the
  // store cannot be read; "db not initialized" without a store.
  Result<UltrabeamSettings> GetUltrabeamSettings();
  // Writes the save rules' values key by key (the first failure is the
  // result, the keys before it stay written), then restarts the antenna in
  // the background and returns at once.
  Status SaveUltrabeamSettings(const UltrabeamSettings& s);
  // Tries a temporary client for up to 8 s; it never replaces the antenna.
  Status TestUltrabeam(const UltrabeamSettings& s);
  UltrabeamStatusInfo GetUltrabeamStatus();
  Status MotorSetElement(int element, int lengthMM);
  Result<std::vector<int>> MotorReadElements();
  Status SetUltrabeamDirection(int direction);
  Status UltrabeamRetract();

  // ---- For the rest of the program. ----
  // startUltrabeam replaces the client and its tasks from the stored
  // settings. One runs at a time.
  void startUltrabeam();
  // ultrabeamFollowNow re-tunes at once for a frequency the page has set.
  void ultrabeamFollowNow(std::int64_t freqHz);
  // ReleaseTransmit ends the tasks and clears a transmit inhibit this part
  // set, while rig control still runs: the close calls it before rig
  // control stops, so a FlexRadio is never left unable to transmit.
  void ReleaseTransmit();
  // Stop ends the tasks and the client; safe more than once, never hangs.
  void Stop();

  // The inhibit state last set on the radio (for the close and tests).
  bool Inhibited() const { return motorInhibited.load(); }

 private:
  struct Task;

  std::shared_ptr<motorant::motorAntenna> client() const;
  void startLocked();  // under startMu_
  std::shared_ptr<motorant::motorAntenna> newMotorClient(const UltrabeamSettings& s);
  void ultrabeamFollowLoop(std::shared_ptr<motorant::motorAntenna> ant, int stepKHz, const StopSignal& stop);
  void motorTXInhibitLoop(std::shared_ptr<motorant::motorAntenna> ant, const StopSignal& stop, std::uint64_t gen);
  void clearInhibitAtEnd(std::uint64_t gen);
  // applyMotorInhibit succeeds when the radio holds the wanted state
  // afterwards (or the radio is no FlexRadio); a failure is logged.
  Status applyMotorInhibit(bool want);
  // inhibitBeforeMove has the FlexRadio's transmit inhibit confirmed before
  // the elements move, when the inhibit is on: a move is held (its error)
  // while the radio refuses or does not answer.
  Status inhibitBeforeMove();
  void noteMotorMoveCommanded();
  bool wantInhibit(const motorant::motorStatus& st);
  void startTask(std::unique_ptr<Task>& slot, std::function<void(const StopSignal&)> body);
  void endTasks(bool wait);
  void stopClientAside(std::shared_ptr<motorant::motorAntenna> old);
  void log(const std::string& line) const;
  std::int64_t nowNs() const;

  Deps deps_;
  Clocks clocks_;

  mutable std::mutex antMu_;  // motorAnt, the task slots, the retired tasks
  std::shared_ptr<motorant::motorAntenna> motorAnt;
  std::unique_ptr<Task> ubFollowStop;
  std::unique_ptr<Task> motorInhibStop;
  std::vector<std::unique_ptr<Task>> retired_;  // told to stop, not yet joined

  std::mutex startMu_;                // one startUltrabeam at a time
  std::atomic<std::uint64_t> restartGen_{0};  // the latest save's restart
  std::atomic<std::uint64_t> inhibitGen_{0};  // the latest inhibit task

  std::atomic<std::int64_t> motorMoveCmdNs{0};
  std::atomic<bool> motorInhibited{false};
  std::atomic<bool> inhibitOn_{false};  // the running antenna has the inhibit on

  std::mutex inhibitMu_;  // one inhibit command at a time; the fields below
  // The radio is known to hold motorInhibited: at start it holds no inhibit
  // of ours; after a failed command or a reconnect it must be told again.
  bool radioKnown_ = true;
  bool rigWasConnected_ = false;

  StopSignal closing_;  // the close: end retries at once
};

}  // namespace karvex::station
