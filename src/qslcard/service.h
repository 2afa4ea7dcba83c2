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
#include "dxcc/cty.h"
#include "operating/operating.h"
#include "profile/profile.h"
#include "qslcard/profile_info.h"
#include "qslcard/render.h"
#include "qslcard/repo.h"
#include "qso/qso.h"

namespace karvex::qslcard {

// The values one card is filled with: the variables, and the station's own
// country name and flag code.
struct CardVars {
  Vars vars;
  std::string country;
  std::string flag;
};

class Service {
 public:
  struct Deps {
    // The data folder; the QSL folder is its "qsl".
    std::function<std::string()> dataDir;
    // The clock of the store's times; the system clock when empty.
    Repo::Clock now;
    // The profile store and the operating tree; null while absent.
    std::function<std::shared_ptr<profile::Repo>()> profiles;
    std::function<std::shared_ptr<operating::Repo>()> operating;
    // Resolves a callsign through the loaded country file; nothing without one.
    std::function<std::optional<dxcc::Match>(std::string_view callsign)> lookup;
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

  // ---- The values of a card.

  // qslProfileInfo: the active profile's values, its missing zones from the
  // country file, its missing rig and antenna from the first band default
  // of 20, 40, 80, 10, 2 and 160 m that names them. Errors: "db not
  // initialized", "no active profile: …".
  Result<ProfileInfo> qslProfileInfo() const;
  // qslRigAntenna: the contact's rig and antenna, the empty ones from the
  // profile's default for the contact's band (20 m without one).
  std::pair<std::string, std::string> qslRigAntenna(const qso::QSO& q) const;
  // qslCountryInfo: the station's own country name and flag code; both
  // empty when nothing is known.
  std::pair<std::string, std::string> qslCountryInfo() const;
  // qslVars: every variable of a card for one contact. Errors: those of
  // qslProfileInfo.
  Result<CardVars> qslVars(const qso::QSO& q) const;

 private:
  Deps deps_;
  std::atomic<std::shared_ptr<Repo>> templates_;
};

}  // namespace karvex::qslcard
