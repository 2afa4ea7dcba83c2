// Parks on the Air as one service of the program: the activator cache made
// at its start-up slot and refreshed by its periodic task, the access token
// of the hunter log, and the hunter-log sync the page asks for.
//
// Thread rules: made before start-up; the cache is installed at its
// start-up slot (StartCache) while the operations may already be called
// from any thread: it is read through an atomic reference, absent until
// then.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "awards/pota/pota.h"
#include "awards/pota/sync.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "core/settings/store.h"
#include "core/settings/waiting.h"

namespace karvex::pota {

class Service {
 public:
  struct Deps {
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // The logbook in use; null while there is none.
    std::function<std::shared_ptr<qso::Repo>()> logbook;
    // The active profile's callsign, trimmed and upper-cased ("" when none).
    std::function<std::string()> activeCallsign;
    // Fills the fields a new contact takes from the callsign data.
    std::function<void(qso::QSO&)> enrichContacted;
    // A global setting set by whoever ships the program; `builtDefault` when unset.
    std::function<std::string(std::string_view key, std::string_view builtDefault)> programSetting;
    // Another server ("https://host:port") in place of the public one; empty: none.
    std::function<std::string()> origin;
    // The CA bundle of the downloads; empty: the system's.
    std::function<std::string()> caFile;
    std::function<void(const std::string& line)> log;
    // What follows every new contact whichever road stored it (the worked
    // set), told the logbook they went into.
    std::function<void(const std::shared_ptr<qso::Repo>& into, std::span<const qso::QSO> added)> contactsAdded;
    // What follows contacts tagged or added, as after an import into that
    // logbook (award labels, the award snapshot).
    std::function<void(const std::shared_ptr<qso::Repo>& into)> contactsImported;
  };

  explicit Service(Deps deps);

  // endpoint: where the service is asked, read anew on each use.
  Endpoint endpoint() const;

  // ---- The activator cache.

  // MakeCache gives a cache asking endpoint(); StartCache installs it.
  std::shared_ptr<pota::Cache> MakeCache();
  void StartCache(std::shared_ptr<pota::Cache> cache) { cache_.store(std::move(cache)); }
  // Cache: the installed cache; null before its start-up slot.
  std::shared_ptr<pota::Cache> Cache() const { return cache_.load(); }

  // ---- Page operations.

  // GetPOTAToken gives the page "": the token never goes back to it.
  std::string GetPOTAToken();
  // SavePOTAToken stores the token trimmed; an empty one keeps the stored
  // token, or with `clear` removes it. Errors: "db not initialized", the
  // store's.
  Status SavePOTAToken(const std::string& token, bool clear = false);
  // SyncPOTAHunterLog tags logged contacts with the parks of the hunter log
  // and, when asked, adds the activators the log lacks, all in the logbook
  // in use when it began (a logbook switch meanwhile changes nothing of
  // it). Errors: "db not initialized", "waiting for the saved passwords to
  // be unlocked" while the saved token is sealed away, the download's, the
  // reading of the log's.
  Result<POTASyncResult> SyncPOTAHunterLog(bool addMissing, bool onlyMine);
  // ApplyHunterLog is the sync after the download: the log read once, the
  // entries matched, the park lists written in one transaction, the missing
  // activators added. Errors: "db not initialized", the reading of the log's.
  Result<POTASyncResult> ApplyHunterLog(std::span<const HunterQSO> entries, bool addMissing, bool onlyMine);

  void RegisterOperations(bridge::OperationTable& table);

 private:
  // applyHunterLog is ApplyHunterLog on a given logbook for a given call.
  Result<POTASyncResult> applyHunterLog(const std::shared_ptr<qso::Repo>& repo, const std::string& myCall,
                                        std::span<const HunterQSO> entries, bool addMissing, bool onlyMine);
  std::int64_t insertPOTAQSOs(const std::shared_ptr<qso::Repo>& repo, std::span<const HunterQSO> entries);
  std::shared_ptr<settings::Store> settings() const;
  std::shared_ptr<qso::Repo> logbook() const;
  std::string programSetting(std::string_view key, std::string_view builtDefault) const;
  void log(const std::string& line) const;

  Deps deps_;
  // The sync says once in each locked streak that its token waits.
  settings::WaitingNotices tokenWaiting_;
  std::atomic<std::shared_ptr<pota::Cache>> cache_;
};

}  // namespace karvex::pota
