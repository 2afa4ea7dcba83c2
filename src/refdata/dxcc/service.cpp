/*
 * Carries the country file from start-up to use: Start publishes the manager, LoadAtStart loads
 * the file through it and wakes whoever waits for that load, and the page operations read whatever
 * the manager holds. Contacts stored without an entity meanwhile are queued by NoteEntityLater;
 * FillEntitiesAfterFirstLoad, which must run after LoadAtStart, resolves and stores them in
 * batches. One mutex guards the end-of-load flag and another the queue with its own flag, while a
 * single stop source cancels both the first load and later refreshes.
 */
#include "refdata/dxcc/service.h"

#include <cstdio>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "core/applog/applog.h"
#include "refdata/dxcc/entities.h"

namespace karvex::dxcc {

std::string RFC3339Local(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // The reentrant form writes into the caller's buffer; localtime would share a static one between
  // threads.
  localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(stamp) + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first, or hours and minutes would both come out negative. An offset of
  // -12600 s becomes '-' with 12600 / 3600 = 3 and 12600 % 3600 / 60 = 30, so "-03:30".
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", stamp, sign, off / 3600, off % 3600 / 60);
}

void to_json(nlohmann::ordered_json& j, const CtyDatInfo& i) {
  j = nlohmann::ordered_json{{"path", i.path}, {"entities", i.entities}};
  if (!i.loaded_at.empty()) j["loaded_at"] = i.loaded_at;
  if (!i.file_mod_time.empty()) j["file_mod_time"] = i.file_mod_time;
  if (!i.copied_from.empty()) j["copied_from"] = i.copied_from;
}

Service::Service(Console console) : console_(std::move(console)) {
  if (!console_) {
    console_ = [](const std::string& line) {
      fmt::print(stdout, "{}\n", line);
      // Output to a pipe or file is usually block-buffered, so without the flush the line could
      // stay unseen for long.
      std::fflush(stdout);
    };
  }
}

Service::~Service() { Stop(); }

void Service::Start(const std::string& dataDir, ManagerOptions options) {
  std::shared_ptr<Manager> none;
  // The exchange succeeds only while manager_ is still null, so of several calls, even concurrent
  // ones, exactly one installs its manager and the others drop theirs.
  manager_.compare_exchange_strong(none, std::make_shared<Manager>(dataDir, std::move(options)));
}

void Service::Stop() {
  // A stop source cannot be reset, so after this a refresh too receives a token that is already
  // stopped.
  stop_.request_stop();
  endFirstLoad();
}

void Service::endFirstLoad() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard lock(loadMu_);
    firstLoadEnded_ = true;
  }
  loadEnded_.notify_all();
}

bool Service::FirstLoadPending() const {
  if (!manager()) return false;
  std::lock_guard lock(loadMu_);
  return !firstLoadEnded_;
}

bool Service::WaitForFirstLoad(std::chrono::milliseconds within) const {
  if (!manager()) return true;
  std::unique_lock lock(loadMu_);
  // The predicate covers spurious wake-ups and a load that ended before the wait began; on timeout
  // the flag's current value is returned.
  return loadEnded_.wait_for(lock, within, [this] { return firstLoadEnded_; });
}

void Service::LoadAtStart(std::stop_token stop) {
  auto m = manager();
  if (!m) return;
  // A stop of either the start-up task or the whole service ends the download.
  std::stop_source both;
  // A stop_callback runs at once if its token is already stopped, so an earlier stop gets through
  // as well. Both callbacks are declared after `both` and so are destroyed before it.
  std::stop_callback a(stop, [&] { both.request_stop(); });
  std::stop_callback b(stop_.get_token(), [&] { both.request_stop(); });
  auto st = loader_ ? loader_(*m, both.get_token()) : m->EnsureLoaded(both.get_token());
  // Waiters are released on failure too, and before the console output, so neither holds them up.
  endFirstLoad();
  if (!console_) return;
  if (!st) {
    console_("Karvex: cty.dat unavailable — " + st.error().text);
    return;
  }
  const auto info = m->Info();
  if (!info.CopiedFrom.empty()) {
    console_(fmt::format("Karvex: cty.dat loaded — {} entities, copied from {} (the download failed)", info.Entities,
                         info.CopiedFrom));
    return;
  }
  console_(fmt::format("Karvex: cty.dat loaded — {} entities", info.Entities));
}

std::vector<std::string> Service::ListCountries() const {
  auto m = manager();
  return m ? m->EntityNames() : std::vector<std::string>{};
}

int Service::DXCCForCountry(const std::string& name) const { return EntityDXCC(name); }

std::string Service::DXCCName(int dxcc) const { return dxcc::DXCCName(dxcc); }

CtyDatInfo Service::GetCtyDatInfo() const {
  CtyDatInfo info;
  auto m = manager();
  if (!m) return info;
  auto src = m->Info();
  info.path = src.Path;
  info.entities = src.Entities;
  if (src.LoadedAt) info.loaded_at = RFC3339Local(*src.LoadedAt);
  if (src.FileModTime) info.file_mod_time = RFC3339Local(*src.FileModTime);
  info.copied_from = src.CopiedFrom;
  return info;
}

Result<CtyDatInfo> Service::RefreshCtyDat() {
  auto m = manager();
  if (!m) return Fail("dxcc manager not initialized");
  // Runs on the caller's thread and ends early only through the service's own stop token; on
  // failure the manager's error is passed on.
  if (auto st = m->Refresh(stop_.get_token()); !st) return std::unexpected(st.error());
  return GetCtyDatInfo();
}

void Service::RegisterOperations(bridge::OperationTable& table) {
  // The handlers capture `this`, so the service must outlive every call made through the table.
  table.Add("ListCountries", [this] { return ListCountries(); });
  table.Add("DXCCForCountry", [this](std::string name) { return DXCCForCountry(name); });
  table.Add("DXCCName", [this](int dxcc) { return DXCCName(dxcc); });
  table.Add("RefreshCtyDat", [this] { return RefreshCtyDat(); });
  table.Add("GetCtyDatInfo", [this] { return GetCtyDatInfo(); });
}

// ---- Contacts logged while the first load is under way. ------------------------------

void Service::AwaitFirstLoad() const {
  if (!FirstLoadPending()) return;
  applog::Printf("log: waiting for the country file's first load before storing the contact");
  if (WaitForFirstLoad(fill_.wait)) return;
  applog::Printf("log: the country file is still loading; the contact's entity is filled in once it is there");
}

void Service::NoteEntityLater(const std::shared_ptr<qso::Repo>& repo, std::int64_t id, const qso::QSO& stored) {
  // Either a country or a dxcc counts as having an entity, and a blank callsign leaves nothing to
  // resolve from.
  if (!repo || id <= 0 || !stored.country.empty() || stored.dxcc || TrimSpace(stored.callsign).empty()) return;
  if (manager() == nullptr || !fill_.applyEntity) return;
  {
    // Until the fill after the first load has taken the list, it takes
    // this contact too.
    std::lock_guard lock(entityLaterMu_);
    // Flag and queue are handled under the same lock as the swap in FillEntitiesAfterFirstLoad, so
    // a contact is either in the list that fill takes or resolved below, never lost in between.
    if (!entitiesFilled_) {
      entityLater_.push_back({repo, id});
      return;
    }
  }
  // Resolved just before the load ended and stored just after the fill:
  // the file is there now.
  qso::QSO resolved = stored;
  fill_.applyEntity(resolved);
  if (resolved.country.empty() && !resolved.dxcc) return;
  // fillEntities reports contacts by their id, so the copy must carry the one given by the caller.
  resolved.id = id;
  fillEntities(repo, std::vector<qso::QSO>{std::move(resolved)});
}

void Service::FillEntitiesAfterFirstLoad() {
  std::vector<EntityLater> later;
  {
    std::lock_guard lock(entityLaterMu_);
    // Taking the whole list by swap lets the repository work below run without the lock, so
    // NoteEntityLater is not blocked by it.
    later.swap(entityLater_);
    entitiesFilled_ = true;
  }
  if (!fill_.applyEntity) return;
  // Grouped by logbook: a switch may have come between two of them.
  std::map<std::shared_ptr<qso::Repo>, std::vector<qso::QSO>> filled;
  for (const EntityLater& e : later) {
    // Read afresh rather than kept from the time of logging, so edits made during the load are
    // respected.
    auto q = e.repo->GetByID(e.id);
    // Deleted since, or given an entity by an edit: nothing to fill.
    if (!q || !q->country.empty() || q->dxcc) continue;
    fill_.applyEntity(*q);
    // Contacts whose callsign still resolves to nothing are left out of the batch.
    if (!q->country.empty() || q->dxcc) filled[e.repo].push_back(std::move(*q));
  }
  for (const auto& [repo, contacts] : filled) fillEntities(repo, contacts);
}

void Service::fillEntities(const std::shared_ptr<qso::Repo>& repo, const std::vector<qso::QSO>& contacts) {
  auto written = repo->SetEntityBatch(contacts);
  if (!written) {
    applog::Printf("log: entities of {} contact(s) logged before the country file was loaded not stored: {}",
                   contacts.size(), written.error().text);
    return;
  }
  applog::Printf("log: {} contact(s) logged before the country file was loaded now have their entity", *written);
  // Reached only after a successful write, so the callback is not told of entities that failed to
  // be stored.
  if (!fill_.filled) return;
  std::vector<std::int64_t> ids;
  for (const auto& q : contacts) ids.push_back(q.id);
  fill_.filled(repo, ids);
}

}  // namespace karvex::dxcc
