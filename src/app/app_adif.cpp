// ADIF files and contacts from other programs joined to the program: their
// service made with the App over the logbook core and its hooks, and the
// ADIF monitor's pass at its start-up slot. The links' events are consumed
// from the UDP links' slot (app_udp.cpp).
#include <memory>

#include "app/app.h"
#include "app/version.h"

namespace karvex::app {

void App::wireADIFFiles() {
  adiffiles::Service::Deps deps;
  deps.repo = [this] { return openLogbook->qso.load(); };
  deps.logbookInUse = [this] {
    // The contact's insert, and its parking, stay with the logbook taken here.
    auto logbook = std::make_shared<logbook::InUse>(openLogbook->logbookInUse());
    adiffiles::Logbook picture;
    picture.repo = logbook->repo;
    picture.insert = [this, logbook](qso::QSO& q) { return this->logbook->insertContact(*logbook, q); };
    picture.park = [this, logbook](const Error& e, const qso::QSO& q) {
      return hooks.outbox->queueOffline(e, q, logbook->shared);
    };
    return picture;
  };
  // Start-up sets the stores before any of them is read.
  deps.settings = [this] { return settings; };
  deps.setSettingGlobal = [this](const std::string& key, const std::string& value) { setSettingGlobal(key, value); };
  deps.profiles = [this] { return profiles; };
  deps.operating = [this] { return operating; };
  deps.applyStationDefaults = [this](qso::QSO& q, bool withStationCall) { logbook->applyStationDefaults(q, withStationCall); };
  deps.applyQSLDefaults = [this](qso::QSO& q) { applyQSLDefaults(q); };
  deps.applyDXCCNumber = [this](qso::QSO& q) { hooks.refData->applyDXCCNumber(q); };
  deps.applyClublogException = [this](qso::QSO& q, bool force) {
    return hooks.refData->applyClublogException(q, force);
  };
  deps.refineDistrictZones = [this](qso::QSO& q) { hooks.refData->refineDistrictZones(q); };
  deps.awaitCountryFile = [svc = countryFile] { svc->AwaitFirstLoad(); };
  deps.contactsAdded = [this](const std::shared_ptr<qso::Repo>& into, std::span<const qso::QSO> added) {
    logbook->contactsAdded(into, added);
  };
  deps.noteLiveQSO = [this] { hooks.live->noteLiveQSO(); };
  deps.materializeAwardRefs = [this](const qso::QSO& q) { hooks.awards->materializeAwardRefs(q); };
  deps.saveQSORecording = [this](qso::QSO& q) { hooks.recordings->saveQSORecording(q); };
  deps.uploadQSO = [this](std::int64_t id) { hooks.uploads->OnQSOLogged(id, nullptr); };
  deps.maybeAutoSendEQSL = [this](const qso::QSO& q) { hooks.qslCards->maybeAutoSendEQSL(q); };
  deps.offlineMode = [this] { return hooks.outbox->offlineMode(); };
  deps.pendingOffline = [this] { return hooks.outbox->Pending(); };
  deps.replayOfflineQueue = [this] { hooks.outbox->replayOfflineQueue(); };
  deps.contactsImported = [this](const std::shared_ptr<qso::Repo>& into) { logbook->contactsImported(into); };
  deps.version = std::string(kVersion);
  deps.windowOpen = [this] { return ctx.load() != nullptr; };
  deps.dialogs = [this] { return dialogs; };
  deps.emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); };
  deps.pageListening = [this] { return ctx.load() != nullptr && events.Listening(); };
  deps.spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); };
  deps.refdata = [this] { return refdata; };
  deps.rig = [this] { return catService.get(); };
  deps.links = udpLinks;
  adifFiles = std::make_shared<adiffiles::Service>(std::move(deps));

  subsystems.Fill(lifecycle::Slot::ADIFMonitor, [this] {
    background.Start(lifecycle::Task::ADIFMonitor, [this](std::stop_token) { adifFiles->monitorTask(); });
  });
}

}  // namespace karvex::app
