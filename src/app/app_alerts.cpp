// The spot alerts joined to the program: their service made with the App
// over the settings, the country file, the worked set as the rules'
// skip-worked test and the e-mail subsystem's seam; the rule store opened at
// its start-up slot.
#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

void App::wireAlerts() {
  alerts = std::make_shared<alerts::Service>(alerts::Service::Deps{
      // Start-up sets the store before any rule is tested.
      .settings = [this] { return settings; },
      .log = [](const std::string& line) { applog::Print(line); },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .countries = [this] { return countryFile->manager(); },
      .worked = [this](std::string_view c, std::string_view b, std::string_view md) { return logbook->isWorkedBandMode(c, b, md); },
      // Read at each mail: the e-mail subsystem (or a test) plugs in later.
      .mailer = [this] { return mailer; },
      .spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); },
      .now = [this] { return steadyNow(); },
  });
  subsystems.Fill(lifecycle::Slot::Alerts, [this] { alerts->Open(dataDir); });
}

}  // namespace karvex::app
