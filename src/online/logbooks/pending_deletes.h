// The remote deletes of the running program: the deleter thread, the record
// of the deletes not yet made (kept beside the data) and their resumption
// once per logbook and run. The accounts are read anew on every delete, so a
// change saved in the settings applies to the next one.
//
// Thread rules: every method may be called from any thread; they run one at
// a time under the object's lock.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"
#include "online/logbooks/log.h"
#include "online/logbooks/remote_delete.h"
#include "online/logbooks/service.h"

namespace karvex::extsvc {

class PendingDeletes {
 public:
  // `log` receives the lines of the deletes and of their record.
  PendingDeletes(std::shared_ptr<AppService> svc, LogSink log);

  // Start gives the deleter the record of pending deletes kept at `path`
  // ("": none) and asks the services for the contacts it holds for the
  // logbook open now. A start again stops the deleter of the one before.
  void Start(const std::string& path);
  // ResumeAfterUnlock takes up the recorded deletes of the open logbook that
  // waited for a saved password; nothing before Start.
  void ResumeAfterUnlock();
  // Record writes down the contacts about to be deleted from `from` and gives
  // the name they are recorded under; "" when there is no record, when
  // another logbook is open now, or when the write failed (logged).
  std::string Record(std::span<const qso::QSO> doomed, const std::shared_ptr<qso::Repo>& from);
  // Forget strikes off recorded contacts that were not deleted.
  void Forget(std::span<const qso::QSO> doomed, const std::string& logbook);
  // Submit hands contacts already deleted from the log to the deleter's
  // thread and returns at once; each request ends at its client's 20 s
  // time-out.
  void Submit(std::span<const qso::QSO> deleted, const std::string& logbook);

 private:
  // resumePending submits the recorded contacts of the open logbook that are
  // gone from it, once a run; one still there was never deleted (the program
  // died before the delete committed) and is only struck off. While a
  // service that deletes waits for its password they all wait: asked
  // without it, they would be struck off unasked.
  void resumePending();

  std::shared_ptr<AppService> svc_;
  LogSink log_;
  std::mutex mu_;  // guards deleter_ and resumed_
  std::unique_ptr<RemoteDeleter> deleter_;
  std::set<std::string> resumed_;  // the logbooks whose recorded deletes were taken up
};

}  // namespace karvex::extsvc
