// The online logbooks in the running program (extsvc::AppService): the
// upload manager made at its start-up slot, fed every contact logged here or
// by another program, and re-armed whenever the stored accounts may have
// changed under it.
#include <filesystem>

#include <fmt/format.h>

#include "app/app.h"
#include "core/applog/applog.h"
#include "online/logbooks/pending_deletes.h"
#include "online/logbooks/remote_delete.h"
#include "online/logbooks/uploads.h"

namespace karvex::app {

namespace {

void logLine(const std::string& line) { applog::Print(line); }

// UploadsHook hands the logging paths' new contacts to the upload manager
// and the deleted ones to the online logbooks that can withdraw them.
class UploadsHook : public Uploads {
 public:
  explicit UploadsHook(std::shared_ptr<extsvc::AppService> svc) : svc_(svc), deletes_(std::move(svc), logLine) {}
  void OnQSOLogged(std::int64_t id, const std::shared_ptr<qso::Repo>& storedIn) override {
    svc_->OnQSOLogged(id, storedIn);
  }
  void recordDueUploads(std::int64_t id, const std::shared_ptr<qso::Repo>& storedIn) override {
    svc_->RecordDueUploads(id, storedIn);
  }
  bool remoteDeletionWanted() override { return extsvc::RemoteDeletionWanted(svc_->Load()); }

  void Start(const std::string& path) { deletes_.Start(path); }

  void resumeAfterUnlock() override {
    if (auto* manager = svc_->manager()) manager->ResumeRecorded();
    deletes_.ResumeAfterUnlock();
  }

  std::string recordRemoteDeletes(std::span<const qso::QSO> doomed, const std::shared_ptr<qso::Repo>& from) override {
    return deletes_.Record(doomed, from);
  }
  void forgetRemoteDeletes(std::span<const qso::QSO> doomed, const std::string& logbook) override {
    deletes_.Forget(doomed, logbook);
  }
  // The delete returns once the log has changed; the services are asked on
  // the deleter's thread.
  void deleteRemoteCopies(std::span<const qso::QSO> deleted, const std::string& logbook) override {
    deletes_.Submit(deleted, logbook);
  }

 private:
  std::shared_ptr<extsvc::AppService> svc_;
  extsvc::PendingDeletes deletes_;
};

}  // namespace

void App::wireExtsvc() {
  extsvc = std::make_shared<extsvc::AppService>(extsvc::AppService::Deps{
      .settings = [this] { return settings; },
      .logbook = [this] { return openLogbook->qso.load(); },
      .scope = [this] { return profileScope(); },
      .profileCallsign = [this]() -> Result<std::string> {
        if (!profiles) return Fail("profiles not initialized");
        auto active = profiles->Active();
        if (!active) return std::unexpected(active.error());
        return active->callsign;
      },
      // A contact id means something only in the logbook it was logged in:
      // the profile, the shared logbook's name and the file say which, the
      // same from one run to the next so recorded attempts find their logbook.
      .logbookInUse = [this] {
        auto in = openLogbook->logbookInUse();
        return extsvc::LogbookRef{
            fmt::format("{}|{}|{}", profileScope(), in.shared, in.handle ? in.handle->Path() : std::string()),
            in.repo};
      },
      .emit = [this](const std::string& name, const nlohmann::json& payload) { Emit(name, payload); },
      .log = [](const std::string& line) { applog::Print(line); },
      .uploads = extsvc::UploadFunctions(),
      // The data folder is known once start-up has found it.
      .journalPath = [this] {
        return dataDir.empty() ? std::string() : (std::filesystem::path(dataDir) / "uploads-in-flight.json").string();
      },
      .spawn = [this](std::function<void()> work) { tasks.Submit(std::move(work)); },
      // Tests set the CA bundle after the App is made.
      .caFile = [this] { return httpCaFile; },
      .enrichContacted = [this](qso::QSO& q) { refdata->enrichContactedFromCty(q); },
      .invalidateAwardStats = [this] { logbook->invalidateAwardStats(); },
      .contactsAdded = [this](const std::shared_ptr<qso::Repo>& into,
                              std::span<const qso::QSO> added) { logbook->contactsAdded(into, added); },
      .awardStats = [this](const std::string& code) -> Result<std::vector<extsvc::AwardRowTotals>> {
        auto stats = awards->GetAwardStats(code);
        if (!stats) return std::unexpected(stats.error());
        std::vector<extsvc::AwardRowTotals> rows;
        for (const auto& r : stats->Rows) rows.push_back({r.Label, r.Total, r.GrandTotal});
        return rows;
      },
  });
  auto uploads = std::make_shared<UploadsHook>(extsvc);
  hooks.uploads = uploads;
  // The close asks the manager, which start-up makes: before that nothing
  // waits.
  closeUploads = CloseUploads{
      .count = [svc = extsvc] { return svc->manager() ? svc->manager()->CloseUploadCount() : std::int64_t{0}; },
      .flush = [svc = extsvc] { return svc->manager() ? svc->manager()->FlushOnClose() : std::int64_t{0}; },
  };
  subsystems.Fill(lifecycle::Slot::Uploads, [this, uploads] {
    extsvc->Start();
    uploads->Start(dataDir.empty() ? std::string()
                                   : (std::filesystem::path(dataDir) / "remote-deletes-pending.json").string());
  });
}

}  // namespace karvex::app
