// The saved passwords' protection in the program: the settings store it
// guards, the profile switches it holds off, the cluster servers' passwords
// kept in a table of their own, and what each part does once a change (an
// unlock among others) has opened or closed the sealed values.
#include "app/app.h"
#include "station/service/antenna.h"

namespace karvex::app {

void App::wireSecrets() {
  secretSvc = std::make_shared<secret::Service>(secret::Service::Deps{
      .settings = [this] { return settings; },
      .settingsDB = [this] { return db; },
      .profileScope = [this] { return profileScope(); },
      .holdSwitch = [this] { return profileSvc->holdSwitch(); },
      .outsideSecrets = {[this]() -> secret::Service::Rewrite {
        auto servers = liveSpots->listClusterServers();
        if (!servers) return {};
        return [this, servers = std::move(*servers)] { liveSpots->resealClusterPasswords(servers); };
      }},
      // The parts that keep sensitive settings once read (the callsign
      // lookup's provider chain, then the upload manager's configuration)
      // read them again; those that wait for a password sealed under the
      // passphrase start again, now with it opened: the network radio's
      // login, the cluster sessions, the antenna switch and the tuner. The
      // relay boards and the mail read theirs at each use.
      .afterChange =
          {
              [this] { refdata->reloadLookupProviders(); },
              [this] { extsvc->Reload(); },
              [this] { hooks.uploads->resumeAfterUnlock(); },
              [this] {
                if (catService) catService->RestartIfWaiting();
              },
              [this] {
                if (liveSpots) liveSpots->RestartWaitingClusters();
              },
              [this] {
                if (station) station->antennaTuner().RestartWaiting();
              },
          },
  });
}

}  // namespace karvex::app
