// The QSL card designer in the running program (qslcard::Service): its
// template store joins at the reference stores' start-up slot
// (app_subsystems.cpp), over the settings database.
#include "app/app.h"

namespace karvex::app {

void App::wireQSLDesigner() {
  qslDesigner = std::make_shared<qslcard::Service>(qslcard::Service::Deps{
      .dataDir = [this] { return dataDir; },
      .now = {},
  });
}

}  // namespace karvex::app
