// The US county table at work: the county fill of contacts being logged and
// of callsign lookups, and the page operations that show the table, import
// it in the background and repair the counties of contacts already logged.
// Only the three US entities (Alaska 6, Hawaii 110, USA 291) are touched.
//
// Thread rules: made before start-up; Open installs the store at its
// start-up slot while operations may already run (they then see no store).
// Every method may be called from any thread. One import runs per
// DownloadULSCounties call, on the application's task pool; Stop ends it
// (rolled back) before the pool is drained at close.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "refdata/lookup/lookup.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "refdata/uls/store.h"

namespace karvex::uls {

// Global settings naming the download hosts (tests point them at a local
// server); empty means the public services.
inline constexpr std::string_view kFCCBaseURLKey = "uls.fcc_base_url";
inline constexpr std::string_view kGeoNamesBaseURLKey = "uls.geonames_base_url";

// isUSEntity: DXCC 6, 110 or 291.
bool isUSEntity(std::int64_t dxcc);

struct ULSStatusResult {
  std::int64_t Count = 0;
  std::string UpdatedAt;  // RFC 3339 with the stored offset; empty when never imported
};
void to_json(nlohmann::json& j, const ULSStatusResult& r);

struct BackfillUSCountiesResult {
  std::int64_t Scanned = 0;
  std::int64_t County = 0;
  std::int64_t Grid = 0;
};
void to_json(nlohmann::json& j, const BackfillUSCountiesResult& r);

class Service : public std::enable_shared_from_this<Service> {
 public:
  struct Context {
    // Where the downloads come from; called at each import (settings are
    // read then). Without it the public services are used.
    std::function<Sources()> sources;
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    std::function<void(const std::string& line)> log;
    // The logbook in use; null without one.
    std::function<std::shared_ptr<qso::Repo>()> logbook;
    // Marks the award statistics stale after contacts were repaired.
    std::function<void()> invalidateAwardStats;
    // The valid county keys (the county award's reference codes, in
    // USCountyKey form); empty until the award references are installed.
    std::function<std::set<std::string>()> validCountyKeys;
    // Runs work in the background (the task pool); without it the work runs
    // on the calling thread.
    std::function<bool(std::function<void()>)> submit;
  };

  explicit Service(Context ctx);
  ~Service();

  // Open opens "uls.db" at `path` and installs it; its folder (the data
  // folder) becomes the import's working folder. A failure is logged
  // ("uls: open failed (county resolution disabled): …") and leaves the
  // service without a store.
  void Open(const std::filesystem::path& path);
  // Stop ends a running import; later imports are refused.
  void Stop();
  std::shared_ptr<Store> store() const { return store_.load(); }

  // applyULSCounty fills state, county and locator of a contact being logged.
  void applyULSCounty(qso::QSO& q) const;
  // enrichFromULS fills state, county and locator of a lookup answer;
  // `asked` is the callsign as the page asked it.
  void enrichFromULS(lookup::Result& r, std::string_view asked) const;

  ULSStatusResult ULSStatus() const;
  Status DownloadULSCounties();
  Result<BackfillUSCountiesResult> BackfillUSCounties();

  void RegisterOperations(bridge::OperationTable& table);

 private:
  void runImport(std::shared_ptr<Store> s);
  void emit(const std::string& name, const nlohmann::json& payload) const;
  void log(const std::string& line) const;

  Context ctx_;
  std::filesystem::path workDir_;  // set once by Open, before the store
  std::atomic<std::shared_ptr<Store>> store_;
  std::stop_source lifetime_;
};

}  // namespace karvex::uls
