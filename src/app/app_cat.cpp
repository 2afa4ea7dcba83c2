// Rig control joined to the program: the service made with the App, its
// rig-state fan-out plugged into the page, the UDP links and the station
// accessories, rig sharing over its manager, its manager made and the
// stored settings applied in the rig-control slot, and the background
// restarts of devices.
#include <chrono>

#include "app/app.h"
#include "core/applog/applog.h"
#include "core/db/migrate.h"

namespace karvex::app {

namespace {

// What rig control asks of the subsystems around it: rig sharing, and the
// station accessories that follow the rig.
class CATHooks final : public cat::RigHooks {
 public:
  CATHooks(std::shared_ptr<cat::RigSharing> sharing, std::shared_ptr<station::Service> station)
      : sharing_(std::move(sharing)), station_(std::move(station)) {}
  void reloadCATShare(const cat::CATSettings& s) override { sharing_->reloadCATShare(s); }
  void feedAmpBandFollow(const cat::RigState& s) override { station_->feedAmpBandFollow(s); }
  bool relayAutoOn() override { return station_->relayAutoOn(); }
  void applyRelayAuto(std::int64_t freqHz, const std::string& band) override { station_->applyRelayAuto(freqHz, band); }
  void ultrabeamFollowNow(std::int64_t freqHz) override { station_->ultrabeamFollowNow(freqHz); }

 private:
  std::shared_ptr<cat::RigSharing> sharing_;
  std::shared_ptr<station::Service> station_;
};

}  // namespace

void App::wireCAT() {
  cat::Service::Context context;
  // Start-up sets the store before the manager is made.
  context.settings = [this] { return settings; };
  context.log = [](const std::string& line) { applog::Print(line); };
  context.emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); };
  context.radioUDP = [this](const cat::RigState& s) { udpLinks->emitRadioUDP(s); };
  context.restart = [this](const std::string& name, std::function<void()> restart) {
    restartAsync(name, std::move(restart));
  };
  context.background = [this](std::function<void()> work) { tasks.Submit(std::move(work)); };
  context.audio = [this] { return rxAudioMonitor(); };
  catService = std::make_unique<cat::Service>(std::move(context));

  // Rig sharing, before the driver starts on each reload; stopped and
  // forgotten at shutdown, before rig control.
  cat::RigSharing::Deps share;
  share.manager = [service = catService.get()] { return service->manager(); };
  share.log = [](const std::string& line) { applog::Print(line); };
  rigSharing = std::make_shared<cat::RigSharing>(std::move(share));
  wireStation();
  catService->SetHooks(std::make_shared<CATHooks>(rigSharing, station));
  subsystems.FillStop(lifecycle::StopSlot::RigSharing, [this] { rigSharing->Stop(); });

  // Block B: the manager with a 250 ms poll, then the stored settings at
  // once (before the logbook opens). It is stopped before the close
  // sequence quits and again at the final shutdown.
  subsystems.Fill(lifecycle::Slot::RigControl, [this] {
    catService->Start();
    catService->reloadCAT();
  });
  subsystems.FillStop(lifecycle::StopSlot::RigControl, [this] { catService->Stop(); });
}

void App::restartAsync(const std::string& name, std::function<void()> restart) {
  tasks.Submit([this, name, restart = std::move(restart)] {
    auto began = steadyNow();
    restart();
    auto took = steadyNow() - began;
    // A device that keeps its port for seconds is worth a line: the user
    // sees the rig go quiet meanwhile.
    if (took > std::chrono::seconds(2)) {
      applog::Printf("{}: restart took {} (device slow to release/connect)", name, db::FormatDuration(took));
    }
  });
}

}  // namespace karvex::app
