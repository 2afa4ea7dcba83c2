// Callsign and reference data in the application: the country file's
// manager, its load at start and its place in the logging of contacts.
#include <map>
#include <vector>

#include "app/app.h"
#include "core/applog/applog.h"
#include "base/text.h"

namespace karvex::app {

void App::startCountryFile() {
  dxcc::ManagerOptions options;
  if (countryFileOptions) {
    options = *countryFileOptions;
  } else if (settings) {
    // An address that is not https is refused by the manager at each
    // download, with an error that names the reason.
    auto publisher = settings->GetGlobal("dxcc.publisher_url");
    std::string_view url = publisher ? TrimSpace(*publisher) : std::string_view();
    while (url.ends_with('/')) url.remove_suffix(1);
    if (!url.empty()) options.publisher = std::string(url);
  }
  countryFile->Start(dataDir, std::move(options));
  // The derived fields of new contacts resolve through the manager in use.
  refdata->SetCountryFile([svc = countryFile](std::string_view call) -> std::optional<dxcc::Match> {
    auto manager = svc->manager();
    return manager ? manager->Lookup(call) : std::nullopt;
  });
  background.Start(lifecycle::Task::CountryFileLoad, [this, svc = countryFile](std::stop_token stop) {
    svc->LoadAtStart(stop);
    if (!stop.stop_requested()) fillEntitiesAfterFirstLoad();
  });
}

void App::awaitCountryFile() {
  if (!countryFile->FirstLoadPending()) return;
  applog::Printf("log: waiting for the country file's first load before storing the contact");
  if (countryFile->WaitForFirstLoad(countryFileWait)) return;
  applog::Printf("log: the country file is still loading; the contact's entity is filled in once it is there");
}

void App::noteEntityLater(const std::shared_ptr<qso::Repo>& repo, std::int64_t id, const qso::QSO& stored) {
  if (!repo || id <= 0 || !stored.country.empty() || stored.dxcc || TrimSpace(stored.callsign).empty()) return;
  if (countryFile->manager() == nullptr) return;
  {
    // Until the fill after the first load has taken the list, it takes
    // this contact too.
    std::lock_guard lock(entityLaterMu_);
    if (!entitiesFilled_) {
      entityLater_.push_back({repo, id});
      return;
    }
  }
  // Resolved just before the load ended and stored just after the fill:
  // the file is there now.
  qso::QSO resolved = stored;
  hooks.refData->applyEntityOfCallsign(resolved);
  if (resolved.country.empty() && !resolved.dxcc) return;
  resolved.id = id;
  fillEntities(repo, std::vector<qso::QSO>{std::move(resolved)});
}

void App::fillEntitiesAfterFirstLoad() {
  std::vector<EntityLater> later;
  {
    std::lock_guard lock(entityLaterMu_);
    later.swap(entityLater_);
    entitiesFilled_ = true;
  }
  // Grouped by logbook: a switch may have come between two of them.
  std::map<std::shared_ptr<qso::Repo>, std::vector<qso::QSO>> filled;
  for (const EntityLater& e : later) {
    auto q = e.repo->GetByID(e.id);
    // Deleted since, or given an entity by an edit: nothing to fill.
    if (!q || !q->country.empty() || q->dxcc) continue;
    hooks.refData->applyEntityOfCallsign(*q);
    if (!q->country.empty() || q->dxcc) filled[e.repo].push_back(std::move(*q));
  }
  for (const auto& [repo, contacts] : filled) fillEntities(repo, contacts);
}

void App::fillEntities(const std::shared_ptr<qso::Repo>& repo, const std::vector<qso::QSO>& contacts) {
  auto written = repo->SetEntityBatch(contacts);
  if (!written) {
    applog::Printf("log: entities of {} contact(s) logged before the country file was loaded not stored: {}",
                   contacts.size(), written.error().text);
    return;
  }
  applog::Printf("log: {} contact(s) logged before the country file was loaded now have their entity", *written);
  if (repo != qso.load()) return;
  std::vector<std::int64_t> ids;
  for (const auto& q : contacts) ids.push_back(q.id);
  hooks.awards->dropAwardSnapshot();
  hooks.awards->materializeAwardRefsForIDs(ids);
}

}  // namespace karvex::app
