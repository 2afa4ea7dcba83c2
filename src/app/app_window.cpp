// The window and page shell's service in the program: the window context,
// the data folder, the shell's kind, the screen, the settings and the
// running executable it reads.
#include "app/app.h"
#include "app/paths.h"

namespace karvex::app {

void App::wireWindow() {
  windowSvc = std::make_shared<window::Service>(window::Service::Deps{
      .window = [this] { return ctx.load(); },
      .dataDir = [this] { return dataDir; },
      .placement = [this] { return windowPlacement; },
      .screenBounds = [this] { return screenBounds; },
      .settings = [this] { return settings; },
      .settingsScoped = [this] { return settingsScoped.load(); },
      .setSettingGlobal = [this](const std::string& key, const std::string& value) { setSettingGlobal(key, value); },
      .executablePath = [] { return executablePath(); },
  });
}

}  // namespace karvex::app
