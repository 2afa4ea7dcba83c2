// Team chat and live status of a shared logbook joined to the program: the
// service over the logbook in use, its hook into the logging of contacts and
// its two loops.
#include "app/app.h"
#include "app/version.h"
#include "core/applog/applog.h"

namespace karvex::app {

namespace {

// LiveHook plugs the last-QSO clock into the logging of contacts.
class LiveHook : public LiveStatus {
 public:
  explicit LiveHook(std::shared_ptr<team::Service> team) : team_(std::move(team)) {}
  void noteLiveQSO() override { team_->noteLiveQSO(); }

 private:
  std::shared_ptr<team::Service> team_;
};

}  // namespace

void App::wireTeam() {
  team::Service::Deps deps;
  deps.logbook = [this] {
    logbook::InUse in = openLogbook->logbookInUse();
    return team::Service::Logbook{in.handle, in.repo};
  };
  deps.activeProfile = [this]() -> Result<profile::Profile> {
    std::shared_ptr<profile::Repo> store = profiles;
    if (!store) return Fail("no profiles");
    return store->Active();
  };
  deps.rig = [this] { return catService ? catService->GetCATState() : cat::RigState{}; };
  deps.emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); };
  deps.log = [](const std::string& line) { applog::Print(line); };
  deps.spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); };
  deps.version = std::string(kVersion);
  team = std::make_shared<team::Service>(std::move(deps));

  hooks.live = std::make_shared<LiveHook>(team);
  subsystems.Fill(lifecycle::Slot::LiveStatus, [this] {
    applog::Print("livestatus: loop started");
    background.Start(lifecycle::Task::LiveStatus, [this, seeded = false](std::stop_token) mutable {
      if (!seeded) {
        seeded = true;
        team->seedLiveLastQSO();
      }
      team->publishLiveStatus();
    });
  });
  subsystems.Fill(lifecycle::Slot::Chat,
                  [this] { background.Start(lifecycle::Task::Chat, [this](std::stop_token) { team->chatTick(); }); });
}

}  // namespace karvex::app
