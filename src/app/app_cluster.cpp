// Live spots joined to the program: their service made with the App over
// the settings, the logbook, the reference data and the operator's
// position, its worker started at the Cluster slot, and each live spot
// handed on to the alerts and to the radio's display.
#include "cluster/alerts/alerts.h"
#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

void App::wireCluster() {
  liveSpots = std::make_shared<livespots::Service>(livespots::Service::Deps{
      // Start-up sets the store and its database before the page exists.
      .settings = [this] { return settings; },
      .settingsDB = [this] { return db; },
      .log = [](const std::string& line) { applog::Print(line); },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .activeCallsign = [this] { return activeCallsign(); },
      .operatorPosition = [this]() -> std::optional<livespots::Position> {
        auto op = profileSvc->operatorPosition();
        if (!op->set) return std::nullopt;
        return livespots::Position{op->lat, op->lon};
      },
      .logbook = [this] { return openLogbook->qso.load(); },
      .countries = [this] { return countryFile->manager(); },
      .counties = [this] { return uls ? uls->store() : nullptr; },
      .parks = [this] { return pota ? pota->Cache() : nullptr; },
      .alert = [this](const cluster::Spot& spot) { alerts->evaluateAlerts(spot); },
      .forwardToRadio = [this](const cluster::Spot& spot) {
        if (!catService || !catService->catFlexSpots) return;
        auto rig = catService->manager();
        if (!rig) return;
        cat::SpotInfo info;
        info.FreqHz = spot.FreqHz;
        info.Callsign = spot.DXCall;
        info.Mode = alerts::InferMode(spot.Comment, spot.FreqHz);
        info.Comment = spot.Comment;
        // No colour and lifetime 0: the radio's own defaults apply.
        rig->SendSpot(info);
      },
  });
  subsystems.Fill(lifecycle::Slot::Cluster, [this] {
    liveSpots->Start();
    background.Start(lifecycle::Task::ClusterEvents,
                     [this](std::stop_token stop) { liveSpots->clusterEventWorker(stop); });
  });
  subsystems.Fill(lifecycle::Slot::ClusterConnect, [this] {
    profileSvc->refreshOperatorGrid();
    liveSpots->AutoConnect();
  });
}

}  // namespace karvex::app
