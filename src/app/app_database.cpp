// The Database section's service in the program: the files of the storage
// core, the logbook in use and its switch, "config.json" and the window
// shell's dialogs it reaches.
#include "app/app.h"
#include "app/paths.h"
#include "core/storage/bootstrap.h"

namespace karvex::app {

namespace {

storage::BootstrapFile bootstrapIn(const std::string& dataDir) { return {dataDir, {resolvePath, portablePath}}; }

}  // namespace

void App::wireDatabase() {
  databaseSvc = std::make_shared<storage::Service>(storage::Service::Deps{
      // Start-up fixes the paths and opens the stores before the page exists.
      .dataDir = [this] { return dataDir; },
      .dbPath = [this] { return dbPath; },
      .logbookPath = [this] { return openLogbook->logbookPath; },
      .settingsDB = [this] { return db; },
      .profiles = [this] { return profiles; },
      .logbook = [this] { return openLogbook->logDb.load(); },
      .backendStatus =
          [this]() -> storage::DBBackendStatus {
            logbook::OpenLogbook::BackendState state = openLogbook->backendState();
            return {state.backend, !state.error.empty(), state.error};
          },
      .switchLogbook = [this](const profile::Profile& p) { return openLogbook->switchLogbook(p); },
      .mysqlLink = [this] { return openLogbook->mysqlLink(); },
      .setNextDatabase = [this](const std::string& path) { return bootstrapIn(dataDir).writeDBPointer(path); },
      .setNextDatabaseDeleting =
          [this](const std::string& path, const std::string& pending) {
            storage::BootstrapFile file = bootstrapIn(dataDir);
            return file.write(path, file.read().mysql, pending);
          },
      .resolve = [](const std::string& base, std::string_view stored) { return resolvePath(base, stored); },
      .portable = [](std::string_view path) { return portablePath(path); },
      .windowOpen = [this] { return ctx.load() != nullptr; },
      .dialogs = [this] { return dialogs; },
      .openFolder = [this](const std::string& folder) { return openInFileManager(folder); },
  });
}

Status App::openInFileManager(const std::string& folder) {
  return fileManager ? fileManager(folder) : dialogs::OpenFolder(folder);
}

}  // namespace karvex::app
