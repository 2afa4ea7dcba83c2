// Parks on the Air in the running program (pota::Service): its activator
// cache made at its start-up slot and refreshed by its periodic task.
#include <cstdlib>

#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

void App::wirePOTA() {
  pota = std::make_shared<pota::Service>(pota::Service::Deps{
      .settings = [this] { return settings; },
      .logbook = [this] { return openLogbook->qso.load(); },
      .activeCallsign = [this] { return activeCallsign(); },
      .enrichContacted = [this](qso::QSO& q) { refdata->enrichContactedFromCty(q); },
      .programSetting = [this](std::string_view key, std::string_view builtDefault) { return programSetting(key, builtDefault); },
      .origin = [] {
        const char* origin = std::getenv(reflists::kOriginEnv);
        return std::string(origin != nullptr ? origin : "");
      },
      // Tests set the CA bundle after the App is made.
      .caFile = [this] { return httpCaFile.string(); },
      .log = [](const std::string& line) { applog::Print(line); },
      .contactsAdded = [this](const std::shared_ptr<qso::Repo>& into,
                              std::span<const qso::QSO> added) { logbook->contactsAdded(into, added); },
      .contactsImported = [this](const std::shared_ptr<qso::Repo>& into) { logbook->contactsImported(into); },
  });
  subsystems.Fill(lifecycle::Slot::POTA, [this] {
    auto cache = pota->MakeCache();
    pota->StartCache(cache);
    background.Start(lifecycle::Task::POTARefresh, [cache](std::stop_token stop) { cache->Run(stop); });
  });
}

}  // namespace karvex::app
