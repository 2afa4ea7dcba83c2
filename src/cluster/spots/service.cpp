// Live spots: the queue between the cluster sessions and the page, its one
// worker, and the cluster manager made at start-up with the callbacks that
// feed the queue. The worker is the only place where spots are enriched,
// so the page sees lines and spots in exactly the order the nodes sent them.
#include "cluster/spots/service.h"

#include <mutex>

#include <fmt/format.h>

#include "refdata/geo/locator.h"

namespace karvex::livespots {

namespace {

template <class T>
nlohmann::json pageJSON(const T& value) {
  return nlohmann::json(nlohmann::ordered_json(value));
}

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

void Service::emit(const std::string& name, const nlohmann::json& payload) const {
  if (deps_.emit) deps_.emit(name, payload);
}

void Service::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
}

void Service::Start() {
  clusterEvents_ = std::make_shared<ClusterQueue>([this](const std::string& line) { log(line); });
  cluster::Callbacks callbacks;
  callbacks.OnSpot = [q = clusterEvents_](cluster::Spot s) { q->push(std::move(s)); };
  callbacks.OnLine = [q = clusterEvents_](cluster::Line l) { q->push(std::move(l)); };
  // Status changes skip the queue: a lost node shows at once, even behind
  // a long listing. The callback holds the manager weakly, so a session
  // that reports while the program ends never reaches a manager being
  // destroyed.
  //
  // Sessions report from their own threads. Each report sends a snapshot
  // of every server; taken and sent under one lock, the snapshots reach the
  // page in the order they were taken, so an older one never lands after a
  // newer one and the page always keeps the latest.
  auto self = std::make_shared<std::weak_ptr<cluster::Manager>>();
  auto in_order = std::make_shared<std::mutex>();
  callbacks.OnStatus = [this, self, in_order] {
    auto manager = self->lock();
    if (!manager) return;
    std::lock_guard lock(*in_order);
    emit("cluster:state", pageJSON(manager->Status()));
  };
  cluster_ = std::make_shared<cluster::Manager>(std::move(callbacks));
  *self = cluster_;
}

void Service::AutoConnect() {
  if (auto on = clusterAutoConnect(); on && *on) startAllEnabledClusters();
}

void Service::clusterEventWorker(std::stop_token stop) {
  auto queue = clusterEvents_;
  if (!queue) return;
  while (auto event = queue->pop(stop)) handleClusterEvent(std::move(*event));
}

void Service::handleClusterEvent(ClusterEvent event) {
  if (auto* line = std::get_if<cluster::Line>(&event)) {
    emit("cluster:line", pageJSON(*line));
    return;
  }
  cluster::Spot spot = enrichSpot(std::move(std::get<cluster::Spot>(event)));
  emit("cluster:spot", pageJSON(spot));
  // A listing row is an old spot the user asked to see again: it alerts
  // nobody and has no place on the radio's display.
  if (spot.Historical) return;
  if (deps_.alert) deps_.alert(spot);
  if (deps_.forwardToRadio) deps_.forwardToRadio(spot);
}

cluster::Spot Service::enrichSpot(cluster::Spot spot) const {
  if (auto countries = deps_.countries ? deps_.countries() : nullptr) {
    if (auto m = countries->Lookup(spot.DXCall); m && m->Entity) {
      spot.Country = m->Entity->Name;
      spot.Continent = m->Continent;
      spot.CQZone = m->CQZone;
      spot.ITUZone = m->ITUZone;
      // 0/0 is the country file's "no position", not a place in the Gulf
      // of Guinea: no distance or bearing from it.
      auto op = deps_.operatorPosition ? deps_.operatorPosition() : std::nullopt;
      if (op && !(m->Lat == 0 && m->Lon == 0)) {
        spot.DistanceKm = static_cast<int>(geo::haversineKm(op->lat, op->lon, m->Lat, m->Lon) + 0.5);
        const double bearing = geo::initialBearingDeg(op->lat, op->lon, m->Lat, m->Lon);
        spot.ShortPath = static_cast<int>(bearing + 0.5);
        spot.LongPath = (spot.ShortPath + 180) % 360;
      }
    }
  }
  if (auto parks = deps_.parks ? deps_.parks() : nullptr) {
    if (auto [park, found] = parks->Lookup(spot.DXCall); found) {
      spot.POTARef = park.Reference;
      spot.POTAName = park.ParkName;
    }
  }
  return spot;
}

}  // namespace karvex::livespots
