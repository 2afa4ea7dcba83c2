// Live spots: the queue between the cluster sessions and the page, its one
// worker, and the cluster manager made at start-up with the callbacks that
// feed the queue. The worker is the only place where spots are enriched,
// so the page sees lines and spots in exactly the order the nodes sent them.
#include <fmt/format.h>

#include "alerts/alerts.h"
#include "app/app.h"
#include "applog/applog.h"
#include "geo/locator.h"

namespace karvex::app {

namespace {

template <class T>
nlohmann::json pageJSON(const T& value) {
  return nlohmann::json(nlohmann::ordered_json(value));
}

}  // namespace

void App::wireCluster() {
  subsystems.Fill(lifecycle::Slot::Cluster, [this] {
    clusterEvents = std::make_shared<ClusterQueue>([](const std::string& line) { applog::Print(line); });
    background.Start(lifecycle::Task::ClusterEvents, [this](std::stop_token stop) { clusterEventWorker(stop); });
    cluster::Callbacks callbacks;
    callbacks.OnSpot = [q = clusterEvents](cluster::Spot s) { q->push(std::move(s)); };
    callbacks.OnLine = [q = clusterEvents](cluster::Line l) { q->push(std::move(l)); };
    // Status changes skip the queue: a lost node shows at once, even behind
    // a long listing. The callback holds the manager weakly, so a session
    // that reports while the program ends never reaches a manager being
    // destroyed.
    auto self = std::make_shared<std::weak_ptr<cluster::Manager>>();
    callbacks.OnStatus = [this, self] {
      auto manager = self->lock();
      if (!manager || ctx.load() == nullptr) return;
      Emit("cluster:state", pageJSON(manager->Status()));
    };
    cluster = std::make_shared<cluster::Manager>(std::move(callbacks));
    *self = cluster;
  });
  subsystems.Fill(lifecycle::Slot::ClusterConnect, [this] {
    refreshOperatorGrid();
    if (auto on = clusterAutoConnect(); on && *on) startAllEnabledClusters();
  });
}

void App::clusterEventWorker(std::stop_token stop) {
  auto queue = clusterEvents;
  if (!queue) return;
  while (auto event = queue->pop(stop)) handleClusterEvent(std::move(*event));
}

void App::handleClusterEvent(ClusterEvent event) {
  if (auto* line = std::get_if<cluster::Line>(&event)) {
    if (ctx.load() != nullptr) Emit("cluster:line", pageJSON(*line));
    return;
  }
  cluster::Spot spot = enrichSpot(std::move(std::get<cluster::Spot>(event)));
  if (ctx.load() != nullptr) Emit("cluster:spot", pageJSON(spot));
  // A listing row is an old spot the user asked to see again: it alerts
  // nobody and has no place on the radio's display.
  if (spot.Historical) return;
  evaluateAlerts(spot);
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
}

cluster::Spot App::enrichSpot(cluster::Spot spot) const {
  if (auto countries = countryFile->manager()) {
    if (auto m = countries->Lookup(spot.DXCall); m && m->Entity) {
      spot.Country = m->Entity->Name;
      spot.Continent = m->Continent;
      spot.CQZone = m->CQZone;
      spot.ITUZone = m->ITUZone;
      // 0/0 is the country file's "no position", not a place in the Gulf
      // of Guinea: no distance or bearing from it.
      auto op = operatorPosition();
      if (op->set && !(m->Lat == 0 && m->Lon == 0)) {
        spot.DistanceKm = static_cast<int>(geo::haversineKm(op->lat, op->lon, m->Lat, m->Lon) + 0.5);
        const double bearing = geo::initialBearingDeg(op->lat, op->lon, m->Lat, m->Lon);
        spot.ShortPath = static_cast<int>(bearing + 0.5);
        spot.LongPath = (spot.ShortPath + 180) % 360;
      }
    }
  }
  if (auto parks = pota->Cache()) {
    if (auto [park, found] = parks->Lookup(spot.DXCall); found) {
      spot.POTARef = park.Reference;
      spot.POTAName = park.ParkName;
    }
  }
  return spot;
}

}  // namespace karvex::app
