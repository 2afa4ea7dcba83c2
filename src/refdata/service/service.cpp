/*
 * Ties the country file, the Club Log exceptions and the lookup chain together and serves derived
 * contact fields and page operations from them. Each installed part sits in an atomic shared
 * pointer; a method works on the reference it loaded, so a part replaced meanwhile stays alive
 * until the method is done with it. Country-file questions pass through resolveCall, which the
 * free functions behind the derived fields receive as a callback. RegisterOperations exposes the
 * page operations through the bridge table.
 */
#include "refdata/service/service.h"

#include <cstdio>

#include <fmt/format.h>


namespace karvex::refdata {

void to_json(nlohmann::ordered_json& j, const ClublogCtyInfo& i) {
  j = nlohmann::ordered_json{{"enabled", i.Enabled}, {"loaded", i.Loaded}, {"date", i.Date}, {"count", i.Count}};
}

// The adapter's callback holds this object's address, so neither the resolver nor a lookup manager
// using it may be asked after the service is destroyed.
Service::Service(Context ctx) : ctx_(std::move(ctx)) {
  // The chain asks through the service, so it always sees the country file
  // in use, also one installed after the chain was made.
  resolver_ = std::make_shared<dxccAdapter>([this](std::string_view call) { return resolveCall(call); });
}

void Service::SetCountryFile(CountryFile cty) {
  // An empty callable is stored as null, so the one pointer test in resolveCall is enough to avoid
  // calling an empty function.
  cty_.store(cty ? std::make_shared<const CountryFile>(std::move(cty)) : nullptr);
}

std::optional<dxcc::Match> Service::resolveCall(std::string_view callsign) const {
  auto cty = cty_.load();
  if (!cty) return std::nullopt;
  return (*cty)(callsign);
}

void Service::StartLookup(std::shared_ptr<db::DB> settingsDB) {
  auto cache = settingsDB ? std::make_shared<lookup::Cache>(std::move(settingsDB), kLookupCacheTTL) : nullptr;
  auto manager = std::make_shared<lookup::Manager>(cache);
  manager->SetDXCCResolver(resolver_);
  // The manager is published last, once its resolver is set, so Lookup() does not hand out one
  // that cannot reach the country file.
  cache_.store(std::move(cache));
  lookup_.store(std::move(manager));
}

std::shared_ptr<clublog::Manager> Service::MakeClublog(const std::string& dataDir, const std::string& caFile) {
  std::string key, base;
  if (auto store = ctx_.settings ? ctx_.settings() : nullptr) {
    key = store->GetGlobal(kClublogAPIKeyKey).value_or("");
    base = store->GetGlobal(kClublogBaseURLKey).value_or("");
  }
  // The default covers a missing store, an unset value and an empty one. Trailing slashes are then
  // cut, so a base ending in "/" does not put a double slash before the request path.
  if (base.empty()) base = kClublogDefaultBaseURL;
  while (base.ends_with('/')) base.pop_back();
  return std::make_shared<clublog::Manager>(std::move(key), dataDir, clublog::DownloadOptions{base, caFile});
}

void Service::StartClublog(std::shared_ptr<clublog::Manager> m) { clublog_.store(std::move(m)); }

void Service::RefreshClublog(std::stop_token stop) {
  auto m = Clublog();
  if (!m) return;
  (void)m->EnsureLoaded();
  if (m->NeedsRefresh(kClublogMaxAge)) {
    if (auto got = m->Download(stop); !got && ctx_.log) ctx_.log("clublog: auto-refresh failed: " + got.error().text);
  }
  if (m->Loaded()) {
    auto info = m->Info();
    fmt::print(stdout, "Karvex: clublog cty.xml loaded — {} exceptions ({})\n", info.count, info.date);
    // Flushed at once, because stdout to a pipe or file is usually buffered and the line would
    // otherwise appear late.
    std::fflush(stdout);
  }
}

// ---- Derived fields. -----------------------------------------------------------

void Service::applyOwnStationLocation(qso::QSO& q, const profile::Profile& active) const {
  refdata::applyOwnStationLocation(q, active, [this](std::string_view c) { return resolveCall(c); });
}

bool Service::clublogEnabled() const {
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (!store) return false;
  auto v = store->Get(kClublogEnabledKey);
  // An unset value and any text other than "1" count as off, so "yes" does not turn the override
  // on.
  return v && *v == "1";
}

bool Service::applyClublogException(qso::QSO& q, bool force) const {
  auto m = Clublog();
  if (!m || q.callsign.empty()) return false;
  // Forcing skips the setting alone; a manager and a callsign are needed either way.
  if (!force && !clublogEnabled()) return false;
  return refdata::applyClublogException(q, m.get());
}

void Service::enrichContactedFromCty(qso::QSO& q) const {
  refdata::enrichContactedFromCty(q, [this](std::string_view c) { return resolveCall(c); });
}

bool Service::enrichContactedFromCtyForce(qso::QSO& q) const {
  return refdata::enrichContactedFromCtyForce(q, [this](std::string_view c) { return resolveCall(c); });
}

std::int64_t Service::entityOfCallsign(std::string_view callsign) const {
  return refdata::entityOfCallsign(callsign, [this](std::string_view c) { return resolveCall(c); });
}

// ---- Page operations. -----------------------------------------------------------

ClublogCtyInfo Service::GetClublogCtyInfo() const {
  ClublogCtyInfo out;
  out.Enabled = clublogEnabled();
  if (auto m = Clublog()) {
    out.Loaded = m->Loaded();
    auto info = m->Info();
    out.Date = info.date;
    out.Count = info.count;
  }
  return out;
}

Status Service::SetClublogCtyEnabled(bool on) {
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  if (auto set = store->Set(kClublogEnabledKey, on ? "1" : "0"); !set) return set;
  // The result of the load is dropped: the setting is already saved, and GetClublogCtyInfo tells
  // whether data are loaded.
  if (auto m = Clublog(); on && m && !m->Loaded()) (void)m->EnsureLoaded();
  return {};
}

Result<ClublogCtyInfo> Service::DownloadClublogCty() {
  auto m = Clublog();
  if (!m) return Fail("clublog not initialized");
  auto got = m->Download();
  if (!got) return std::unexpected(got.error());
  return GetClublogCtyInfo();
}

StationInfoComputed Service::ComputeStationInfo(const std::string& callsign, const std::string& locator) const {
  return refdata::ComputeStationInfo(callsign, locator, [this](std::string_view c) { return resolveCall(c); });
}

// The callbacks keep a plain pointer to this service, so the table must not be called once the
// service is gone.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetClublogCtyInfo", [this] { return GetClublogCtyInfo(); });
  table.Add("SetClublogCtyEnabled", [this](bool on) { return SetClublogCtyEnabled(on); });
  table.Add("DownloadClublogCty", [this] { return DownloadClublogCty(); });
  table.Add("ComputeStationInfo", [this](const std::string& callsign, const std::string& locator) {
    return ComputeStationInfo(callsign, locator);
  });
  registerLookupOperations(table);
}

}  // namespace karvex::refdata
