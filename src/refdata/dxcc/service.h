// The country file as a service of the program: it makes the country-file
// manager once the data folder is known, loads the file in the background at
// start (downloading it only when missing), and serves the page's operations
// on entities and on the file itself.
//
// Thread rules: every operation may be called from any thread. The manager
// is made once and then only read; before it exists the operations answer as
// for a program without a country file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "refdata/dxcc/manager.h"

namespace karvex::dxcc {

// CtyDatInfo is what the page is told about the loaded file; the times are
// RFC 3339 in local time to the second, empty (and left out) when unset.
struct CtyDatInfo {
  std::string path;
  int entities = 0;
  std::string loaded_at;
  std::string file_mod_time;
  std::string copied_from;  // the system's copy it was taken from in this run
};
void to_json(nlohmann::ordered_json& j, const CtyDatInfo& i);

// RFC3339Local formats a moment as "2026-12-18T01:02:03+01:00" in the
// process's local time zone.
std::string RFC3339Local(std::chrono::system_clock::time_point t);

class Service {
 public:
  // Console receives the start-up load's one line ("Karvex: …"); by
  // default it goes to standard output.
  using Console = std::function<void(const std::string& line)>;

  explicit Service(Console console = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // SetConsole replaces the console; only before start-up.
  void SetConsole(Console console) { console_ = std::move(console); }

  // Loader is what the start-up load runs on the manager; by default its
  // EnsureLoaded. Tests hold the load there.
  using Loader = std::function<Status(Manager& manager, std::stop_token stop)>;
  // SetLoader replaces the loader; only before start-up.
  void SetLoader(Loader loader) { loader_ = std::move(loader); }

  // Start makes the manager for the data folder; later calls change nothing.
  void Start(const std::string& dataDir, ManagerOptions options = {});
  // LoadAtStart is the start-up load: EnsureLoaded, then one line on the
  // console either way. Nothing happens without a manager.
  void LoadAtStart(std::stop_token stop);
  // Stop ends a download under way (at close), and every wait for the
  // start-up load.
  void Stop();
  // FirstLoadPending: Start made the manager and its start-up load has not
  // ended yet (loaded or failed).
  bool FirstLoadPending() const;
  // WaitForFirstLoad waits while the first load is pending, at most
  // `within`; true when it is no longer pending.
  bool WaitForFirstLoad(std::chrono::milliseconds within) const;

  std::shared_ptr<Manager> manager() const { return manager_.load(); }

  // ---- Contacts logged while the first load is under way.

  struct ContactFill {
    // applyEntity fills the entity of a contact from its callsign.
    std::function<void(qso::QSO&)> applyEntity;
    // filled is told of the contacts of a logbook whose entities were
    // stored after the load.
    std::function<void(const std::shared_ptr<qso::Repo>&, std::span<const std::int64_t>)> filled;
    // How long a contact waits for the first load before it is stored
    // without its entity.
    std::chrono::milliseconds wait{std::chrono::seconds(4)};
  };
  // SetContactFill: only before start-up.
  void SetContactFill(ContactFill fill) { fill_ = std::move(fill); }
  // AwaitFirstLoad is that wait, on the logging road's own thread; it logs
  // that it waits and, past the wait, that the entity comes later.
  void AwaitFirstLoad() const;
  // NoteEntityLater takes note of a contact stored in `repo` without an
  // entity, to be filled once the first load ended; a contact stored after
  // that fill is resolved at once.
  void NoteEntityLater(const std::shared_ptr<qso::Repo>& repo, std::int64_t id, const qso::QSO& stored);
  // FillEntitiesAfterFirstLoad resolves the contacts noted so far and stores
  // their entities; the start-up load's task runs it once the load ended.
  void FillEntitiesAfterFirstLoad();

  // Page operations.
  std::vector<std::string> ListCountries() const;
  int DXCCForCountry(const std::string& name) const;
  std::string DXCCName(int dxcc) const;
  Result<CtyDatInfo> RefreshCtyDat();
  CtyDatInfo GetCtyDatInfo() const;

  void RegisterOperations(bridge::OperationTable& table);

 private:
  void endFirstLoad();
  // fillEntities stores the entities resolved for contacts of `repo`.
  void fillEntities(const std::shared_ptr<qso::Repo>& repo, const std::vector<qso::QSO>& contacts);

  Console console_;
  Loader loader_;
  std::atomic<std::shared_ptr<Manager>> manager_;
  std::stop_source stop_;
  mutable std::mutex loadMu_;
  mutable std::condition_variable loadEnded_;
  bool firstLoadEnded_ = false;  // guarded by loadMu_

  ContactFill fill_;
  struct EntityLater {
    std::shared_ptr<qso::Repo> repo;
    std::int64_t id = 0;
  };
  std::mutex entityLaterMu_;
  std::vector<EntityLater> entityLater_;
  bool entitiesFilled_ = false;  // the fill after the first load ran; under entityLaterMu_
};

}  // namespace karvex::dxcc
