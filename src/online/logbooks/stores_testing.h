// The stores a station of the online logbooks' tests and benchmarks works
// on: a settings database with its store and a SQLite logbook, in a folder
// of their own that goes with them. A fixture built on it drops what uses
// the stores first (its own members), then the base closes the databases.
#pragma once

#include <memory>

#include "core/db/db.h"
#include "logbook/qso/repo.h"
#include "core/settings/store.h"
#include "testsupport/testsupport.h"

namespace karvex::extsvc::testing {

struct StationStores {
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> settingsDB = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(settingsDB);
  std::shared_ptr<db::DB> logbookDB = db::Open((tmp / "logbook.db").string()).value();
  std::shared_ptr<qso::Repo> repo = std::make_shared<qso::Repo>(logbookDB);

  StationStores() = default;
  StationStores(const StationStores&) = delete;
  StationStores& operator=(const StationStores&) = delete;
  ~StationStores() {
    logbookDB->Close();
    settingsDB->Close();
  }
};

}  // namespace karvex::extsvc::testing
