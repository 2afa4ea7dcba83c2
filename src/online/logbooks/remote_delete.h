// Withdrawing deleted contacts from the online logbooks that can delete
// them: the QRZ logbook (by the log id QRZ gave at upload) and Club Log (by
// the contact's callsign, exact start time and band).
//
// The logbook deletes its rows first and hands the records over afterwards,
// so no remote copy is withdrawn while the contact is still in the log. A
// remote failure only becomes a line of the application log: the user asked
// for the local delete, which has happened whatever the services say.
//
// The logbook key, the Club Log password and the keys travel only in request
// bodies; the lines hold ids, callsigns, result texts and error texts.
//
// Every request is made one after another, each bounded by the 20 s time-out
// of the client; DeleteRemoteCopies runs on the caller's thread, a
// RemoteDeleter on its own. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "online/logbooks/config.h"
#include "online/logbooks/form.h"
#include "online/logbooks/http.h"
#include "online/logbooks/log.h"
#include "logbook/qso/qso.h"

namespace karvex::extsvc {

inline constexpr std::chrono::seconds kRemoteDeleteTimeout{20};
inline constexpr std::size_t kPostFormReplyMax = 64 * 1024;

// The extras key under which a QRZ upload's log id is kept.
inline constexpr std::string_view kQRZLogIDKey = "APP_KARVEX_QRZ_LOGID";

// postForm posts a form with the program's User-Agent and reads at most
// 64 KiB of the reply, which it gives untrimmed with status 200. Without a
// client it makes one with `timeout`. Errors: "build request: …", "request
// failed: …", "read response: …", "http <status>: <reply trimmed>".
Result<std::string> postForm(const Context& ctx, Client* client, const std::string& url, std::vector<Field> fields,
                             std::chrono::milliseconds timeout);

// DeleteQRZ deletes records of the QRZ logbook by their log ids and gives
// "RESULT=<OK|PARTIAL|FAIL> COUNT=<n>". Errors: "qrz: api key not set",
// "qrz: no logid recorded for this QSO — it can only be removed on QRZ.com",
// "qrz: <postForm's error>", "qrz: the logbook key was refused" (AUTH),
// `qrz: unexpected reply "<reply>"`.
Result<std::string> DeleteQRZ(const Context& ctx, Client* client, std::string_view key,
                              const std::vector<std::string>& logIDs);

// DeleteClublog asks Club Log to delete the contact it matches on call,
// start time and band; with status 200 it is done whatever the reply says,
// which is given trimmed. Errors: the account checks, "clublog: no callsign
// to delete", "clublog: the QSO has no time — Club Log matches on it
// exactly", `clublog: band "<band>" is not one Club Log accepts for
// deletion`, "clublog: <postForm's error>".
Result<std::string> DeleteClublog(const Context& ctx, Client* client, const ServiceConfig& cfg,
                                  std::string_view callsign, qso::Time start, std::string_view band);

// clublogBandID: Club Log's id of a band (any case, blanks around), none
// for a band Club Log does not take for deletion.
std::optional<int> clublogBandID(std::string_view band);

// clublogDateTime: the instant in UTC as "YYYY-MM-DD HH:MM:SS".
std::string clublogDateTime(qso::Time t);

// RemoteDeletionWanted: the record asks for remote deletes and QRZ or Club
// Log is usable for them.
bool RemoteDeletionWanted(const ExternalServices& e);

// DeleteRemoteCopies withdraws the given contacts, already deleted from the
// log, from QRZ then Club Log, contact after contact, writing one line per
// outcome to `log`. Does nothing unless RemoteDeletionWanted(e). Without a
// client it makes one (default options, 20 s) for all its requests.
void DeleteRemoteCopies(const Context& ctx, Client* client, const ExternalServices& e,
                        std::span<const qso::QSO> deleted, const LogSink& log);

// DeleteJournal: the remote deletes not yet made, so that a program that
// dies between a local delete and the withdrawal of its online copies makes
// the withdrawal at its next start. The contacts are written down, with what
// the services need to find their copies, before the local delete commits,
// and struck off once their withdrawal was asked (whatever the services
// answered). A JSON file in the data folder, replaced whole through a
// temporary name as the upload journal is; a missing or unreadable file is an
// empty list.
//
// Any thread.
class DeleteJournal {
 public:
  explicit DeleteJournal(std::string path);
  // Add records the contacts of a logbook (by its identity) and returns once
  // they are on disk.
  Status Add(const std::string& logbook, std::span<const qso::QSO> deleted);
  Status Remove(const std::string& logbook, std::span<const std::int64_t> ids);
  // Of: the recorded contacts of one logbook, in the order recorded.
  std::vector<qso::QSO> Of(const std::string& logbook) const;

 private:
  struct Entry {
    std::string logbook;
    qso::QSO record;
  };
  Status write(std::unique_lock<std::mutex>& lock);

  std::string path_;
  mutable std::mutex mu_;
  std::mutex writing_;  // one write at a time, in the order of the changes
  std::vector<Entry> entries_;
};

// RemoteDeleter withdraws deleted contacts on a thread of its own, in the
// order they were deleted, so that the user's delete returns as soon as the
// log has changed: a service that stalls holds its requests up to 20 s each,
// which for a large selection would hold the page's call for hours. The
// accounts are those in force at the delete. Stopping (the destructor)
// cancels the request under way and logs how many contacts were left
// unwithdrawn; with a journal they are withdrawn at the next start, without
// one they stay in the services, to be removed there by hand.
class RemoteDeleter {
 public:
  explicit RemoteDeleter(LogSink log, std::shared_ptr<DeleteJournal> journal = nullptr);
  ~RemoteDeleter();
  RemoteDeleter(const RemoteDeleter&) = delete;
  RemoteDeleter& operator=(const RemoteDeleter&) = delete;

  // Submit queues the contacts and returns at once; each is struck off the
  // journal under `logbook` once its withdrawal was asked.
  void Submit(ExternalServices accounts, std::vector<qso::QSO> deleted, std::string logbook = {});
  DeleteJournal* journal() const { return journal_.get(); }

 private:
  struct Job {
    ExternalServices accounts;
    std::vector<qso::QSO> deleted;
    std::string logbook;
  };
  void run(std::stop_token stop);

  LogSink log_;
  std::shared_ptr<DeleteJournal> journal_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<Job> jobs_;
  std::jthread worker_;  // last: started once the rest is ready
};

}  // namespace karvex::extsvc
