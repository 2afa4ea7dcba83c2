// The QSL card designer in the running program (qslcard::Service): its
// template store joins at the reference stores' start-up slot
// (app_subsystems.cpp), over the settings database.
#include "app/app.h"

namespace karvex::app {

void App::wireQSLDesigner() {
  qslDesigner = std::make_shared<qslcard::Service>(qslcard::Service::Deps{
      .dataDir = [this] { return dataDir; },
      .now = {},
      .profiles = [this] { return profiles; },
      .operating = [this] { return operating; },
      .lookup = [this](std::string_view call) -> std::optional<dxcc::Match> {
        auto m = countryFile->manager();
        return m ? m->Lookup(call) : std::nullopt;
      },
      .dialogs = [this] { return dialogs; },
      .log = {},
      .fontDirs = {},
  });
}

}  // namespace karvex::app
