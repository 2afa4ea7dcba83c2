// The companion programs of the active profile as one service of the
// program: the list the preferences edit, the manual launch, and the launch
// at start.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/autostart/autostart.h"
#include "base/error.h"
#include "core/bridge/bridge.h"
#include "platform/dialogs/dialogs.h"
#include "core/settings/store.h"

namespace karvex::autostart {

class Service {
 public:
  struct Deps {
    // The settings store, scoped to the active profile; null before start-up
    // made it (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The file dialogs of the window shell in use; null: none to show.
    std::function<std::shared_ptr<dialogs::Dialogs>()> dialogs;
    std::function<void(const std::string& line)> log;
  };

  explicit Service(Deps deps);

  // GetAutostartPrograms: the active profile's list; none (and no error)
  // without a store or with an unreadable list.
  Result<std::vector<Program>> GetAutostartPrograms();
  Status SaveAutostartPrograms(const std::vector<Program>& list);
  // BrowseExecutable: the chosen program's path, "" when cancelled.
  Result<std::string> BrowseExecutable();
  std::vector<LaunchResult> LaunchAutostartPrograms();
  // LaunchAutostartProgram starts one entry, enabled or not. Error: "program
  // \"<id>\" not found".
  Result<LaunchResult> LaunchAutostartProgram(const std::string& id);

  void RegisterOperations(bridge::OperationTable& table);

  // Starts a companion program; empty: process::Spawn in a session of its
  // own, reaped when it ends. Tests replace it.
  Spawner spawnProgram;

 private:
  std::shared_ptr<settings::Store> store() const;
  std::set<std::string> runningNow() const;
  Spawner spawner() const;

  Deps deps_;
};

}  // namespace karvex::autostart
