// Live spots as one service of the program: the queue between the cluster
// sessions and the page, its one worker, the cluster manager made at
// start-up with the callbacks that feed the queue, the saved servers and
// their page operations, and the worked status of spots.
//
// It has a package of its own rather than living in src/cluster/nodes: enriching
// spots and deciding their worked status reads the logbook, the country
// file, the county table and the settings, none of which the sessions, the
// manager and the server table need.
//
// Thread rules: made before start-up; Start (the Cluster slot) makes the
// queue and the manager before the page exists, and neither is replaced
// afterwards. Every other method may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "cluster/nodes/manager.h"
#include "cluster/nodes/servers.h"
#include "cluster/nodes/spot.h"
#include "core/db/db.h"
#include "refdata/dxcc/manager.h"
#include "cluster/spots/cluster_queue.h"
#include "cluster/spots/spot_status.h"
#include "awards/pota/pota.h"
#include "logbook/qso/repo.h"
#include "core/settings/store.h"
#include "refdata/uls/store.h"

namespace karvex::livespots {

// Position: the centre of the operator's locator.
struct Position {
  double lat = 0;
  double lon = 0;
};

class Service {
 public:
  struct Deps {
    // The settings store and its database (which holds the saved servers)
    // once start-up made them; null before.
    std::function<std::shared_ptr<settings::Store>()> settings;
    std::function<std::shared_ptr<db::DB>()> settingsDB;
    // The process log; empty: nothing is logged.
    std::function<void(const std::string& line)> log;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    // The active profile's callsign, trimmed and upper-cased ("" when none).
    std::function<std::string()> activeCallsign;
    // The operator's position; nullopt while the profile has no valid locator.
    std::function<std::optional<Position>()> operatorPosition;
    // The logbook in use; null while none is open.
    std::function<std::shared_ptr<qso::Repo>()> logbook;
    // The country file's manager, the county table and the POTA activator
    // cache; each null while absent.
    std::function<std::shared_ptr<dxcc::Manager>()> countries;
    std::function<std::shared_ptr<uls::Store>()> counties;
    std::function<std::shared_ptr<pota::Cache>()> parks;
    // A live spot, enriched, for the alert rules and for the radio's display.
    std::function<void(const cluster::Spot& spot)> alert;
    std::function<void(const cluster::Spot& spot)> forwardToRadio;
  };

  explicit Service(Deps deps);

  // Start makes the queue and the cluster manager whose callbacks feed it
  // (the Cluster slot); the worker runs in clusterEventWorker.
  void Start();
  // AutoConnect starts every enabled server when "cluster.auto_connect" is
  // on (the ClusterConnect slot).
  void AutoConnect();

  // clusterEventWorker turns queued lines into "cluster:line" and queued
  // spots into enriched "cluster:spot", then runs the alerts and the radio
  // forwarding of live spots; until `stop`.
  void clusterEventWorker(std::stop_token stop);
  void handleClusterEvent(ClusterEvent event);
  // enrichSpot adds entity, zones, distance and bearings from the operator's
  // position, and the park of an activator, from data held in memory.
  cluster::Spot enrichSpot(cluster::Spot spot) const;
  // resolveClusterLogin: the override trimmed and upper-cased, else the
  // active profile's callsign (empty when it cannot be read).
  std::string resolveClusterLogin(std::string_view loginOverride);
  // clusterAutoConnect reads "cluster.auto_connect". Error: "db not
  // initialized", the store's.
  Result<bool> clusterAutoConnect();
  // listClusterServers: every saved server with its password. Error: "db not
  // initialized", the database's.
  Result<std::vector<cluster::ServerConfig>> listClusterServers();
  // startAllEnabledClusters (re)starts every enabled server; a listing
  // failure is printed to standard output and starts nothing.
  void startAllEnabledClusters();
  // resealClusterPasswords stores the servers' passwords (as read before a
  // change of the passphrase) again under the protection now in place.
  void resealClusterPasswords(const std::vector<cluster::ServerConfig>& servers);
  // RestartWaitingClusters starts the sessions that wait for the saved
  // passwords to be unlocked, now with their opened passwords.
  void RestartWaitingClusters();

  // Page operations. None returns a password. Errors as worded in
  // servers.cpp.
  Result<std::vector<cluster::ServerConfig>> ListClusterServers();
  Result<cluster::ServerConfig> SaveClusterServer(cluster::ServerConfig server, bool clearPassword = false);
  Status DeleteClusterServer(std::int64_t id);
  Status SetClusterAutoConnect(bool on);
  Result<bool> GetClusterAutoConnect();
  Status ConnectClusterServer(std::int64_t id);
  Status DisconnectClusterServer(std::int64_t id);
  Status ConnectAllClusters();
  Status DisconnectAllClusters();
  // SendClusterCommand sends through the master server: the first enabled
  // one by sort_order, then id.
  Status SendClusterCommand(const std::string& command);
  Status SendClusterSpot(const std::string& call, double freqKHz, const std::string& comment);
  std::vector<cluster::ServerStatus> GetClusterStatus();
  // ClusterSpotStatuses never fails: empty answers when the log cannot be read.
  std::vector<SpotStatus> ClusterSpotStatuses(const std::vector<SpotQuery>& queries);
  // dropSpotStatusSets forgets the worked sets the statuses are read from;
  // an edit of a shared logbook calls it.
  void dropSpotStatusSets();
  // SpotSetReads: how many times the sets were read from the whole log.
  std::uint64_t SpotSetReads() const;

  void RegisterOperations(bridge::OperationTable& table);

  // The queue and the manager, absent until Start.
  std::shared_ptr<ClusterQueue> events() const { return clusterEvents_; }
  std::shared_ptr<cluster::Manager> manager() const { return cluster_; }

 private:
  std::optional<cluster::ServerStore> serverStore();
  // The worked sets of ClusterSpotStatuses, kept and brought up to date
  // (spot_statuses.cpp).
  std::shared_ptr<const SpotStatusSets> spotStatusSets();
  bool catchUp(SpotStatusSets& sets, const qso::Repo& repo, const SpotFacts& how,
               const std::optional<std::string>& mark);
  std::shared_ptr<SpotStatusSets> readSpotSets(const qso::Repo& repo, const SpotFacts& how, const std::string& key,
                                               bool grouped);
  void emit(const std::string& name, const nlohmann::json& payload) const;
  void log(const std::string& line) const;
  // startServer (re)starts a server's session, or, while its password is
  // sealed away, keeps it waiting (logged once, shown in the status).
  void startServer(cluster::Manager& manager, const cluster::ServerConfig& server);
  // forgetWaiting drops a waiting server (all of them without an id).
  void forgetWaiting(std::optional<std::int64_t> id);

  Deps deps_;
  std::shared_ptr<ClusterQueue> clusterEvents_;
  std::shared_ptr<cluster::Manager> cluster_;
  // Guards the kept sets, which change in place, and the pointer to them.
  std::mutex spotSetsMu_;
  std::shared_ptr<SpotStatusSets> spotSets_;
  std::atomic<std::uint64_t> spotSetReads_{0};
  // The servers whose session waits for the unlock, with their status.
  std::mutex waitingMu_;
  std::map<std::int64_t, cluster::ServerStatus> waiting_;
};

}  // namespace karvex::livespots
