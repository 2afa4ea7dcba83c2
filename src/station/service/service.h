// The station around the radio as one service of the program: amplifiers,
// the antenna switch and tuner, the rotator, the motorised antenna and the
// relay boards. Each of these is a part of its own (its settings, clients,
// tasks and page operations in its own files); this service makes them from
// one set of dependencies, registers their operations, starts them in their
// start-up slots and answers rig control's hooks by handing each rig state to
// the parts that follow the rig.
//
// Thread rules: the Start functions run on the start-up thread, Stop on the
// close thread; page operations on any thread at once. Each part guards its
// own state. The rig hooks run on rig control's poll thread and background
// tasks: they store or queue, never wait on a device.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/bridge/bridge.h"
#include "rig/cat/manager.h"
#include "rig/cat/rig_hooks.h"
#include "core/settings/store.h"

namespace karvex::station {

// Deps is what the station parts need of the rest of the program.
struct Deps {
  // The settings store once start-up made it; null before (or without one).
  std::function<std::shared_ptr<settings::Store>()> settings;
  // Sends a page event; nothing while there is no page.
  std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
  // The process log; empty: nothing is logged.
  std::function<void(const std::string& line)> log;
  // Runs a task on the program's task pool.
  std::function<void(std::function<void()>)> spawn;
  // Restarts a device in the background, logging a slow one under its name.
  std::function<void(const std::string& name, std::function<void()> restart)> restart;
  // The rig-control manager; null before start-up made it.
  std::function<std::shared_ptr<cat::Manager>()> rig;
};

class Amplifiers;
class AntennaTuner;
class MotorAntenna;
class RelayAutomation;
class RelayBoards;
class Rotator;

class Service {
 public:
  explicit Service(Deps deps);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void RegisterOperations(bridge::OperationTable& table);

  // The answers to rig control's hooks for the parts that follow the rig.
  void feedAmpBandFollow(const cat::RigState& s);
  bool relayAutoOn();
  void applyRelayAuto(std::int64_t freqHz, const std::string& band);
  void ultrabeamFollowNow(std::int64_t freqHz);

  // Stop ends every part's clients and tasks; safe to call more than once.
  void Stop();

  const Deps& deps() const { return deps_; }
  // The amplifiers, for their start-up slot.
  void startAmps();
  // The antenna switch and tuner, for their start-up slots.
  AntennaTuner& antennaTuner() { return *antennaTuner_; }
  // The motorised antenna: its start-up slot and the close's release of
  // the transmit inhibit.
  const std::shared_ptr<MotorAntenna>& motor() const { return motor_; }

  // The relay boards (their drivers are closed at close) and the relay
  // automation (turned on or off at start-up).
  const std::shared_ptr<RelayBoards>& relays() const { return relays_; }
  const std::shared_ptr<RelayAutomation>& relayAutomation() const { return relayAuto_; }

 private:
  Deps deps_;
  std::shared_ptr<Amplifiers> amps_;
  std::shared_ptr<AntennaTuner> antennaTuner_;
  std::shared_ptr<Rotator> rotator_;
  std::shared_ptr<MotorAntenna> motor_;
  std::shared_ptr<RelayBoards> relays_;
  std::shared_ptr<RelayAutomation> relayAuto_;
};

}  // namespace karvex::station
