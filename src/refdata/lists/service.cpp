/*
 * Connects the downloaded lists to settings, start-up and the page. A Make function builds a
 * manager with its address and clock, a Start function publishes it, and from then on refresh
 * tasks and page operations take their own shared pointer to it. A manager or settings store that
 * is absent is an ordinary state, answered with an empty value, an error or no action. Start-up
 * refreshes report through the log, while downloads asked for by the page hand their result back
 * to the caller.
 */
#include "refdata/lists/service.h"

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::reflists {

void to_json(nlohmann::ordered_json& j, const ClublogMostWantedInfo& i) {
  j = nlohmann::ordered_json{
      {"enabled", i.Enabled}, {"loaded", i.Loaded}, {"callsign", i.Callsign}, {"date", i.Date}, {"count", i.Count}};
}

void to_json(nlohmann::ordered_json& j, const LoTWUsersStatus& s) {
  j = nlohmann::ordered_json{{"count", s.Count}};
  if (!s.Updated.empty()) j["updated"] = s.Updated;
}

void to_json(nlohmann::ordered_json& j, const ScpStatus& s) {
  j = nlohmann::ordered_json{{"enabled", s.Enabled}, {"count", s.Count}};
  if (!s.Updated.empty()) j["updated"] = s.Updated;
}

std::string formatListTime(std::chrono::sys_time<std::chrono::microseconds> t) {
  // The clock's zero point stands for "no time"; the empty text then makes to_json leave out
  // "updated".
  if (t == decltype(t){}) return "";
  // Rounding down drops the microseconds and keeps the time of day non-negative, even for a moment
  // before 1970.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

Service::Service(Context ctx) : ctx_(std::move(ctx)) {}

Service::Time Service::now() const {
  // An empty std::function throws when called, so the optional callbacks are tested before use.
  if (ctx_.now) return ctx_.now();
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// Reads as off without a store, without a value, or with a value other than exactly "1".
bool Service::settingOn(std::string_view key) const {
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (!store) return false;
  auto v = store->Get(key);
  return v && *v == "1";
}

// Three sources in order: a global setting that is not blank, the replacement origin joined to the
// built-in path, then the built-in address unchanged.
std::string Service::address(std::string_view key, std::string_view builtIn) const {
  if (auto store = ctx_.settings ? ctx_.settings() : nullptr) {
    if (auto v = store->GetGlobal(key); v && !TrimSpace(*v).empty()) return Trimmed(*v);
  }
  if (!ctx_.origin.empty()) {
    // The built-in address's path on the other server.
    auto host = builtIn.find("://");
    // The search starts behind "://", or its slashes would be taken for the path. With "https" the
    // mark is at index 5, so the search begins at 8.
    auto path = builtIn.find('/', host == std::string_view::npos ? 0 : host + 3);
    // The path brings its own leading slash, so those at the end of the origin are removed to
    // avoid a double one.
    std::string origin = ctx_.origin;
    while (origin.ends_with('/')) origin.pop_back();
    return origin + std::string(path == std::string_view::npos ? "" : builtIn.substr(path));
  }
  return std::string(builtIn);
}

void Service::log(const std::string& line) const {
  if (ctx_.log) ctx_.log(line);
}

void Service::emit(std::string_view name) const {
  if (ctx_.emit) ctx_.emit(name);
}

// Without a spawn callback the work finishes before this returns, so the operation that started it
// waits for the whole download.
void Service::spawn(std::function<void()> work) const {
  if (ctx_.spawn) ctx_.spawn(std::move(work));
  else work();
}

// ---- Managers. -------------------------------------------------------------------

std::shared_ptr<clublog::MostWanted> Service::MakeMostWanted(const std::string& dataDir, const std::string& caFile) {
  clublog::MostWantedOptions o;
  // The address is settled here, once; a setting changed later does not alter the options this
  // manager was given.
  o.url = address(kMostWantedURLKey, clublog::kMostWantedDefaultURL);
  o.caFile = caFile;
  o.now = ctx_.now;
  o.log = ctx_.log;
  return std::make_shared<clublog::MostWanted>(dataDir, std::move(o));
}

std::shared_ptr<lotwusers::Manager> Service::MakeLoTWUsers(const std::string& dataDir, const std::string& caFile) {
  lotwusers::Options o;
  o.url = address(kLoTWURLKey, lotwusers::kDefaultURL);
  o.caFile = caFile;
  o.now = ctx_.now;
  o.log = ctx_.log;
  return std::make_shared<lotwusers::Manager>(dataDir, std::move(o));
}

std::shared_ptr<scp::Manager> Service::MakeScp(const std::string& dataDir, const std::string& caFile) {
  scp::Options o;
  o.url = address(kScpURLKey, scp::kDefaultURL);
  o.caFile = caFile;
  o.now = ctx_.now;
  o.log = ctx_.log;
  return std::make_shared<scp::Manager>(dataDir, std::move(o));
}

std::shared_ptr<solar::Manager> Service::MakeSolar(const std::string& caFile) {
  solar::FetchOptions o;
  o.url = address(kSolarURLKey, solar::kDefaultURL);
  o.caFile = caFile;
  o.now = ctx_.now;
  // The callback holds a bare pointer to this service, which must therefore outlive any refresh by
  // the manager.
  return std::make_shared<solar::Manager>(std::move(o), [this] { emit(kSolarUpdateEvent); });
}

void Service::StartSolar(std::shared_ptr<solar::Manager> m) {
  // Published before it starts, so that a page reacting to the first update already finds it
  // through solar(), and StopSolar can reach it.
  solar_.store(m);
  if (m) m->Start();
}

void Service::StopSolar() {
  if (auto m = solar()) m->Stop();
}

// ---- Start-up tasks. -----------------------------------------------------------

void Service::RefreshMostWanted(std::stop_token stop) {
  auto m = clublogMW();
  // While the feature is off, the cache file is not read either.
  if (!m || !settingOn(kMostWantedKey)) return;
  (void)m->LoadFromDisk();
  std::string call = ctx_.activeCallsign ? ctx_.activeCallsign() : "";
  // The cache was loaded just above, so this judges the stored table by callsign and age. A failed
  // load is ignored there, because a download can still fill the table.
  if (m->NeedsRefresh(call, kMostWantedMaxAge)) {
    if (auto got = m->Download(stop, call); !got) log("clublog most-wanted: auto-refresh failed: " + got.error().text);
  }
  // Asks whether a table is loaded, not whether the download worked: after a failed refresh the
  // older table is still reported, following the failure line.
  if (m->Loaded()) {
    auto info = m->Info();
    log(fmt::format("clublog most-wanted: loaded {} entities for {} ({})", info.count, info.callsign, info.date));
  }
}

void Service::RefreshLoTW(std::stop_token stop) {
  auto m = lotwUsers();
  if (!m) return;
  // An empty list is fetched again however new its file is. A list exactly 24 hours old still
  // counts as fresh.
  if (m->Count() > 0 && now() - m->Updated() <= kLoTWMaxAge) return;
  auto got = m->Download(stop);
  // A failure leaves before the event, so the page is not told of an update that did not happen.
  if (!got) {
    log("lotwusers: auto-download failed: " + got.error().text);
    return;
  }
  log(fmt::format("lotwusers: auto-downloaded {} LoTW users", *got));
  emit(kLoTWUpdatedEvent);
}

bool Service::scpStale(const scp::Manager& m) const {
  // Shared by the start-up task and the switch. The comparison is strict: at exactly 168 hours the
  // list is not yet stale.
  return m.Count() == 0 || now() - m.Updated() > kScpMaxAge;
}

void Service::RefreshScp(std::stop_token stop) {
  auto m = scp();
  // The null test must stay first, since scpStale dereferences the manager.
  if (!m || !settingOn(kScpEnabledKey) || !scpStale(*m)) return;
  auto got = m->Download(stop);
  if (!got) {
    log("scp: auto-download failed: " + got.error().text);
    return;
  }
  log(fmt::format("scp: auto-downloaded {} callsigns", *got));
  emit(kScpUpdatedEvent);
}

// ---- Seams. -------------------------------------------------------------------------

void Service::applySolar(qso::QSO& q) const {
  if (auto m = solar()) solar::Stamp(q, m->Get());
}

std::optional<std::int64_t> Service::mostWantedRank(std::int64_t dxcc) const {
  auto m = clublogMW();
  if (!m) return std::nullopt;
  return m->Rank(dxcc);
}

// ---- Page operations. -----------------------------------------------------------

ClublogMostWantedInfo Service::GetClublogMostWantedInfo() const {
  ClublogMostWantedInfo out;
  // The switch and the table are reported independently, so a list loaded earlier still shows its
  // callsign and count while the feature is off.
  out.Enabled = settingOn(kMostWantedKey);
  if (auto m = clublogMW()) {
    out.Loaded = m->Loaded();
    auto info = m->Info();
    out.Callsign = info.callsign;
    out.Date = info.date;
    out.Count = info.count;
  }
  return out;
}

Status Service::SetClublogMostWantedEnabled(bool on) {
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  // The setting is written first; if that fails, the error goes back and the cache stays
  // untouched.
  if (auto set = store->Set(kMostWantedKey, on ? "1" : "0"); !set) return set;
  // Turning on reads just the cache and ignores a failure, so a missing file does not make the
  // switch fail. Turning off leaves a loaded table in place.
  if (auto m = clublogMW(); on && m && !m->Loaded()) (void)m->LoadFromDisk();
  return {};
}

Result<ClublogMostWantedInfo> Service::DownloadClublogMostWanted() {
  auto m = clublogMW();
  if (!m) return Fail("clublog not initialized");
  // The empty stop token can never be triggered, so the page cannot cancel this download through
  // it.
  if (auto got = m->Download({}, ctx_.activeCallsign ? ctx_.activeCallsign() : ""); !got) {
    return std::unexpected(got.error());
  }
  return GetClublogMostWantedInfo();
}

lotwusers::Info Service::LoTWUserInfo(const std::string& callsign) const {
  auto m = lotwUsers();
  return m ? m->Lookup(callsign) : lotwusers::Info{};
}

LoTWUsersStatus Service::GetLoTWUsersStatus() const {
  auto m = lotwUsers();
  if (!m) return {};
  // Without a recorded time, formatListTime gives an empty text and the JSON has no "updated".
  return {m->Count(), formatListTime(m->Updated())};
}

Result<std::int64_t> Service::DownloadLoTWUsers() {
  auto m = lotwUsers();
  if (!m) return Fail("not initialized");
  // Runs on the caller's thread and returns the count or error directly; unlike RefreshLoTW,
  // nothing is logged or emitted here.
  return m->Download();
}

ScpStatus Service::GetScpStatus() const {
  ScpStatus out;
  out.Enabled = settingOn(kScpEnabledKey);
  if (auto m = scp()) {
    out.Count = m->Count();
    out.Updated = formatListTime(m->Updated());
  }
  return out;
}

Status Service::SetScpEnabled(bool on) {
  auto store = ctx_.settings ? ctx_.settings() : nullptr;
  if (!store) return Fail("db not initialized");
  if (auto set = store->Set(kScpEnabledKey, on ? "1" : "0"); !set) return set;
  auto m = scp();
  // The switch is already stored at this point, so having no manager or a fresh list still counts
  // as success.
  if (!on || !m || !scpStale(*m)) return {};
  // Holding the shared pointer keeps this manager alive even if another is installed meanwhile.
  // The service itself is held by bare pointer and must outlive the work.
  spawn([this, m] {
    auto got = m->Download();
    if (!got) {
      log("scp: download failed: " + got.error().text);
      return;
    }
    log(fmt::format("scp: downloaded {} callsigns", *got));
    emit(kScpUpdatedEvent);
  });
  return {};
}

Result<std::int64_t> Service::DownloadScp() {
  auto m = scp();
  if (!m) return Fail("not initialized");
  return m->Download();
}

scp::Result Service::ScpLookup(const std::string& text) const {
  auto m = scp();
  // A loaded list gives no matches while the feature is off or there is no store to ask.
  if (!m || !ctx_.settings || !ctx_.settings() || !settingOn(kScpEnabledKey)) return {};
  return m->Lookup(text, kScpLookupLimit);
}

solar::Data Service::GetSolarData() const {
  auto m = solar();
  return m ? m->Get() : solar::Data{};
}

void Service::RefreshSolar() {
  auto m = solar();
  if (!m) return;
  // No event is sent from here; the callback given in MakeSolar does that.
  spawn([m] { m->Refresh(); });
}

// The page calls operations by these names, so they must match its side. The handlers hold a bare
// pointer to this service, and the table must not call them after it is gone.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetClublogMostWantedInfo", [this] { return GetClublogMostWantedInfo(); });
  table.Add("SetClublogMostWantedEnabled", [this](bool on) { return SetClublogMostWantedEnabled(on); });
  table.Add("DownloadClublogMostWanted", [this] { return DownloadClublogMostWanted(); });
  table.Add("LoTWUserInfo", [this](const std::string& callsign) { return LoTWUserInfo(callsign); });
  table.Add("GetLoTWUsersStatus", [this] { return GetLoTWUsersStatus(); });
  table.Add("DownloadLoTWUsers", [this] { return DownloadLoTWUsers(); });
  table.Add("GetScpStatus", [this] { return GetScpStatus(); });
  table.Add("SetScpEnabled", [this](bool on) { return SetScpEnabled(on); });
  table.Add("DownloadScp", [this] { return DownloadScp(); });
  table.Add("ScpLookup", [this](const std::string& text) { return ScpLookup(text); });
  table.Add("GetSolarData", [this] { return GetSolarData(); });
  table.Add("RefreshSolar", [this] { RefreshSolar(); });
}

}  // namespace karvex::reflists
