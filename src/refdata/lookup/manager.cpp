/*
 * Runs one lookup down a chain that stops at the first answer: cached row, each service with the
 * full call, each service with the home call, then the country file alone. Lookup copies the
 * providers and the resolver once and hands the copies on, so all steps of one lookup see the same
 * settings. Answers from services are laid over with country-file data, normalized, and only then
 * cached.
 */
#include "refdata/lookup/manager.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::lookup {

Manager::Manager(std::shared_ptr<Cache> cache)
    : cache_(std::move(cache)), now_([] { return std::chrono::system_clock::now(); }) {}

// Lookups under way hold shared pointers to the old services, which therefore live until those
// lookups end.
void Manager::SetProviders(std::vector<std::shared_ptr<Provider>> providers) {
  std::unique_lock lock(mu_);
  providers_ = std::move(providers);
}

void Manager::SetDXCCResolver(std::shared_ptr<DXCCResolver> resolver) {
  std::unique_lock lock(mu_);
  dxcc_ = std::move(resolver);
}

// Cuts the clock's reading down to the microseconds that Time holds.
Time Manager::now() const { return std::chrono::time_point_cast<std::chrono::microseconds>(now_()); }

std::expected<Result, Error> Manager::Lookup(const CallContext& ctx, std::string_view callsign) {
  const std::string call = ToUpperASCII(TrimSpace(callsign));
  if (call.empty()) return Fail("empty callsign");

  std::vector<std::shared_ptr<Provider>> providers;
  std::shared_ptr<DXCCResolver> resolver;
  {
    std::shared_lock lock(mu_);
    providers = providers_;
    resolver = dxcc_;
  }

  if (cache_ && !ctx.force) {
    if (auto hit = cache_->Get(call)) {
      // Set on the returned copy only; the row keeps the name of the service that answered.
      hit->Source = "cache";
      // The entity data are always the country file's of today.
      fillFromDXCC(*hit, resolver.get());
      normalizeNames(*hit);
      return *hit;
    }
  }

  std::optional<Error> lastErr;
  if (auto [base, onlySuffixes] = stripOpSuffix(call); onlySuffixes) {
    // "Q1ABC/P" is the station Q1ABC: the services are asked for that
    // (below, as the home call) and never for the text with its suffix.
    Logf(fmt::format("lookup: {} carries only an operational suffix — querying the bare call", call));
  } else {
    for (const auto& p : providers) {
      auto got = p->Lookup(ctx, call);
      if (!got) {
        // Each failure replaces the one before, so the last service asked decides the error.
        // Not-found goes through bare, others get the service's name in front, as in "qrz:
        // connect: connection refused".
        lastErr = IsNotFound(got.error()) ? got.error() : Wrap(p->Name(), got.error());
        continue;
      }
      Result r = std::move(*got);
      // Put files the row under this field, so it must be the call that was asked, whatever the
      // service wrote there.
      r.Callsign = call;
      r.Source = p->Name();
      r.FetchedAt = now();
      fillFromDXCC(r, resolver.get());
      normalizeNames(r);
      // A failed write is ignored: the answer is good without the cache.
      if (cache_) (void)cache_->Put(r);
      return r;
    }
  }

  if (auto home = askHomeCall(ctx, call, providers, resolver.get())) return home;

  // This answer is not cached, so the next lookup of the call asks the services again.
  if (resolver) {
    Result r;
    r.Callsign = call;
    if (fillFromDXCC(r, resolver.get())) {
      r.Source = "cty.dat";
      r.FetchedAt = now();
      return r;
    }
  }

  if (lastErr) return std::unexpected(*lastErr);
  if (!providers.empty()) return std::unexpected(ErrNotFound());
  return Fail("no lookup provider configured");
}

std::expected<Result, Error> Manager::askHomeCall(const CallContext& ctx, const std::string& call,
                                                  const std::vector<std::shared_ptr<Provider>>& providers,
                                                  DXCCResolver* resolver) {
  const std::string home = homeCall(call);
  // A call without a slash is its own home call and has just been asked, so it is not asked twice.
  if (home.empty() || home == call) return std::unexpected(ErrNotFound());
  for (const auto& p : providers) {
    auto got = p->Lookup(ctx, home);
    if (!got) {
      Logf(fmt::format("lookup: {} → home call {} failed on {}: {}", call, home, p->Name(), got.error().text));
      continue;
    }
    Result r = std::move(*got);
    // The answer belongs to the portable call and is cached under it, not under the home call.
    r.Callsign = call;
    r.Source = p->Name();
    r.FetchedAt = now();
    // Where the home station lives says nothing of where the portable one
    // is: its location comes from the full call's country-file entry.
    r.Country.clear();
    r.Grid.clear();
    // Zero also makes room for the country file's position, since fillFromDXCC fills only
    // coordinates that are 0. Without a resolver the location stays empty.
    r.Lat = 0;
    r.Lon = 0;
    r.DXCC = 0;
    r.CQZ = 0;
    r.ITUZ = 0;
    r.Continent.clear();
    r.State.clear();
    r.County.clear();
    fillFromDXCC(r, resolver);
    normalizeNames(r);
    if (cache_) (void)cache_->Put(r);
    return r;
  }
  return std::unexpected(ErrNotFound());
}

}  // namespace karvex::lookup
