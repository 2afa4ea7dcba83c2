// Relay automation: each rule ties one relay of a station board to a set of
// bands or to a frequency window, and the relay is on while the rig is in
// it and off otherwise. The rules are the global setting "relayauto.config".
//
// Runs: a run takes one rig state (frequency and band), works out the wanted
// state of every relay a rule covers, and switches only the relays whose
// known state differs. What a run switched or found is remembered per relay
// (relayAutoLast) until the configuration is saved again; a relay the run
// has no record of makes it read every board first. A run that switched
// something sends the page event "station:relay_auto" (null payload).
//
// One worker thread makes the runs, from a slot holding the newest rig
// state not yet applied: a state that comes in while a run works replaces
// the one waiting, so at most one state waits, an older state never lands
// after a newer one, and the newest is applied by the run after the one
// under way. A board that does not answer therefore delays the automation
// by one run, never by a queue of them.
//
// Thread rules: applyRelayAuto and relayAutoOn are rig control's hooks and
// run on its threads: they store and return, never wait on a board. Every
// other call may come from any thread. Stop ends the run under way (its
// board calls are cancelled) and the worker, and does not hang.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "station/service/relays.h"
#include "station/service/service.h"

namespace karvex::station {

struct RelayAutoRule {
  std::string device_id;
  int relay = 0;     // from 1; 0 or less: the rule is ignored
  std::string mode;  // "band" or "freq"; anything else ("off") is ignored
  double freq_lo_khz = 0;
  double freq_hi_khz = 0;
  std::vector<std::string> bands;
};
void to_json(nlohmann::ordered_json& j, const RelayAutoRule& r);
void from_json(const nlohmann::json& j, RelayAutoRule& r);

struct RelayAutoConfig {
  bool enabled = false;
  std::vector<RelayAutoRule> rules;
};
void to_json(nlohmann::ordered_json& j, const RelayAutoConfig& c);
void from_json(const nlohmann::json& j, RelayAutoConfig& c);

// bandInList: the band, trimmed and in lower case, is not empty and equals
// one of the names, each trimmed and in lower case.
bool bandInList(const std::vector<std::string>& bands, std::string_view band);

// One planned switch of a run.
struct RelayAction {
  std::string device_id;
  int relay = 0;
  bool on = false;
};

// planRelayActions: the switches the rules ask for at a rig state, at most
// one per relay (the last rule that applies to it decides), in the order
// the relays first appear in the rules.
std::vector<RelayAction> planRelayActions(const RelayAutoConfig& config, std::int64_t freqHz, std::string_view band);

// What the worker has done, for the benchmark and the tests.
struct RelayAutoStats {
  std::uint64_t statesOffered = 0;   // rig states handed to the automation
  std::uint64_t statesReplaced = 0;  // waiting states replaced by a newer one
  std::uint64_t runsStarted = 0;
  std::uint64_t runsApplied = 0;  // runs that went through to their end
  int mostWaiting = 0;            // the most states ever waiting at once
  // The longest a rig change waited until a run started with it or with a
  // newer state that replaced it.
  std::chrono::steady_clock::duration longestWait{};
  std::optional<std::int64_t> lastAppliedHz;          // the state of the latest run
};

class RelayAutomation {
 public:
  RelayAutomation(Deps deps, std::shared_ptr<RelayBoards> boards);
  ~RelayAutomation();
  RelayAutomation(const RelayAutomation&) = delete;
  RelayAutomation& operator=(const RelayAutomation&) = delete;

  void RegisterOperations(bridge::OperationTable& table);

  // GetRelayAuto: the stored configuration; what does not decode keeps its
  // default (off, no rules), and no store gives the default.
  RelayAutoConfig GetRelayAuto();
  // SaveRelayAuto stores the configuration, turns the automation on or off,
  // forgets every known relay state and offers the rig's current state to
  // a run. Errors: "db not initialized"; "set global relayauto.config: …".
  Status SaveRelayAuto(const RelayAutoConfig& config);

  // Start (start-up, once the logbook is open): on or off from the stored
  // configuration.
  void Start();
  // The rig hooks: whether to offer states, and offering one.
  bool relayAutoOn() const { return relayAutoOn_.load(); }
  void applyRelayAuto(std::int64_t freqHz, const std::string& band);

  RelayAutoStats Stats() const;
  // Idle: no state waiting and no run under way.
  bool Idle() const;

  void Stop();

 private:
  struct Offered {
    std::int64_t freqHz = 0;
    std::string band;
    // When the slot was last found empty: the oldest change this state
    // stands for.
    std::chrono::steady_clock::time_point since;
  };

  void work(std::stop_token stop);
  // run is one run of the automation for one rig state.
  void run(std::int64_t freqHz, const std::string& band, std::stop_token stop);
  void log(const std::string& line) const;

  Deps deps_;
  std::shared_ptr<RelayBoards> boards_;
  std::atomic<bool> relayAutoOn_{false};

  // relayAutoMu guards relayAutoLast and its generation; a save starts a
  // new generation, and a run started before it records nothing after it.
  mutable std::mutex relayAutoMu;
  std::map<std::string, bool> relayAutoLast;
  std::uint64_t generation_ = 0;

  // The latest-value slot and the worker that empties it.
  mutable std::mutex slotMu_;
  std::condition_variable_any slotChanged_;
  std::optional<Offered> waiting_;
  bool running_ = false;
  bool stopped_ = false;
  RelayAutoStats stats_;
  std::jthread worker_;  // started by the first state offered
};

}  // namespace karvex::station
