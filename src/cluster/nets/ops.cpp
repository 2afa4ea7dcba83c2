// The page operations of net control.
#include "cluster/nets/service.h"

namespace karvex::netctl {

// Ties each operation name to the method that answers it. The lambdas capture this, so the service
// has to outlive the last call made through the table.
void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("NetList", [this] { return NetList(); });
  table.Add("NetCreate", [this](std::string name) { return NetCreate(name); });
  table.Add("NetRename", [this](std::string id, std::string name) { return NetRename(id, name); });
  table.Add("NetSetDefaults", [this](std::string id, std::string sent, std::string rcvd, std::string comment) {
    return NetSetDefaults(id, sent, rcvd, comment);
  });
  table.Add("NetRoster", [this](std::string id) { return NetRoster(id); });
  // The station is read by from_json, so a detail the page omits arrives empty and, as the entry
  // is replaced whole, erases the saved one.
  table.Add("NetRosterUpsert", [this](std::string id, Station s) { return NetRosterUpsert(id, s); });
  table.Add("NetRosterRemove", [this](std::string id, std::string call) { return NetRosterRemove(id, call); });
  table.Add("NetOpen", [this](std::string id) { return NetOpen(id); });
  table.Add("NetClose", [this] { NetClose(); });
  table.Add("NetOpenID", [this] { return NetOpenID(); });
  table.Add("NetDelete", [this](std::string id) { return NetDelete(id); });
  table.Add("NetLookup", [this](std::string call) { return NetLookup(call); });
  table.Add("NetActiveList", [this] { return NetActiveList(); });
  table.Add("NetActivate", [this](std::string call) { return NetActivate(call); });
  table.Add("NetUpdateActive", [this](qso::QSO q) { return NetUpdateActive(q); });
  table.Add("NetDiscardActive", [this](std::int64_t id) { NetDiscardActive(id); });
  // Takes the negative id given at check-in and returns the logbook's. The first check-in also
  // gets -1, so a returned -1 (parked) must not be taken for a provisional id.
  table.Add("NetDeactivate", [this](std::int64_t id) { return NetDeactivate(id); });
}

}  // namespace karvex::netctl
