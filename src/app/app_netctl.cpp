// Net control joined to the program: the service's logbook, lookup, rig
// and page report, and its store opened at its start-up slot.
#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

void App::wireNets() {
  netctl::Service::Deps deps;
  deps.addQSO = [this](qso::QSO q) { return logbook->AddQSO(std::move(q)); };
  deps.lookup = [this](const std::string& callsign) -> std::optional<lookup::Result> {
    if (!refdata || !refdata->Lookup()) return std::nullopt;
    auto found = refdata->LookupCallsign(callsign);
    if (!found) return std::nullopt;
    return std::move(*found);
  };
  deps.completeCheckIn = [this](qso::QSO& q) {
    hooks.refData->applyDXCCNumber(q);
    hooks.refData->refineDistrictZones(q);
  };
  deps.rig = [this] { return catService ? catService->GetCATState() : cat::RigState{}; };
  deps.pageReport = [this] {
    team::Report r = team->LastReport();
    return netctl::Service::Frequency{r.freqHz, r.band, r.mode};
  };
  deps.log = [](const std::string& line) { applog::Print(line); };
  nets = std::make_shared<netctl::Service>(std::move(deps));

  subsystems.Fill(lifecycle::Slot::Nets, [this] { nets->Open(dataDir); });
}

}  // namespace karvex::app
