// The outbox of a shared logbook in the program (outbox::Service): the
// logbook in use it replays into, the logging of contacts it parks for, the
// page it reports to and the background tasks it starts on.
#include "app/app.h"

namespace karvex::app {

namespace {

// OutboxHook lets the logging of a contact reach the outbox.
class OutboxHook : public Outbox {
 public:
  explicit OutboxHook(std::shared_ptr<outbox::Service> svc) : svc_(std::move(svc)) {}

  bool queueOffline(const Error& insertError, const qso::QSO& q, const std::string& logbook) override {
    return svc_->queueOffline(insertError, q, logbook);
  }
  bool offlineMode() override { return svc_->offlineMode.load(); }
  Result<std::int64_t> Pending() override { return svc_->Pending(); }
  void replayOfflineQueue() override { (void)svc_->replayOfflineQueue(); }

 private:
  std::shared_ptr<outbox::Service> svc_;
};

}  // namespace

void App::wireOutbox() {
  outboxSvc = std::make_shared<outbox::Service>(outbox::Service::Deps{
      .dataDir = [this] { return dataDir; },
      .logbookInUse =
          [this]() -> outbox::Logbook {
            // Without a store there is nothing to replay into.
            if (!openLogbook->qso.load()) return {};
            logbook::InUse in = openLogbook->logbookInUse();
            return {in.handle, in.repo, in.shared};
          },
      .contactsAdded = [this](const std::shared_ptr<qso::Repo>& repo,
                              std::span<const qso::QSO> added) { logbook->contactsAdded(repo, added); },
      .reconnectSharedLogbook = [this] { (void)openLogbook->reconnectSharedLogbook(); },
      .submit = [this](std::function<void()> work) { tasks.Submit(std::move(work)); },
      .windowOpen = [this] { return ctx.load() != nullptr; },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
  });
}

void App::startOutbox() {
  hooks.outbox = std::make_shared<OutboxHook>(outboxSvc);
  outboxSvc->Start();
}

}  // namespace karvex::app
