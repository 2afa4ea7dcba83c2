// The window placement's service in the program: the window context, the
// data folder, the shell's kind, the compact strip and the screen it reads.
#include "app/app.h"

namespace karvex::app {

void App::wireWindow() {
  windowSvc = std::make_shared<window::Service>(window::Service::Deps{
      .window = [this] { return ctx.load(); },
      .dataDir = [this] { return dataDir; },
      .placement = [this] { return windowPlacement; },
      .compact = [this] { return compact.load(); },
      .screenBounds = [this] { return screenBounds; },
  });
}

}  // namespace karvex::app
