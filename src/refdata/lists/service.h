// The downloaded reference lists as one service of the program: Club Log's
// most-wanted ranking, the LoTW user-activity list, the super-check-partial
// list and the solar conditions, with their start-up refreshes and the
// page's operations over them.
//
// Thread rules: made before start-up; start-up installs each list's manager
// (Start*) while the operations may already be called from any thread:
// each manager is read through an atomic reference, and one not yet
// installed answers as absent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "refdata/clublog/mostwanted.h"
#include "refdata/lotwusers/lotwusers.h"
#include "logbook/qso/qso.h"
#include "refdata/scp/scp.h"
#include "core/settings/store.h"
#include "refdata/solar/solar.h"

namespace karvex::reflists {

// Profile settings: "1" turns the feature on.
inline constexpr std::string_view kMostWantedKey = "clublog.most_wanted";
inline constexpr std::string_view kScpEnabledKey = "scp.enabled";
// Global settings: where each list is downloaded from (the built-in
// public address when unset).
// The environment variable that points every list at another server
// ("https://host:port"): test runs aim it at this machine, so that no
// test ever reaches the public servers.
inline constexpr const char* kOriginEnv = "KARVEX_REFLISTS_ORIGIN";
inline constexpr std::string_view kMostWantedURLKey = "clublog.mostwanted_url";
inline constexpr std::string_view kLoTWURLKey = "lotwusers.url";
inline constexpr std::string_view kScpURLKey = "scp.url";
inline constexpr std::string_view kSolarURLKey = "solar.url";

inline constexpr std::chrono::hours kMostWantedMaxAge{24};
inline constexpr std::chrono::hours kLoTWMaxAge{24};
inline constexpr std::chrono::hours kScpMaxAge{24 * 7};
// The page's lookups show at most this many calls per column.
inline constexpr int kScpLookupLimit = 60;

// Events sent to the page, without payload.
inline constexpr std::string_view kLoTWUpdatedEvent = "lotwusers:updated";
inline constexpr std::string_view kScpUpdatedEvent = "scp:updated";
inline constexpr std::string_view kSolarUpdateEvent = "solar:update";

struct ClublogMostWantedInfo {
  bool Enabled = false;
  bool Loaded = false;
  std::string Callsign;
  std::string Date;
  std::int64_t Count = 0;
};
void to_json(nlohmann::ordered_json& j, const ClublogMostWantedInfo& i);

struct LoTWUsersStatus {
  std::int64_t Count = 0;
  std::string Updated;  // RFC 3339 UTC, omitted when empty
};
void to_json(nlohmann::ordered_json& j, const LoTWUsersStatus& s);

struct ScpStatus {
  bool Enabled = false;
  std::int64_t Count = 0;
  std::string Updated;
};
void to_json(nlohmann::ordered_json& j, const ScpStatus& s);

// formatListTime: a list's time in RFC 3339 UTC with "Z"; empty for none.
std::string formatListTime(std::chrono::sys_time<std::chrono::microseconds> t);

class Service {
 public:
  using Time = std::chrono::sys_time<std::chrono::microseconds>;
  struct Context {
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    std::function<void(const std::string& line)> log;
    // Sends a page event without payload; nothing while there is no page.
    std::function<void(std::string_view name)> emit;
    // The active profile's callsign, trimmed and upper-cased ("" when none).
    std::function<std::string()> activeCallsign;
    // Runs background work started by an operation; empty: on the caller's thread.
    std::function<void(std::function<void()>)> spawn;
    // The clock; empty: the system clock.
    std::function<Time()> now;
    // Another server ("https://host:port") in place of the public ones, each
    // list keeping its path; empty: the public servers. A list's global
    // setting still wins.
    std::string origin;
  };

  explicit Service(Context ctx);

  // ---- Managers, made with the data folder and a CA bundle (tests; empty:
  // the system's), each download address from its global setting.

  std::shared_ptr<clublog::MostWanted> MakeMostWanted(const std::string& dataDir, const std::string& caFile = {});
  std::shared_ptr<lotwusers::Manager> MakeLoTWUsers(const std::string& dataDir, const std::string& caFile = {});
  std::shared_ptr<scp::Manager> MakeScp(const std::string& dataDir, const std::string& caFile = {});
  std::shared_ptr<solar::Manager> MakeSolar(const std::string& caFile = {});

  void StartMostWanted(std::shared_ptr<clublog::MostWanted> m) { mostWanted_.store(std::move(m)); }
  void StartLoTWUsers(std::shared_ptr<lotwusers::Manager> m) { lotw_.store(std::move(m)); }
  void StartScp(std::shared_ptr<scp::Manager> m) { scp_.store(std::move(m)); }
  // StartSolar installs the solar manager and starts its poller.
  void StartSolar(std::shared_ptr<solar::Manager> m);
  // StopSolar ends the poller; harmless without one and when repeated.
  void StopSolar();

  std::shared_ptr<clublog::MostWanted> clublogMW() const { return mostWanted_.load(); }
  std::shared_ptr<lotwusers::Manager> lotwUsers() const { return lotw_.load(); }
  std::shared_ptr<scp::Manager> scp() const { return scp_.load(); }
  std::shared_ptr<solar::Manager> solar() const { return solar_.load(); }

  // ---- Start-up tasks, each one pass; failures are logged.

  // RefreshMostWanted: only while the feature is on: the cache, then a
  // download when it is older than 24 hours or for another callsign.
  void RefreshMostWanted(std::stop_token stop);
  // RefreshLoTW: a download when the list is empty or older than 24 hours.
  void RefreshLoTW(std::stop_token stop);
  // RefreshScp: only while the feature is on, a download when the list is
  // empty or older than 7 days.
  void RefreshScp(std::stop_token stop);

  // ---- The logbook's seams.

  // applySolar stamps a new contact with the solar values while they are valid.
  void applySolar(qso::QSO& q) const;
  // mostWantedRank: nullopt without a ranking manager, else the rank (0: none).
  std::optional<std::int64_t> mostWantedRank(std::int64_t dxcc) const;

  // ---- Page operations.

  ClublogMostWantedInfo GetClublogMostWantedInfo() const;
  // Errors: "db not initialized", the store's.
  Status SetClublogMostWantedEnabled(bool on);
  // Errors: "clublog not initialized", the download's.
  Result<ClublogMostWantedInfo> DownloadClublogMostWanted();
  lotwusers::Info LoTWUserInfo(const std::string& callsign) const;
  LoTWUsersStatus GetLoTWUsersStatus() const;
  // Errors: "not initialized", the download's.
  Result<std::int64_t> DownloadLoTWUsers();
  ScpStatus GetScpStatus() const;
  // SetScpEnabled stores the switch; turned on with a list empty or older
  // than 7 days, a download starts in the background. Errors: "db not
  // initialized", the store's.
  Status SetScpEnabled(bool on);
  Result<std::int64_t> DownloadScp();
  scp::Result ScpLookup(const std::string& text) const;
  solar::Data GetSolarData() const;
  // RefreshSolar starts one refresh in the background.
  void RefreshSolar();

  void RegisterOperations(bridge::OperationTable& table);

 private:
  Time now() const;
  bool settingOn(std::string_view key) const;
  std::string address(std::string_view key, std::string_view builtIn) const;
  void log(const std::string& line) const;
  void emit(std::string_view name) const;
  void spawn(std::function<void()> work) const;
  bool scpStale(const scp::Manager& m) const;

  Context ctx_;
  std::atomic<std::shared_ptr<clublog::MostWanted>> mostWanted_;
  std::atomic<std::shared_ptr<lotwusers::Manager>> lotw_;
  std::atomic<std::shared_ptr<scp::Manager>> scp_;
  std::atomic<std::shared_ptr<solar::Manager>> solar_;
};

}  // namespace karvex::reflists
