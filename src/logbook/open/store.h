// The store over the logbook in use, made so that a switch can leave it
// without cutting off the runs that took it.
//
// A run that took the store (an upload, a download, an import) keeps the
// logbook it started on open to its end, after a switch too; the handle a
// switch left is closed once the last of them is done with it.
#pragma once

#include <atomic>
#include <memory>

#include "core/db/db.h"
#include "logbook/qso/repo.h"

namespace karvex::logbook {

struct LeavableStore {
  std::shared_ptr<qso::Repo> repo;
  // Set by the switch that leaves the logbook: its handle is then closed as
  // the last holder of `repo` lets go.
  std::shared_ptr<std::atomic<bool>> left;
};

// StoreOver makes the store over a logbook handle; the handle stays open
// while nobody leaves it.
LeavableStore StoreOver(std::shared_ptr<db::DB> handle);

}  // namespace karvex::logbook
