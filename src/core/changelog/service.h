// The release notes as one service of the program: the whole log from the
// Help menu, and what is new since the version the user last ran.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/bridge.h"
#include "core/changelog/changelog.h"
#include "core/settings/store.h"

namespace karvex::changelog {

class Service {
 public:
  struct Deps {
    // The running program's version.
    std::string version;
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // Writes a global setting, only logging a failure.
    std::function<void(const std::string& key, const std::string& value)> setGlobal;
    std::function<void(const std::string& line)> log;
  };

  explicit Service(Deps deps);

  std::vector<Entry> GetChangelog();
  // GetWhatsNew: the entries new since the version last seen, which becomes
  // the running version at once.
  std::vector<Entry> GetWhatsNew();

  void RegisterOperations(bridge::OperationTable& table);

 private:
  std::vector<Entry> load() const;

  Deps deps_;
};

}  // namespace karvex::changelog
