/*
 * Carries contacts deleted from the open logbook on to the online services and keeps them recorded
 * until that is done. A caller records the contacts before deleting them, strikes off those that
 * stayed and submits those that went, passing along the name the recording returned. Starting and
 * unlocking both lead to one comparison of the record with the logbook, which submits what an
 * earlier run left over.
 */
#include "online/logbooks/pending_deletes.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/settings/waiting.h"

namespace karvex::extsvc {

PendingDeletes::PendingDeletes(std::shared_ptr<AppService> svc, LogSink log)
    : svc_(std::move(svc)), log_(std::move(log)) {}

void PendingDeletes::Start(const std::string& path) {
  std::lock_guard lock(mu_);
  // Released before the new journal is made; the assignment below alone would build the new
  // deleter while the old one still lived. Clearing resumed_ lets the new deleter take up the
  // record again.
  deleter_.reset();
  resumed_.clear();
  deleter_ = std::make_unique<RemoteDeleter>(log_,
                                             path.empty() ? nullptr : std::make_shared<DeleteJournal>(path));
  resumePending();
}

void PendingDeletes::ResumeAfterUnlock() {
  std::lock_guard lock(mu_);
  if (deleter_) resumePending();
}

std::string PendingDeletes::Record(std::span<const qso::QSO> doomed, const std::shared_ptr<qso::Repo>& from) {
  std::lock_guard lock(mu_);
  DeleteJournal* journal = deleter_ ? deleter_->journal() : nullptr;
  if (!journal) return {};
  const LogbookRef open = svc_->OpenLogbook();
  // Store and identity come from one OpenLogbook answer, so contacts of a logbook closed meanwhile
  // are never filed under the name of its successor.
  Status st = open.store == from ? journal->Add(open.identity, doomed) : Status(Fail("another logbook is open"));
  if (!st) {
    log_(fmt::format("extsvc: the remote deletes of {} QSO(s) could not be recorded: {}", doomed.size(),
                          st.error().text));
    return {};
  }
  return open.identity;
}

void PendingDeletes::Forget(std::span<const qso::QSO> doomed, const std::string& logbook) {
  std::lock_guard lock(mu_);
  DeleteJournal* journal = deleter_ ? deleter_->journal() : nullptr;
  if (!journal || logbook.empty()) return;
  std::vector<std::int64_t> ids;
  for (const auto& q : doomed) ids.push_back(q.id);
  if (auto st = journal->Remove(logbook, ids); !st) {
    log_(fmt::format("extsvc: record of remote deletes: {}", st.error().text));
  }
}

void PendingDeletes::Submit(std::span<const qso::QSO> deleted, const std::string& logbook) {
  std::lock_guard lock(mu_);
  // Without Start there is no journal: the deletes are still made, but not remembered.
  if (!deleter_) deleter_ = std::make_unique<RemoteDeleter>(log_);
  deleter_->Submit(svc_->Load(), std::vector<qso::QSO>(deleted.begin(), deleted.end()), logbook);
}

void PendingDeletes::resumePending() {
  DeleteJournal* journal = deleter_->journal();
  const LogbookRef open = svc_->OpenLogbook();
  if (!journal || !open.store || resumed_.contains(open.identity)) return;
  for (Service s : svc_->WaitingServices()) {
    if (s != Service::QRZ && s != Service::Clublog) continue;
    if (auto waiting = journal->Of(open.identity); !waiting.empty()) {
      log_(fmt::format("extsvc: {} deleted QSO(s) not yet withdrawn from the online logbooks: {}",
                            waiting.size(), settings::kWaitingForUnlock));
    }
    // Leaves before resumed_ is marked, so ResumeAfterUnlock can try again.
    return;
  }
  resumed_.insert(open.identity);
  std::vector<qso::QSO> gone;
  std::vector<std::int64_t> kept;
  for (qso::QSO& q : journal->Of(open.identity)) {
    auto now = open.store->GetByID(q.id);
    // The id alone is not enough, as another contact may have taken it: if W1AW was recorded as 7
    // and row 7 now holds K1ABC, W1AW is gone and is submitted.
    if (now && now->callsign == q.callsign && now->qso_date == q.qso_date) {
      kept.push_back(q.id);
    } else if (now || now.error().Is(ErrorKind::NoRows)) {
      gone.push_back(std::move(q));
    }  // unreadable now: left recorded for a later start
  }
  if (!kept.empty()) (void)journal->Remove(open.identity, kept);
  if (gone.empty()) return;
  log_(fmt::format("extsvc: {} deleted QSO(s) not withdrawn from the online logbooks when the program ended; "
                        "withdrawing them now",
                        gone.size()));
  deleter_->Submit(svc_->Load(), std::move(gone), open.identity);
}

}  // namespace karvex::extsvc
