// The CW keyer joined to the program: its service over the settings, its
// reports sent to the page while one is bound, the Manager made at its
// start-up slot (nothing connects until the page asks) and disconnected at
// close, after rig control and before the QSO recorder.
#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

void App::wireKeyer() {
  keyer = std::make_shared<keyer::Service>(keyer::Service::Deps{
      .settings = [this] { return settings; },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .log = [](const std::string& line) { applog::Print(line); },
      .openLine = {},
  });
  subsystems.Fill(lifecycle::Slot::Keyer, [this] { keyer->Start(); });
  subsystems.FillStop(lifecycle::StopSlot::Keyer, [this] { keyer->Disconnect(); });
}

}  // namespace karvex::app
