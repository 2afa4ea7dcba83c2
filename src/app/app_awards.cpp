// The awards service joined to the program: its reference store made over
// the settings database at its start-up slot, the definitions' upgrade and
// the lists' seeding at theirs, the labels' backfill after the logbook, its
// side of the logbook's seams, and the county table handed to the county
// repair of logged contacts.
#include <set>
#include <string>

#include "app/app.h"
#include "awards/refs/builtin.h"

namespace karvex::app {

namespace {

// AwardHooks answers the logbook's award seams from the awards service.
class AwardHooks : public AwardRefs {
 public:
  explicit AwardHooks(std::shared_ptr<awards::Service> service) : service_(std::move(service)) {}
  void materializeAwardRefs(const qso::QSO& stored) override { service_->materializeAwardRefs(stored); }
  void queueAwardRefs(const qso::QSO& stored) override { service_->queueAwardRefs(stored); }
  void materializeAwardRefsForIDs(std::span<const std::int64_t> ids) override {
    service_->materializeAwardRefsForIDs(ids);
  }
  void dropAwardSnapshot() override { service_->dropAwardSnapshot(); }
  void recomputeAwardRefsAsync() override { service_->recomputeAwardRefsAsync(); }

 private:
  std::shared_ptr<awards::Service> service_;
};

}  // namespace

void App::wireAwards() {
  // The table is compiled in, so the keys are there before any start-up
  // block runs and the seam never changes while the repair reads it.
  usCountyKeys = [] {
    std::set<std::string> keys;
    if (auto counties = awardref::BuiltinRefs("USA-CA")) {
      for (auto& r : *counties) keys.insert(std::move(r.Code));
    }
    return keys;
  };

  awards = std::make_shared<awards::Service>(awards::Service::Deps{
      .settings = [this] { return settings; },
      .logbook = [this] { return openLogbook->qso.load(); },
      .countryFile = [this] { return countryFile ? countryFile->manager() : nullptr; },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .spawn = [this](std::function<void()> work) { return tasks.Submit(std::move(work)); },
      .dataDir = [this] { return dataDir; },
      .dialogs = [this] { return dialogs; },
      .openFolder = [this](const std::string& folder) { return openInFileManager(folder); },
      .windowOpen = [this] { return ctx.load() != nullptr; },
      .exportNow = [this] { return exportClock ? exportClock() : std::chrono::system_clock::now(); },
      .programSetting = [this](std::string_view key, std::string_view builtDefault) {
        return programSetting(key, builtDefault);
      },
      .caFile = [this] { return httpCaFile; },
      .invalidateAwardStats = [this] { logbook->invalidateAwardStats(); },
  });
  hooks.awards = std::make_shared<AwardHooks>(awards);

  // After the stored definitions are migrated: seed the lists, then write
  // the awards folder from what is now stored.
  subsystems.Fill(lifecycle::Slot::AwardDefinitions, [this] { awards->StartDefinitions(); });
  // Block C: right after the logbook store is made.
  subsystems.Fill(lifecycle::Slot::AwardBackfill, [this] { awards->backfillAwardRefsOnce(); });
}

}  // namespace karvex::app
