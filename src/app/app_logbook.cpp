// The logbook core in the running program (logbook::Service): logging, the
// page operations on contacts, statistics, bulk edits and the worked set,
// over the logbook in use and the subsystems plugged into its seams.
#include "app/app.h"
#include "app/logbook.h"

namespace karvex::app {

void App::wireLogbook() {
  logbook = std::make_shared<logbook::Service>(logbook::Service::Deps{
      .logbookInUse = [this] { return logbookInUse(); },
      .settings = [this] { return settings; },
      .profiles = [this] { return profiles; },
      .operating = [this] { return operating; },
      .hooks = &hooks,
      .applyQSLDefaults = [this](qso::QSO& q) { applyQSLDefaults(q); },
      .awaitCountryFile = [this] { countryFile->AwaitFirstLoad(); },
      .noteEntityLater = [this](const std::shared_ptr<qso::Repo>& repo, std::int64_t id,
                                const qso::QSO& stored) { countryFile->NoteEntityLater(repo, id, stored); },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); },
      // Tests drive the clock after the App is made.
      .steadyNow = [this] { return steadyNow(); },
      // The spot sets of a SQLite logbook follow every change by themselves
      // (counted in place, or read again); a shared logbook's change mark can
      // miss an edit stamped as the one before it.
      .dropSharedSpotSets =
          [this] {
            if (logbookOnMySQL()) liveSpots->dropSpotStatusSets();
          },
      .recomputeAwardRefsOf = [this](const std::shared_ptr<qso::Repo>& into) { awards->recomputeAwardRefsAsync(into); },
  });
}

void openStartLogbook(App& app) {
  // The start profile's logbook (its MySQL server, its own file or the
  // default logbook), falling back to the settings database
  // (app_logbook_db.cpp).
  app.connectStartLogbook();
  if (!app.qso.load()) return;

  // The first build of the worked set, which the alert rules need.
  app.tasks.Submit([&app] { app.logbook->rebuildWorkedIndex(); });
}

}  // namespace karvex::app
