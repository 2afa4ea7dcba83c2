// The downloaded reference lists joined to the program: Club Log's
// most-wanted ranking, the LoTW users, the super-check-partial list and the
// solar conditions. Their service is made with the App; each manager is
// made at its start-up slot with its refresh task, and the solar values and
// the most-wanted rank plug into the logging of contacts.
#include <cstdlib>

#include "app/app.h"
#include "core/applog/applog.h"
#include "base/text.h"

namespace karvex::app {

namespace {

// ListHooks adds the solar stamp and the most-wanted rank to the reference
// data already plugged in, passing every other step on to it unchanged.
class ListHooks : public ReferenceData {
 public:
  ListHooks(std::shared_ptr<ReferenceData> inner, std::shared_ptr<reflists::Service> lists)
      : inner_(std::move(inner)), lists_(std::move(lists)) {}

  void applyOwnStationLocation(qso::QSO& q, const profile::Profile& active) override {
    inner_->applyOwnStationLocation(q, active);
  }
  void applyDXCCNumber(qso::QSO& q) override { inner_->applyDXCCNumber(q); }
  void applyEntityOfCallsign(qso::QSO& q) override { inner_->applyEntityOfCallsign(q); }
  void applyULSCounty(qso::QSO& q) override { inner_->applyULSCounty(q); }
  bool applyClublogException(qso::QSO& q, bool force) override { return inner_->applyClublogException(q, force); }
  void refineDistrictZones(qso::QSO& q) override { inner_->refineDistrictZones(q); }
  std::int64_t entityOfCallsign(std::string_view callsign) override { return inner_->entityOfCallsign(callsign); }

  void applySolar(qso::QSO& q) override { lists_->applySolar(q); }
  std::optional<std::int64_t> mostWantedRank(std::int64_t dxcc) override { return lists_->mostWantedRank(dxcc); }

 private:
  std::shared_ptr<ReferenceData> inner_;
  std::shared_ptr<reflists::Service> lists_;
};

}  // namespace

std::string App::activeCallsign() {
  std::shared_ptr<profile::Repo> repo = profiles;
  if (!repo) return "";
  auto active = repo->Active();
  if (!active) return "";
  return ToUpperASCII(TrimSpace(active->callsign));
}

void App::wireReferenceLists() {
  refLists = std::make_shared<reflists::Service>(reflists::Service::Context{
      // Start-up sets the store before any list reads it.
      [this] { return settings; },
      [](const std::string& line) { applog::Print(line); },
      [this](std::string_view name) { Emit(std::string(name)); },
      [this] { return activeCallsign(); },
      [this](std::function<void()> work) { tasks.Submit(std::move(work)); },
      {},
      [] {
        const char* origin = std::getenv(reflists::kOriginEnv);
        return std::string(origin ? origin : "");
      }(),
  });
  hooks.refData = std::make_shared<ListHooks>(hooks.refData, refLists);

  // Block D: each list's manager, its cache loaded at once, and its task.
  subsystems.Fill(lifecycle::Slot::LoTWUsers, [this] {
    auto m = refLists->MakeLoTWUsers(dataDir, httpCaFile.string());
    m->loadCache();
    refLists->StartLoTWUsers(std::move(m));
    background.Start(lifecycle::Task::LoTWRefresh, [svc = refLists](std::stop_token stop) { svc->RefreshLoTW(stop); });
  });
  subsystems.Fill(lifecycle::Slot::SuperCheckPartial, [this] {
    auto m = refLists->MakeScp(dataDir, httpCaFile.string());
    m->loadCache();
    refLists->StartScp(std::move(m));
    background.Start(lifecycle::Task::SCPRefresh, [svc = refLists](std::stop_token stop) { svc->RefreshScp(stop); });
  });
  subsystems.Fill(lifecycle::Slot::MostWanted, [this] {
    refLists->StartMostWanted(refLists->MakeMostWanted(dataDir, httpCaFile.string()));
    background.Start(lifecycle::Task::MostWanted,
                     [svc = refLists](std::stop_token stop) { svc->RefreshMostWanted(stop); });
  });
  subsystems.Fill(lifecycle::Slot::Solar, [this] { refLists->StartSolar(refLists->MakeSolar(httpCaFile.string())); });
  subsystems.FillStop(lifecycle::StopSlot::Solar, [this] { refLists->StopSolar(); });
}

}  // namespace karvex::app
