// The station profiles as one service of the program: the choice of the start
// profile, the page's operations on profiles, the profile switch that makes
// the whole program follow the active profile, the profile-scoped settings
// sections, the operating tree of the active profile and the operator's
// position derived from it.
//
// The profile store, the operating tree and the settings store are the
// storage core's, made at start-up over the settings database; the service
// reads them through its Deps at each call, so its operations exist from the
// start and answer with errors until those stores are there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/db/db.h"
#include "core/operating/operating.h"
#include "core/profile/profile.h"
#include "core/profile/service/sections.h"
#include "core/settings/store.h"
#include "logbook/qso/qso.h"

namespace karvex::profilesvc {

// The operator's callsign and position from the active profile, for the
// cluster's distances and the outbound station name. One record replaced as a
// whole, so a reader never mixes two refreshes.
struct OperatorPosition {
  std::string call;  // trimmed, upper case
  double lat = 0;    // centre of the profile's locator
  double lon = 0;
  bool set = false;  // lat and lon hold a valid position
};

class Service {
 public:
  struct Deps {
    // The settings database and the stores over it once start-up made them;
    // null before (or when start-up stopped early).
    std::function<std::shared_ptr<db::DB>()> db;
    std::function<std::shared_ptr<settings::Store>()> settings;
    std::function<std::shared_ptr<profile::Repo>()> profiles;
    std::function<std::shared_ptr<operating::Repo>()> operating;
    // Whether the window context exists; the operator position is read only then.
    std::function<bool()> windowOpen;
    // What a profile switch moves, in this order: the settings prefix (with
    // the keyring), the logbook (a failure keeps the previous one), and the
    // parts that read profile settings once and keep them.
    std::function<void(std::int64_t id)> switchSettings;
    std::function<Status(const profile::Profile&)> switchLogbook;
    std::function<void()> reloadAfterSwitch;
    // Sends a page event.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
  };

  explicit Service(Deps deps);

  // ChooseStartProfile makes sure a profile exists (seeded from the older
  // unprefixed station settings) and activates the one named on the command
  // line, in any letter case, when there is one. Gives the start profile's id.
  std::int64_t ChooseStartProfile(const std::string& wanted);

  // ---- Page operations on profiles. Each fails with "profiles not
  // initialized" while there is no profile store.

  Result<std::vector<profile::Profile>> ListProfiles();
  Result<profile::Profile> GetActiveProfile();
  // SaveProfile gives the saved profile, with its new id after an insert.
  Result<profile::Profile> SaveProfile(profile::Profile p);
  // DeleteProfile: deleting the active profile makes the program follow the
  // profile the table activates in its place, as ActivateProfile would.
  Status DeleteProfile(std::int64_t id);
  // ActivateProfile is the profile switch: the table, the settings prefix,
  // the logbook, the reloaded parts and the page ("profile:changed"). It
  // fails only when the profile cannot be made active; a logbook that cannot
  // be switched to is reported by a toast and leaves the previous one in use.
  Status ActivateProfile(std::int64_t id);
  // DuplicateProfile copies a profile with its settings, operating tree and
  // QSL card templates; the active profile does not change.
  Result<profile::Profile> DuplicateProfile(std::int64_t sourceID, const std::string& newName);

  // ---- Profile-scoped settings sections.

  Result<StationSettings> GetStationSettings();
  Status SaveStationSettings(const StationSettings& s);
  // GetListsSettings: each list stored, or its built-in list when absent,
  // empty or unreadable. Error: "db not initialized".
  Result<ListsSettings> GetListsSettings();
  Status SaveListsSettings(const ListsSettings& l);
  // GetQSLDefaults: the built-in values until the section was saved for the
  // active profile; an empty record without a settings store.
  Result<QSLDefaults> GetQSLDefaults();
  // SaveQSLDefaults stores the ten values trimmed and in upper case under the
  // two-level keys, then the section's marker.
  Status SaveQSLDefaults(const QSLDefaults& d);
  // applyQSLDefaults fills the empty marks of a new contact; never fails.
  void applyQSLDefaults(qso::QSO& q);
  // UILog writes a line of the page to the log as "ui: <text>"; a blank text
  // writes nothing.
  void UILog(const std::string& text);
  std::string GetLogFilePath() const;

  // profileScope: "p<id>." of the active profile, read from the table at each
  // call; "p0." when there is none. Groups that put it inside their setting
  // names ("qsl.", "extsvc.") get keys carrying the id twice.
  std::string profileScope();
  // profileHasGroup: whether the group's marker under the scope holds "1".
  bool profileHasGroup(std::string_view marker);
  // getManyScoped: each name (without the scope) to its value under the scope.
  Result<std::map<std::string, std::string>> getManyScoped(std::string_view scope,
                                                           std::span<const std::string> names);

  // ---- Operating tree of the active profile. Each fails with "db not
  // initialized" when a store it needs is missing.

  Result<std::vector<operating::Station>> ListOperatingTree();
  // SaveOperatingStation puts a station with profile_id 0 under the active profile.
  Result<operating::Station> SaveOperatingStation(operating::Station s);
  Status DeleteOperatingStation(std::int64_t id);
  Result<operating::Antenna> SaveOperatingAntenna(operating::Antenna a);
  Status DeleteOperatingAntenna(std::int64_t id);
  // OperatingDefaultForBand: the empty record when the band has no default.
  Result<operating::BandDefault> OperatingDefaultForBand(const std::string& band);

  // ---- The operator's position.

  std::shared_ptr<const OperatorPosition> operatorPosition() const { return opPos_.load(); }
  // refreshOperatorGrid reads the active profile's callsign and locator again.
  void refreshOperatorGrid();

  // holdSwitch keeps profile switches out while the holder changes what
  // belongs to one profile (the keyring's passphrase and cipher).
  std::unique_lock<std::mutex> holdSwitch() { return std::unique_lock(switchMu_); }

  void RegisterOperations(bridge::OperationTable& table);

 private:
  // followActiveProfile makes everything that reads profile settings follow
  // the profile now active in the table.
  void followActiveProfile(std::int64_t id);
  Result<std::int64_t> activeProfileID(profile::Repo& profiles);
  void emit(const std::string& name, const nlohmann::json& payload);

  Deps deps_;
  // One profile switch at a time, so the table's active profile and the
  // settings prefix always end up naming the same profile.
  std::mutex switchMu_;
  // Written only by refreshOperatorGrid.
  std::atomic<std::shared_ptr<const OperatorPosition>> opPos_{std::make_shared<const OperatorPosition>()};
};

}  // namespace karvex::profilesvc
