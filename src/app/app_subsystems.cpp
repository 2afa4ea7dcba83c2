// Where the subsystems around the storage core join start-up and the close.
// Each fills its slots of blocks A to D and its stop slots here, with the
// start and stop functions of its own topic file; start-up runs the blocks at
// their fixed points and a slot left empty does nothing.
#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

void App::wireSubsystems() {
  // Nothing in the blocks stops start-up: a part that cannot start is
  // logged and stays absent, and its page operations answer with errors.
  subsystems.SetReport([](const std::string& line) { applog::Printf("startup: {}", line); });
  background.SetReport([](const std::string& line) { applog::Print(line); });

  // The logbook in use and the station profiles, which the rest reads from
  // the start, then the logbook core: every other part logs or reads
  // contacts through it.
  wireOpenLogbook();
  wireProfiles();
  wireLogbook();
  wireDatabase();
  wireWindow();
  wireSecrets();
  wireOutbox();
  wireBackup();

  // Block B: the rig-control manager and the stored CAT settings.
  wireCAT();

  // Block C, step 6: the country file, loaded in the background (downloaded
  // only when missing).
  subsystems.Fill(lifecycle::Slot::CountryFile, [this] { startCountryFile(); });
  wireULS();
  wireAwards();
  wireQSLDesigner();
  // Block A: the stores over the settings database that other parts read,
  // the award references and the QSL card templates; after the county
  // database, before the award definitions are migrated and the lists seeded.
  subsystems.Fill(lifecycle::Slot::ReferenceRepos, [this] {
    awards->OpenReferences(db);
    qslDesigner->OpenTemplates(db);
  });
  wireReferenceData();
  wireReferenceLists();
  wirePOTA();
  wireContest();

  // Block D, step 7: the operator's callsign and position for the callsign
  // data (the cluster connections follow them when they join).
  wireUDP();
  wireADIFFiles();

  wireNets();
  wireEmail();
  wireAlerts();
  wireExtsvc();
  wireAudio();
  wireKeyer();
  wireCW();

  // The cluster queue, worker and manager; then the operator grid and the
  // automatic connection of the saved servers.
  wireCluster();

  // After every subsystem: the companion programs, then the day's heartbeat,
  // each once in a task of its own.
  wireProgram();
  subsystems.Fill(lifecycle::Slot::LaunchedPrograms, [this] {
    background.Start(lifecycle::Task::LaunchedPrograms, [this](std::stop_token) {
      for (const auto& r : autostart->LaunchAutostartPrograms()) {
        applog::Printf("autostart: {} — {} ({})", r.name, r.status, r.message);
      }
    });
  });
  // Team chat and live status of a shared logbook, after everything else.
  wireTeam();
  subsystems.Fill(lifecycle::Slot::Heartbeat, [this] {
    background.Start(lifecycle::Task::Heartbeat, [this](std::stop_token stop) { telemetry->SendHeartbeat(stop); });
  });
}

}  // namespace karvex::app
