// The online logbooks in the running program (extsvc::AppService): the
// upload manager made at its start-up slot, fed every contact logged here or
// by another program, and re-armed whenever the stored accounts may have
// changed under it.
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "app/app.h"
#include "core/applog/applog.h"
#include "online/logbooks/remote_delete.h"
#include "online/logbooks/uploads.h"
#include "core/settings/waiting.h"

namespace karvex::app {

namespace {

void logLine(const std::string& line) { applog::Print(line); }

// UploadsHook hands the logging paths' new contacts to the upload manager
// and the deleted ones to the online logbooks that can withdraw them. The
// accounts and the switch are read anew on every delete, so a change saved
// in the settings applies to the next one.
class UploadsHook : public Uploads {
 public:
  explicit UploadsHook(std::shared_ptr<extsvc::AppService> svc) : svc_(std::move(svc)) {}
  void OnQSOLogged(std::int64_t id, const std::shared_ptr<qso::Repo>& storedIn) override {
    svc_->OnQSOLogged(id, storedIn);
  }
  void recordDueUploads(std::int64_t id, const std::shared_ptr<qso::Repo>& storedIn) override {
    svc_->RecordDueUploads(id, storedIn);
  }
  bool remoteDeletionWanted() override { return extsvc::RemoteDeletionWanted(svc_->Load()); }

  // Start gives the deleter the record of pending deletes kept at `path`
  // ("": none) and asks the services for the contacts it holds for the
  // logbook open now.
  void Start(const std::string& path) {
    std::lock_guard lock(mu_);
    deleter_.reset();  // a start again (tests) stops the deleter of the one before
    resumed_.clear();
    deleter_ = std::make_unique<extsvc::RemoteDeleter>(
        logLine, path.empty() ? nullptr : std::make_shared<extsvc::DeleteJournal>(path));
    resumePending();
  }

  void resumeAfterUnlock() override {
    if (auto* manager = svc_->manager()) manager->ResumeRecorded();
    std::lock_guard lock(mu_);
    if (deleter_) resumePending();
  }

  std::string recordRemoteDeletes(std::span<const qso::QSO> doomed, const std::shared_ptr<qso::Repo>& from) override {
    std::lock_guard lock(mu_);
    extsvc::DeleteJournal* journal = deleter_ ? deleter_->journal() : nullptr;
    if (!journal) return {};
    const extsvc::LogbookRef open = svc_->OpenLogbook();
    Status st = open.store == from ? journal->Add(open.identity, doomed) : Status(Fail("another logbook is open"));
    if (!st) {
      applog::Printf("extsvc: the remote deletes of {} QSO(s) could not be recorded: {}", doomed.size(),
                     st.error().text);
      return {};
    }
    return open.identity;
  }
  void forgetRemoteDeletes(std::span<const qso::QSO> doomed, const std::string& logbook) override {
    std::lock_guard lock(mu_);
    extsvc::DeleteJournal* journal = deleter_ ? deleter_->journal() : nullptr;
    if (!journal || logbook.empty()) return;
    std::vector<std::int64_t> ids;
    for (const auto& q : doomed) ids.push_back(q.id);
    if (auto st = journal->Remove(logbook, ids); !st) {
      applog::Printf("extsvc: record of remote deletes: {}", st.error().text);
    }
  }
  // The delete returns once the log has changed; the services are asked on
  // the deleter's thread, each request ending at its client's 20 s time-out.
  void deleteRemoteCopies(std::span<const qso::QSO> deleted, const std::string& logbook) override {
    std::lock_guard lock(mu_);
    if (!deleter_) deleter_ = std::make_unique<extsvc::RemoteDeleter>(logLine);
    deleter_->Submit(svc_->Load(), std::vector<qso::QSO>(deleted.begin(), deleted.end()), logbook);
  }

 private:
  // resumePending submits the recorded contacts of the open logbook that are
  // gone from it, once a run; one still there was never deleted (the program
  // died before the delete committed) and is only struck off. While a
  // service that deletes waits for its password they all wait: asked
  // without it, they would be struck off unasked.
  void resumePending() {
    extsvc::DeleteJournal* journal = deleter_->journal();
    const extsvc::LogbookRef open = svc_->OpenLogbook();
    if (!journal || !open.store || resumed_.contains(open.identity)) return;
    for (extsvc::Service s : svc_->WaitingServices()) {
      if (s != extsvc::Service::QRZ && s != extsvc::Service::Clublog) continue;
      if (auto waiting = journal->Of(open.identity); !waiting.empty()) {
        applog::Printf("extsvc: {} deleted QSO(s) not yet withdrawn from the online logbooks: {}", waiting.size(),
                       settings::kWaitingForUnlock);
      }
      return;
    }
    resumed_.insert(open.identity);
    std::vector<qso::QSO> gone;
    std::vector<std::int64_t> kept;
    for (qso::QSO& q : journal->Of(open.identity)) {
      auto now = open.store->GetByID(q.id);
      if (now && now->callsign == q.callsign && now->qso_date == q.qso_date) {
        kept.push_back(q.id);
      } else if (now || now.error().Is(ErrorKind::NoRows)) {
        gone.push_back(std::move(q));
      }  // unreadable now: left recorded for a later start
    }
    if (!kept.empty()) (void)journal->Remove(open.identity, kept);
    if (gone.empty()) return;
    applog::Printf("extsvc: {} deleted QSO(s) not withdrawn from the online logbooks when the program ended; "
                   "withdrawing them now",
                   gone.size());
    deleter_->Submit(svc_->Load(), std::move(gone), open.identity);
  }

  std::shared_ptr<extsvc::AppService> svc_;
  std::mutex mu_;  // guards deleter_ and resumed_
  std::unique_ptr<extsvc::RemoteDeleter> deleter_;
  std::set<std::string> resumed_;  // the logbooks whose recorded deletes were taken up
};

}  // namespace

void App::wireExtsvc() {
  extsvc = std::make_shared<extsvc::AppService>(extsvc::AppService::Deps{
      .settings = [this] { return settings; },
      .logbook = [this] { return qso.load(); },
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
        auto in = logbookInUse();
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
      .invalidateAwardStats = [this] { invalidateAwardStats(); },
      .contactsAdded = [this](const std::shared_ptr<qso::Repo>& into,
                              std::span<const qso::QSO> added) { contactsAdded(into, added); },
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
