// The callsign and reference data joined to the program: the service made
// with the App, its answers plugged into the logging of contacts, and its
// parts started at their slots.
#include "app/app.h"
#include "core/applog/applog.h"

namespace karvex::app {

namespace {

// ReferenceHooks gives the logging of contacts the service's derived
// fields and the US county table's county fill. The solar indices and the
// most-wanted rank keep the defaults (nothing) until their subsystems arrive.
class ReferenceHooks : public ReferenceData {
 public:
  ReferenceHooks(std::shared_ptr<refdata::Service> svc, std::shared_ptr<uls::Service> uls)
      : svc_(std::move(svc)), uls_(std::move(uls)) {}

  void applyOwnStationLocation(qso::QSO& q, const profile::Profile& active) override {
    svc_->applyOwnStationLocation(q, active);
  }
  void applyDXCCNumber(qso::QSO& q) override { refdata::applyDXCCNumber(q); }
  void applyEntityOfCallsign(qso::QSO& q) override {
    if (q.country.empty() && !q.dxcc) svc_->enrichContactedFromCty(q);
  }
  void applyULSCounty(qso::QSO& q) override {
    if (uls_) uls_->applyULSCounty(q);
  }
  bool applyClublogException(qso::QSO& q, bool force) override { return svc_->applyClublogException(q, force); }
  void refineDistrictZones(qso::QSO& q) override { refdata::refineDistrictZones(q); }
  std::int64_t entityOfCallsign(std::string_view callsign) override { return svc_->entityOfCallsign(callsign); }

 private:
  std::shared_ptr<refdata::Service> svc_;
  std::shared_ptr<uls::Service> uls_;
};

}  // namespace

void App::wireReferenceData() {
  refdata::Service::Context rc;
  // Start-up sets the store before any part of the service reads it.
  rc.settings = [this] { return settings; };
  rc.log = [](const std::string& line) { applog::Print(line); };
  rc.profileCallsign = [this]() -> std::string {
    if (!profiles) return {};
    auto active = profiles->Active();
    return active ? active->callsign : std::string();
  };
  rc.logbook = [this] { return openLogbook->qso.load(); };
  rc.emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); };
  // A bulk refresh rewrote contacts: the award data follow, the labels of
  // the refreshed contacts recomputed in the background.
  rc.contactsRewritten = [this](std::span<const std::int64_t> ids, bool relabel) {
    logbook->invalidateAwardStats();
    if (relabel) {
      tasks.Submit([this, list = std::vector<std::int64_t>(ids.begin(), ids.end())] {
        hooks.awards->materializeAwardRefsForIDs(list);
      });
    }
  };
  rc.openURL = [this](const std::string& address) {
    return webBrowser ? webBrowser(address) : dialogs::OpenInBrowser(address);
  };
  rc.caFile = [this] { return httpCaFile; };
  rc.enrichFromULS = [this](lookup::Result& r, std::string_view asked) { enrichFromULS(r, asked); };
  refdata = std::make_shared<refdata::Service>(std::move(rc));
  hooks.refData = std::make_shared<ReferenceHooks>(refdata, uls);

  // Block B: the lookup cache (30 days) and the lookup manager, whose
  // resolver is the country file in use (none until its manager is made).
  subsystems.Fill(lifecycle::Slot::CallsignLookup, [this] {
    refdata->StartLookup(db);
    refdata->reloadLookupProviders();
  });

  // Block D: the Club Log manager with the application's key, and its
  // start-up refresh.
  subsystems.Fill(lifecycle::Slot::ClubLog, [this] {
    refdata->StartClublog(refdata->MakeClublog(dataDir));
    background.Start(lifecycle::Task::ClubLogExceptions,
                     [svc = refdata](std::stop_token stop) { svc->RefreshClublog(stop); });
  });
}

}  // namespace karvex::app
