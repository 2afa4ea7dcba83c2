// The callsign and reference data joined to the program: the service made
// with the App, its answers plugged into the logging of contacts, and its
// parts started at their slots.
#include "app/app.h"
#include "applog/applog.h"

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
  refdata = std::make_shared<refdata::Service>(refdata::Service::Context{
      // Start-up sets the store before any part of the service reads it.
      [this] { return settings; },
      [](const std::string& line) { applog::Print(line); },
  });
  hooks.refData = std::make_shared<ReferenceHooks>(refdata, uls);

  // Block B: the lookup cache (30 days) and the lookup manager, whose
  // resolver is the country file in use (none until its manager is made).
  subsystems.Fill(lifecycle::Slot::CallsignLookup, [this] { refdata->StartLookup(db); });

  // Block D: the Club Log manager with the application's key, and its
  // start-up refresh.
  subsystems.Fill(lifecycle::Slot::ClubLog, [this] {
    refdata->StartClublog(refdata->MakeClublog(dataDir));
    background.Start(lifecycle::Task::ClubLogExceptions,
                     [svc = refdata](std::stop_token stop) { svc->RefreshClublog(stop); });
  });
}

}  // namespace karvex::app
