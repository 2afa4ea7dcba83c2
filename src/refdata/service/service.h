// The callsign and reference data as one service of the program: the
// country file in use, the Club Log exceptions, the callsign lookup chain
// with its cache, the derived fields of new contacts, and the page
// operations over them.
//
// Thread rules: made before start-up; start-up installs the parts (the
// settings store through the context, SetCountryFile, StartLookup,
// StartClublog) while the operations may already be called from any
// thread: each part is read through an atomic reference, and a part not yet
// installed answers as absent.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <span>
#include <vector>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "refdata/clublog/manager.h"
#include "core/db/db.h"
#include "refdata/lookup/cache.h"
#include "refdata/lookup/manager.h"
#include "refdata/lookup/xml_providers.h"
#include "core/profile/profile.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "refdata/service/derived.h"
#include "core/settings/store.h"
#include "core/settings/waiting.h"

namespace karvex::refdata {

// The profile setting that turns the Club Log override of new contacts on
// ("1") or off.
inline constexpr std::string_view kClublogEnabledKey = "clublog.cty_exceptions";
// Global settings: the application's Club Log API key (empty by default;
// no key ships with the program) and Club Log's download server.
inline constexpr std::string_view kClublogAPIKeyKey = "clublog.app_api_key";
inline constexpr std::string_view kClublogBaseURLKey = "clublog.base_url";
inline constexpr std::string_view kClublogDefaultBaseURL = "https://cdn.clublog.org";
// How old the cached exceptions file may get before start-up fetches it anew.
inline constexpr std::chrono::hours kClublogMaxAge{72};
// How long a cached lookup answer stays valid unless the settings say otherwise.
inline constexpr std::chrono::hours kLookupCacheTTL{24 * 30};

// ClublogCtyInfo is the page's view of the exceptions file.
struct ClublogCtyInfo {
  bool Enabled = false;
  bool Loaded = false;
  std::string Date;
  std::int64_t Count = 0;
};
void to_json(nlohmann::ordered_json& j, const ClublogCtyInfo& i);

// The lookup settings of the page. The passwords are write-only: sent
// with a new password, always read back empty. A save with an empty password
// keeps the stored one, unless its clear flag asks for it to be removed.
struct LookupSettings {
  std::string QRZUser;
  std::string QRZPassword;
  bool QRZPasswordClear = false;  // sent only; never read back
  std::string HamQTHUser;
  std::string HamQTHPassword;
  bool HamQTHPasswordClear = false;
  std::string Primary;
  std::string Failsafe;
  bool DownloadImages = false;
  std::int64_t CacheTTLDays = 30;
};
void to_json(nlohmann::ordered_json& j, const LookupSettings& s);
void from_json(const nlohmann::json& j, LookupSettings& s);

// Global settings: the addresses of the two lookup services.
inline constexpr std::string_view kQRZBaseURLKey = "lookup.qrz.base_url";
inline constexpr std::string_view kHamQTHBaseURLKey = "lookup.hamqth.base_url";
// The call a credentials test asks for when neither the page nor the
// profile gives one: a station every service knows.
inline constexpr std::string_view kTestCallsign = "W1AW";

// applyLookup copies a lookup answer into a contact: each value only when
// not empty (numbers: not 0), the locator in upper case, and the position
// only when either coordinate is not 0.
void applyLookup(qso::QSO& q, const lookup::Result& r);

class Service {
 public:
  struct Context {
    // The settings store once start-up made it; null before (or without one).
    std::function<std::shared_ptr<settings::Store>()> settings;
    // Where the service's log lines go (start-up: the application log).
    std::function<void(const std::string& line)> log;

    // ---- What the lookup operations and the bulk refresh need; each may
    // be empty, and then answers as absent.

    // The active profile's callsign ("" without one).
    std::function<std::string()> profileCallsign{};
    // The logbook's store in use; null before the logbook is open.
    std::function<std::shared_ptr<qso::Repo>()> logbook{};
    // Sends a page event.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit{};
    // Told after a bulk refresh wrote contacts: the award data are stale,
    // and with `relabel` the award labels of `ids` are to be recomputed.
    std::function<void(std::span<const std::int64_t> ids, bool relabel)> contactsRewritten{};
    // Opens an http(s) address in the system's browser without waiting.
    std::function<Status(const std::string& address)> openURL{};
    // Fills a US station's state, county and locator from the county table.
    std::function<void(lookup::Result& r, std::string_view callsign)> enrichFromULS{};
    // A PEM file of trusted CAs for the lookup services (tests).
    std::function<std::filesystem::path()> caFile{};
  };

  explicit Service(Context ctx);

  // ---- Parts installed by start-up.

  // SetCountryFile makes a country file the one in use (empty: none).
  void SetCountryFile(CountryFile cty);
  // StartLookup makes the lookup cache on the settings database, with the
  // default lifetime, and the lookup manager over it, with no providers and
  // the country file as its resolver.
  void StartLookup(std::shared_ptr<db::DB> settingsDB);
  // StartClublog installs the Club Log manager (made with the key and
  // download server of the settings by MakeClublog).
  void StartClublog(std::shared_ptr<clublog::Manager> m);
  // MakeClublog: a manager over the data folder with the application's key
  // and download server from the global settings.
  std::shared_ptr<clublog::Manager> MakeClublog(const std::string& dataDir, const std::string& caFile = {});
  // RefreshClublog is start-up's Club Log task, whatever the setting says:
  // load the cached file, fetch it anew when older than 72 hours (a failure
  // is logged), and print the loaded count.
  void RefreshClublog(std::stop_token stop);

  std::shared_ptr<clublog::Manager> Clublog() const { return clublog_.load(); }
  std::shared_ptr<lookup::Manager> Lookup() const { return lookup_.load(); }
  std::shared_ptr<lookup::Cache> LookupCache() const { return cache_.load(); }
  // Resolver: the lookup chain's view of the country file in use.
  std::shared_ptr<lookup::DXCCResolver> Resolver() const { return resolver_; }
  // resolveCall: the country file's answer for a call; nullopt without one.
  std::optional<dxcc::Match> resolveCall(std::string_view callsign) const;

  // ---- The derived fields of a contact (see derived.h).

  void applyOwnStationLocation(qso::QSO& q, const profile::Profile& active) const;
  // applyClublogException: only while the profile's setting is "1", unless forced.
  bool applyClublogException(qso::QSO& q, bool force) const;
  void enrichContactedFromCty(qso::QSO& q) const;
  bool enrichContactedFromCtyForce(qso::QSO& q) const;
  std::int64_t entityOfCallsign(std::string_view callsign) const;

  // ---- Page operations.

  ClublogCtyInfo GetClublogCtyInfo() const;
  // SetClublogCtyEnabled stores the setting and, when turned on, loads the
  // cached file if nothing is loaded yet. Error: "db not initialized".
  Status SetClublogCtyEnabled(bool on);
  // DownloadClublogCty fetches the file now. Errors: "clublog not
  // initialized", the download's (the file's state is then unchanged).
  Result<ClublogCtyInfo> DownloadClublogCty();
  StationInfoComputed ComputeStationInfo(const std::string& callsign, const std::string& locator) const;

  // ---- Callsign lookup for the page (lookup_ops.cpp).

  // reloadLookupProviders rebuilds the services of the chain and the cache
  // lifetime from the active profile's settings.
  void reloadLookupProviders();
  // lookupCallsign is the page's lookup: deadline 2 s (6 s for a call with
  // "/"), or 15 s and the cache skipped when fresh; then the picture hidden
  // unless wanted, the Club Log exception and the US county applied to the
  // answer only.
  Result<lookup::Result> lookupCallsign(const std::string& callsign, bool fresh);
  Result<lookup::Result> LookupCallsign(const std::string& callsign);
  Result<lookup::Result> LookupCallsignFresh(const std::string& callsign);
  Result<LookupSettings> GetLookupSettings();
  Status SaveLookupSettings(const LookupSettings& s);
  Result<lookup::Result> TestLookupProvider(const std::string& provider, const std::string& callsign,
                                            const std::string& user, const std::string& password);
  Status ClearLookupCache();
  Status OpenExternalURL(const std::string& address);
  // StopLookups ends the lookups under way (at close); the deadlines run
  // within the program's lifetime.
  void StopLookups() { lifetime_.request_stop(); }
  // The deadlines of page lookups (tests shorten them).
  std::chrono::milliseconds lookupDeadline{2000};
  std::chrono::milliseconds portableDeadline{6000};
  std::chrono::milliseconds freshDeadline{15000};
  // The time-out of each request to a service, for the providers made from
  // here on (tests lengthen it past their deadlines).
  std::chrono::milliseconds providerTimeout{lookup::kProviderTimeout};

  // ---- Bulk refresh of logged contacts (bulk.cpp).

  Result<std::int64_t> UpdateQSOsFromCty(const std::vector<std::int64_t>& ids);
  Result<std::int64_t> UpdateQSOsFromClublog(const std::vector<std::int64_t>& ids);
  Result<std::int64_t> UpdateQSOsFromQRZ(const std::vector<std::int64_t>& ids);
  void emitBulkProgress(std::string_view kind, std::int64_t processed, std::int64_t total, std::string_view callsign);

  void RegisterOperations(bridge::OperationTable& table);

 private:
  // makeProvider: a new provider of that name ("qrz", "hamqth") with its
  // account, over the service address of the global settings; null for
  // another name.
  std::shared_ptr<lookup::Provider> makeProvider(std::string_view name, std::string user, std::string password);
  void registerLookupOperations(bridge::OperationTable& table);

  bool clublogEnabled() const;

  Context ctx_;
  std::atomic<std::shared_ptr<const CountryFile>> cty_;
  std::atomic<std::shared_ptr<clublog::Manager>> clublog_;
  std::atomic<std::shared_ptr<lookup::Cache>> cache_;
  std::atomic<std::shared_ptr<lookup::Manager>> lookup_;
  std::shared_ptr<lookup::DXCCResolver> resolver_;
  // The lookup accounts that waited for the unlock, told once per locked streak.
  settings::WaitingNotices lookupWaiting_;
  std::stop_source lifetime_;
};

}  // namespace karvex::refdata
