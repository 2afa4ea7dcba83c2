// Backups of the active profile in the program (backup::Service): the
// settings store and database, the logbook in use and the window shell's
// dialogs it reaches.
#include "app/app.h"

namespace karvex::app {

void App::wireBackup() {
  backupSvc = std::make_shared<backup::Service>(backup::Service::Deps{
      .settings = [this] { return settings; },
      .settingsDB = [this] { return db; },
      .dbPath = [this] { return dbPath; },
      .logbook = [this] { return openLogbook->logDb.load(); },
      .store = [this] { return openLogbook->qso.load(); },
      .setSetting = [this](const std::string& key, const std::string& value) { setSetting(key, value); },
      .windowOpen = [this] { return ctx.load() != nullptr; },
      .dialogs = [this] { return dialogs; },
  });
}

}  // namespace karvex::app
