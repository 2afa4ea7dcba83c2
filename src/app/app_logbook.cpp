// The logbook core in the running program (logbook::Service): logging, the
// page operations on contacts, statistics, bulk edits and the worked set,
// over the logbook in use and the subsystems plugged into its seams; and the
// logbook in use itself (logbook::OpenLogbook) over the storage core and the
// older MySQL section of "config.json".
#include "app/app.h"
#include "app/paths.h"
#include "core/storage/bootstrap.h"

namespace karvex::app {

void App::wireLogbook() {
  logbook = std::make_shared<logbook::Service>(logbook::Service::Deps{
      .logbookInUse = [this] { return openLogbook->logbookInUse(); },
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
            if (openLogbook->logbookOnMySQL()) liveSpots->dropSpotStatusSets();
          },
      .recomputeAwardRefsOf = [this](const std::shared_ptr<qso::Repo>& into) { awards->recomputeAwardRefsAsync(into); },
  });
}

void App::wireOpenLogbook() {
  openLogbook = std::make_shared<logbook::OpenLogbook>(logbook::OpenLogbook::Deps{
      // Start-up finds the data folder and opens the stores before the
      // logbook of the start is connected.
      .dataDir = [this] { return dataDir; },
      .resolve = [](const std::string& base, std::string_view stored) { return resolvePath(base, stored); },
      .settingsDB = [this] { return db; },
      .settings = [this] { return settings; },
      .profiles = [this] { return profiles; },
      .olderConnection = [this]() -> std::optional<profile::ProfileDB> {
        storage::dbPointer boot = storage::BootstrapFile(dataDir, {resolvePath, portablePath}).read();
        if (!boot.mysql || !boot.mysql->enabled) return std::nullopt;
        const storage::MySQLSettings& older = *boot.mysql;
        return profile::ProfileDB{"mysql", older.host, older.port, older.user, older.password, older.database, ""};
      },
      .forgetOlderConnection =
          [this] {
            storage::BootstrapFile file(dataDir, {resolvePath, portablePath});
            storage::dbPointer again = file.read();
            (void)file.write(again.db_path, std::nullopt, again.delete_pending);
          },
      .spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); },
      .switched = [this] { logbook->invalidateAwardStats(); },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
  });
}

}  // namespace karvex::app
