// Manager answers callsign lookups: the cache first, then the configured
// services in the user's order, then a portable call's home call, and last
// the country file alone. Every answer passes through the country file, so
// entity, zones and continent are always its own, whatever a service said.
//
// Thread rules: Lookup runs on many threads at once. mu_ is held only to
// copy or replace the provider list and the resolver; services, the cache
// and the resolver are called without it, so a lookup in progress keeps the
// list it started with.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "refdata/lookup/cache.h"
#include "refdata/lookup/lookup.h"

namespace karvex::lookup {

class Manager {
 public:
  // cache may be null: lookups then neither read nor write one.
  explicit Manager(std::shared_ptr<Cache> cache);

  void SetProviders(std::vector<std::shared_ptr<Provider>> providers);
  void SetDXCCResolver(std::shared_ptr<DXCCResolver> resolver);
  // SetClock replaces the clock of FetchedAt (tests).
  void SetClock(std::function<std::chrono::system_clock::time_point()> now) { now_ = std::move(now); }

  // Lookup answers a callsign. Errors: "empty callsign"; when neither a
  // service nor the country file knows the call, the last service failure
  // ("<provider>: <cause>", or ErrNotFound), else ErrNotFound when a
  // service is configured, else "no lookup provider configured".
  std::expected<Result, Error> Lookup(const CallContext& ctx, std::string_view callsign);

 private:
  Time now() const;
  std::expected<Result, Error> askHomeCall(const CallContext& ctx, const std::string& call,
                                           const std::vector<std::shared_ptr<Provider>>& providers,
                                           DXCCResolver* resolver);

  std::shared_ptr<Cache> cache_;
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<Provider>> providers_;
  std::shared_ptr<DXCCResolver> dxcc_;
  std::function<std::chrono::system_clock::time_point()> now_;
};

}  // namespace karvex::lookup
