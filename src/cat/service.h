// The rig-control service of the program: it owns the one rig-control
// Manager for the whole run and the page operations of rig control. The
// program makes the manager in its rig-control start-up slot and stops it in
// both lists of stops at close.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "bridge/bridge.h"
#include "cat/backend.h"
#include "cat/manager.h"

namespace karvex::cat {

class Service {
 public:
  struct Context {
    // Receives every new rig state on the manager's threads; may be empty.
    std::function<void(const RigState&)> onState;
    // The manager's clock; empty: the system clock.
    std::shared_ptr<Clock> clock;
  };

  explicit Service(Context context);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Start makes the manager with a 250 ms poll and no driver; once only.
  void Start();
  // Stop stops the manager's driver; nothing before Start, safe twice.
  void Stop();
  // The manager, or null before Start.
  std::shared_ptr<Manager> manager() const;

  // SetCIVTrace and CIVTraceEnabled: the wire-trace switch of the CAT settings.
  void RegisterOperations(bridge::OperationTable& table);

 private:
  Context context_;
  mutable std::mutex mu_;
  std::shared_ptr<Manager> manager_;
};

}  // namespace karvex::cat
