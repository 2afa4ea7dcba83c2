// The spot alerts as one service of the program: the rule store opened at
// start-up, each live spot tested against the rules, a fired rule shown on
// the page and mailed in the background, and the page operations of the
// alert dialog.
//
// Thread rules: made before start-up; Open (the Alerts slot) installs the
// store through an atomic reference, and every other method may be called
// from any thread, a missing store answering as described.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cluster/alerts/alerts.h"
#include "cluster/alerts/mail_hooks.h"
#include "base/error.h"
#include "core/bridge/bridge.h"
#include "cluster/nodes/spot.h"
#include "refdata/dxcc/manager.h"
#include "core/settings/store.h"

namespace karvex::alerts {

class Service {
 public:
  struct Deps {
    // The settings store once start-up made it; null before.
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The process log; empty: nothing is logged.
    std::function<void(const std::string& line)> log;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // The country file's manager (for the spotter's country); null while absent.
    std::function<std::shared_ptr<dxcc::Manager>()> countries;
    // The rules' skip-worked test.
    WorkedTest worked;
    // The e-mail subsystem as the alerts see it, read at each mail.
    std::function<std::shared_ptr<Mailer>()> mailer;
    // Runs the mails in the background; empty: on the caller's thread.
    std::function<void(std::function<void()>)> spawn;
    // The clock of the re-fire memory; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
  };

  explicit Service(Deps deps);

  // Open opens "alerts.json" in the data folder; a failure is logged and
  // leaves the service without a store.
  void Open(const std::string& dataDir);

  // evaluateAlerts decides which rules fire for a live spot (country and
  // continent of its DX call already resolved by the spot worker) and
  // carries them out: "alert:fired" for sound or display, a mail task for
  // e-mail. Nothing without a store.
  void evaluateAlerts(const cluster::Spot& spot);
  // sendAlertEmail mails one fired rule; every outcome is only logged.
  void sendAlertEmail(const Rule& rule, const cluster::Spot& spot, const std::string& mode);

  // Page operations of the alert dialog. Errors: "alert store unavailable"
  // without a store, the store's write error; "db not initialized" for
  // SetAlertEmailTo without a settings store.
  std::vector<Rule> ListAlertRules();
  Result<Rule> SaveAlertRule(const Rule& rule);
  Status DeleteAlertRule(const std::string& id);
  std::string GetAlertEmailTo();
  Status SetAlertEmailTo(const std::string& address);

  void RegisterOperations(bridge::OperationTable& table);

  // The rule store; absent when "alerts.json" could not be opened.
  std::shared_ptr<Store> store() const { return alertStore_.load(); }

 private:
  std::shared_ptr<settings::Store> settings() const;
  void log(const std::string& line) const;

  Deps deps_;
  std::atomic<std::shared_ptr<Store>> alertStore_;
};

}  // namespace karvex::alerts
