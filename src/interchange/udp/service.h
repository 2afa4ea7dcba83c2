// The UDP links as one service of the application: the store and the
// manager, made at start-up over the settings database, the page's
// operations on the links, the logged-contact datagram and the radio-state
// datagrams fed by rig-state changes.
//
// Threads: every method may be called from any thread. Before Open the
// operations answer "db not initialized" (Reload: no texts) and the sends
// do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "rig/cat/backend.h"
#include "core/db/db.h"
#include "core/settings/store.h"
#include "interchange/udp/config.h"

namespace karvex::udp {

class Manager;
class Repo;

struct ServiceContext {
  std::shared_ptr<db::DB> settingsDB;
  // Where the links' listening options are kept; may be absent.
  std::shared_ptr<settings::Store> settings;
  // The operator's callsign (trimmed, upper case) that RadioInfo names.
  std::function<std::string()> operatorCall;
};

class Service {
 public:
  // Open makes the store and the manager; no link runs until Reload.
  void Open(ServiceContext ctx);
  // Reload: the manager's texts; none without a manager.
  std::vector<std::string> Reload();
  // StopAll stops every link; nothing without a manager.
  void StopAll();
  std::shared_ptr<Manager> manager();

  void RegisterOperations(bridge::OperationTable& table);

  // ---- Page operations.
  Result<std::vector<Config>> ListUDPIntegrations();
  // SaveUDPIntegration stores the row, then reloads the links; the row
  // stays saved when some link could not start ("listener errors: …").
  Result<Config> SaveUDPIntegration(Config c);
  // DeleteUDPIntegration deletes the row and reloads (texts dropped).
  Status DeleteUDPIntegration(std::int64_t id);
  std::vector<std::string> ReloadUDPIntegrations();

  // ---- Outbound.
  // EmitLoggedADIF sends a contact logged here to the "db_updated" links.
  void EmitLoggedADIF(const std::string& adif);
  // emitRadioUDP takes every rig-state change and sends the radio-state
  // datagrams, in the background, when the receive frequency or the mode
  // changed since the last send.
  void emitRadioUDP(const cat::RigState& s);

 private:
  std::shared_ptr<Repo> repo();

  std::mutex mu_;
  std::shared_ptr<Repo> repo_;
  std::shared_ptr<Manager> manager_;
  std::function<std::string()> operatorCall_;

  // The frequency and mode last sent. The rig-state callback also runs on
  // the threads that start and stop rig control, hence the lock.
  std::mutex radioMu_;
  std::int64_t udpLastFreqHz_ = 0;
  std::string udpLastMode_;
};

}  // namespace karvex::udp
