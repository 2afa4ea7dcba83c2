// The Cabrillo export of the log, a filtered view or a selection, and the
// contest view's table, scoreboard and dupe check, as one service of the
// program. The work is done in the cabrillo package and in this one; here
// the active profile, the logbook in use and the file dialog are put
// together.
//
// Thread rules: the operations may be called from any thread; the service
// keeps no state of its own, every store is asked for when an operation
// runs (start-up and a change of logbook replace them).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "interchange/cabrillo/cabrillo.h"
#include "interchange/cabrillo/export.h"
#include "platform/dialogs/dialogs.h"
#include "core/profile/profile.h"
#include "logbook/qso/repo.h"

namespace karvex::contest {

// cabrilloFileName: "Karvex_" + the local time as YYYYMMDD_HHMMSS + ".log".
std::string cabrilloFileName(std::chrono::system_clock::time_point now);

class Service {
 public:
  struct Deps {
    // The logbook in use; null while there is none.
    std::function<std::shared_ptr<qso::Repo>()> logbook;
    // The station profiles; null without a profile store.
    std::function<std::shared_ptr<profile::Repo>()> profiles;
    // The file dialogs; null when the window shell has none.
    std::function<std::shared_ptr<dialogs::Dialogs>()> dialogs;
    // The clock; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
  };

  explicit Service(Deps deps);

  // cabrilloHeader: callsign, operators, locator and name of the active
  // profile, with `contestID`; the profile's fields stay empty without a
  // profile store or when the active profile cannot be read.
  cabrillo::Header cabrilloHeader(const std::string& contestID) const;

  // writeCabrillo writes the contacts of `walk` to `path` (cabrillo::Export,
  // with the active profile's header). Errors: "db not initialized" without a
  // logbook, and Export's.
  Result<cabrillo::CabrilloResult> writeCabrillo(const std::string& path, const cabrillo::Walk& walk) const;

  void RegisterOperations(bridge::OperationTable& table);

 private:
  std::shared_ptr<qso::Repo> logbook() const;
  std::chrono::system_clock::time_point now() const;
  Result<cabrillo::CabrilloResult> exportWith(
      const std::string& path, const std::function<Status(const qso::Repo&, const qso::Visitor&)>& walk) const;

  Deps deps_;
};

}  // namespace karvex::contest
