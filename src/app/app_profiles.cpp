// The station profiles' service in the program: the stores it reads, the
// parts a profile switch moves, and its start-up step.
#include "app/app.h"

namespace karvex::app {

void App::wireProfiles() {
  profileSvc = std::make_shared<profilesvc::Service>(profilesvc::Service::Deps{
      // Start-up makes the stores before the page exists.
      .db = [this] { return db; },
      .settings = [this] { return settings; },
      .profiles = [this] { return profiles; },
      .operating = [this] { return operating; },
      .windowOpen = [this] { return ctx.load() != nullptr; },
      .switchSettings = [this](std::int64_t id) { secretSvc->SwitchProfile(id); },
      .switchLogbook = [this](const profile::Profile& p) { return openLogbook->switchLogbook(p); },
      // The parts that read profile settings once and keep them (callsign
      // lookup providers, online services, QSO recorder) reload here as they
      // join the program. The rig connection follows the new profile's CAT
      // settings.
      .reloadAfterSwitch =
          [this] {
            restartAsync("cat", [this] { catService->reloadCAT(); });
            refdata->reloadLookupProviders();
            extsvc->Reload();
            audioSvc->startQSORecorderIfEnabled();
          },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
  });
}

void App::openProfiles() {
  profiles = std::make_shared<profile::Repo>(db);
  settings->SetProfile(profileSvc->ChooseStartProfile(startupProfile));
  settingsScoped = true;
}

std::string App::profileScope() { return profileSvc->profileScope(); }

void App::applyQSLDefaults(qso::QSO& q) { profileSvc->applyQSLDefaults(q); }

}  // namespace karvex::app
