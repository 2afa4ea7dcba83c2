// The award reference lists joined to the program: the store made over the
// settings database at its start-up slot, and the county table handed to the
// county repair of logged contacts.
#include <set>
#include <string>

#include "app/app.h"
#include "awardref/builtin.h"

namespace karvex::app {

void App::wireAwardReferences() {
  // The table is compiled in, so the keys are there before any start-up
  // block runs and the seam never changes while the repair reads it.
  usCountyKeys = [] {
    std::set<std::string> keys;
    if (auto counties = awardref::BuiltinRefs("USA-CA")) {
      for (auto& r : *counties) keys.insert(std::move(r.Code));
    }
    return keys;
  };

  // Block A: after the county database, before the award definitions are
  // migrated and the lists seeded.
  subsystems.Fill(lifecycle::Slot::ReferenceRepos, [this] { awardRefs = std::make_shared<awardref::Repo>(db); });
}

}  // namespace karvex::app
