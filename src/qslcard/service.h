// The QSL card designer as one service of the program: it owns the
// template store, made over the settings database at start-up, and knows
// the QSL folder the card files live in.
//
// Thread rules: made before start-up; the store is installed at its
// start-up slot (OpenTemplates) while operations may already run on any
// thread: it is read through an atomic reference, absent until then (and
// for good when the settings database could not be opened).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "db/db.h"
#include "qslcard/repo.h"

namespace karvex::qslcard {

class Service {
 public:
  struct Deps {
    // The data folder; the QSL folder is its "qsl".
    std::function<std::string()> dataDir;
    // The clock of the store's times; the system clock when empty.
    Repo::Clock now;
  };

  explicit Service(Deps deps);

  // OpenTemplates makes the store over the settings database; nothing
  // without one.
  void OpenTemplates(std::shared_ptr<db::DB> settingsDB);

  // Templates gives the store, or "db not initialized" before start-up made
  // it.
  Result<std::shared_ptr<Repo>> Templates() const;

  // QSLDir is the data folder joined with "qsl".
  std::string QSLDir() const;

 private:
  Deps deps_;
  std::atomic<std::shared_ptr<Repo>> templates_;
};

}  // namespace karvex::qslcard
