// The program's own upkeep, wired to the App: the program update, the usage
// heartbeat, the companion programs and the change log, each a service of
// its package; and the global settings set by whoever ships the program.
#include <cstdio>

#include "app/app.h"
#include "app/version.h"
#include "core/applog/applog.h"
#include "base/text.h"

namespace karvex::app {

std::string App::programSetting(std::string_view key, std::string_view builtDefault) {
  std::shared_ptr<settings::Store> store = settings;
  if (store) {
    if (auto v = store->GetGlobal(key); v && !TrimSpace(*v).empty()) return Trimmed(*v);
  }
  return Trimmed(builtDefault);
}

void App::wireProgram() {
  // Tests set the CA file, the executable's finder and the restart options
  // after the App is made, so each is read when it is used.
  auto shipped = [this](std::string_view key, std::string_view builtDefault) {
    return programSetting(key, builtDefault);
  };
  auto caFile = [this] { return httpCaFile; };
  auto settingsStore = [this] { return settings; };
  auto log = [](const std::string& line) { applog::Print(line); };

  update = std::make_shared<update::Service>(update::Service::Deps{
      .version = std::string(kVersion),
      .programSetting = shipped,
      .caFile = caFile,
      .locateExecutable = [this] { return windowSvc->LocateExecutable(); },
      .restartArgs = [this] { return windowSvc->restartArgs; },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .quitWindow =
          [this] {
            if (ctx.load() == nullptr) return false;
            windowSvc->QuitApp();
            return true;
          },
      .log = log,
  });
  telemetry = std::make_shared<telemetry::Service>(telemetry::Service::Deps{
      .settings = settingsStore,
      .programSetting = shipped,
      .version = std::string(kVersion),
      .caFile = caFile,
      .log = log,
  });
  autostart = std::make_shared<autostart::Service>(autostart::Service::Deps{
      .settings = settingsStore,
      .dialogs = [this] { return dialogs; },
      .log = log,
  });
  changelog = std::make_shared<changelog::Service>(changelog::Service::Deps{
      .version = std::string(kVersion),
      .settings = settingsStore,
      .setGlobal = [this](const std::string& key, const std::string& value) { setSettingGlobal(key, value); },
      .log = log,
  });
}

}  // namespace karvex::app
