// The station accessories joined to the program: the service over the
// settings, the page and rig control, each part started in its slot of block
// D (motorised antenna, antenna switch, tuner, amplifiers, in that order) and
// relay automation in block C. Their restarts after a save run in the
// background through restartAsync.
#include "app/app.h"
#include "core/applog/applog.h"
#include "station/service/antenna.h"
#include "station/service/motor.h"
#include "station/service/relayauto.h"
#include "station/service/relays.h"

namespace karvex::app {

void App::wireStation() {
  station = std::make_shared<station::Service>(station::Deps{
      .settings = [this] { return settings; },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .log = [](const std::string& line) { applog::Print(line); },
      .spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); },
      .restart = [this](const std::string& name, std::function<void()> restart) {
        restartAsync(name, std::move(restart));
      },
      .rig = [this] { return catService ? catService->manager() : nullptr; },
  });
  subsystems.Fill(lifecycle::Slot::AntennaSwitch, [this] { station->antennaTuner().startAntGenius(); });
  subsystems.Fill(lifecycle::Slot::Tuner, [this] { station->antennaTuner().startTunerGenius(); });
  subsystems.Fill(lifecycle::Slot::MotorisedAntenna, [this] { station->motor()->startUltrabeam(); });
  subsystems.FillStop(lifecycle::StopSlot::MotorisedAntenna, [this] { station->motor()->ReleaseTransmit(); });
  subsystems.Fill(lifecycle::Slot::RelayAutomation, [this] { station->relayAutomation()->Start(); });
  subsystems.FillStop(lifecycle::StopSlot::RelayDrivers, [this] { station->relays()->closeRelayDrivers(); });
  subsystems.Fill(lifecycle::Slot::Amplifiers, [this] { station->startAmps(); });
}

}  // namespace karvex::app
