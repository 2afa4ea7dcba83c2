// The page operations of the cluster dialog, the spot list and the status
// strip.
#include "cluster/spots/service.h"

namespace karvex::livespots {

// Each handler captures a bare this, so the Service must still exist whenever the table calls one.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("ListClusterServers", [this] { return ListClusterServers(); });
  // The page sends the record and the clear-password flag as one value; the handler takes it apart
  // because the method wants them separately.
  table.Add(
      "SaveClusterServer",
      [this](cluster::ServerSave s) { return SaveClusterServer(std::move(s.server), s.clearPassword); },
      bridge::Absent::Refused);
  table.Add("DeleteClusterServer", [this](std::int64_t id) { return DeleteClusterServer(id); });
  table.Add("SetClusterAutoConnect", [this](bool on) { return SetClusterAutoConnect(on); });
  table.Add("GetClusterAutoConnect", [this] { return GetClusterAutoConnect(); });
  table.Add("ConnectClusterServer", [this](std::int64_t id) { return ConnectClusterServer(id); });
  table.Add("DisconnectClusterServer", [this](std::int64_t id) { return DisconnectClusterServer(id); });
  table.Add("ConnectAllClusters", [this] { return ConnectAllClusters(); });
  table.Add("DisconnectAllClusters", [this] { return DisconnectAllClusters(); });
  // No server id is passed: SendClusterCommand picks the target itself.
  table.Add("SendClusterCommand", [this](std::string text) { return SendClusterCommand(text); });
  // The frequency arrives as a number and becomes text only in SendClusterSpot, so its spelling on
  // the wire is decided in one place.
  table.Add("SendClusterSpot", [this](std::string call, double freqKHz, std::string comment) {
    return SendClusterSpot(call, freqKHz, comment);
  });
  table.Add("GetClusterStatus", [this] { return GetClusterStatus(); });
  table.Add("ClusterSpotStatuses", [this](std::vector<SpotQuery> queries) { return ClusterSpotStatuses(queries); });
}

}  // namespace karvex::livespots
