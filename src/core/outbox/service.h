// The outbox of a shared logbook as one service of the program: parking a
// contact whose insert found the server gone, the page's view of what waits,
// and the replays that bring the waiting contacts into the logbook once the
// server answers again (from the loop, the page's "Retry now", the follow-up
// of a logged contact and start-up).
//
// Replays run one at a time: two replays reading the same outbox would both
// store the contacts that have no queue id, and the later rewrite would put
// back what the earlier one had stored. A contact parked while a replay runs
// is appended to the outbox; the replay's rewrite keeps it (RewriteSince).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "core/db/db.h"
#include "core/outbox/offlineq.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"

namespace karvex::outbox {

// The logbook in use as the outbox sees it: its handle, its store and its
// shared name (empty: a local file, where nothing is parked).
struct Logbook {
  std::shared_ptr<db::DB> handle;
  std::shared_ptr<qso::Repo> repo;
  std::string shared;
};

class Service {
 public:
  struct Deps {
    // The data folder the outbox file lives in.
    std::function<std::string()> dataDir;
    // The logbook in use; handle, store and shared name taken together.
    std::function<Logbook()> logbookInUse;
    // Tells the logbook's followers (worked set, awards, uploads) of the
    // contacts a replay stored.
    std::function<void(const std::shared_ptr<qso::Repo>&, std::span<const qso::QSO>)> contactsAdded;
    // After a start that fell back to the local logbook, switches to the
    // shared one once it answers; run by the loop at the outbox's pace.
    std::function<void()> reconnectSharedLogbook;
    // Runs work in the background; the close sequence drains it.
    std::function<void(std::function<void()>)> submit;
    // A page exists to show events.
    std::function<bool()> windowOpen;
    std::function<void(const std::string&, const nlohmann::json&)> emit;
  };

  explicit Service(Deps deps);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Start makes the outbox in the data folder, notes contacts left from an
  // earlier run and starts the replay loop and a one-time replay of the
  // leftovers. Start-up calls it once the logbook and its store exist; Stop
  // ends the loop (a replay under way stops after the contact it is storing).
  void Start();
  void Stop();

  // queueOffline parks a contact whose insert into the shared logbook
  // `logbook` (its shared name) failed with `insertErr`, a lost connection;
  // the contact waits for that logbook only. Nothing is parked for a local
  // logbook (an empty name). True when it was parked; either way the outcome
  // is logged.
  bool queueOffline(const Error& insertErr, const qso::QSO& q, const std::string& logbook);
  // emitOfflineStatus sends "offline:status" with GetOfflineStatus; nothing
  // without a page or a queue.
  void emitOfflineStatus();
  // GetOfflineStatus: all fields zero without a queue. A damaged outbox
  // gives the contacts read before the damage and the reading's error.
  offlineq::OfflineStatus GetOfflineStatus();
  // GetPendingQSOs: the waiting contacts; none and no error without a queue.
  // Errors: the outbox's reading ("offlineq: parse <path>: …").
  Result<std::vector<qso::QSO>> GetPendingQSOs();
  // Pending counts the waiting contacts; 0 without a queue.
  Result<std::int64_t> Pending();
  // RetryOfflineSync is the page's "Retry now": replayOfflineQueue.
  Result<std::int64_t> RetryOfflineSync();
  // replayOfflineQueue stores the contacts waiting for the logbook in use
  // into it and gives how many are now known to be there (those an earlier
  // replay stored included); 0 without a queue or a logbook. Contacts that
  // wait for another shared logbook stay, and on a local logbook (the
  // fallback while the server is down) every contact stays. One replay runs
  // at a time, others wait their turn. Emits "offline:status", and after
  // storing "logbook:changed" and a "toast". Errors: the outbox's reading,
  // "offline: rewrite outbox: …" (the outbox then stays as it was).
  Result<std::int64_t> replayOfflineQueue();

  // The outbox; absent until Start made it.
  std::shared_ptr<offlineq::Queue> queue() const { return queue_.load(); }

  void RegisterOperations(bridge::OperationTable& table);

  // Contacts are known to wait in the outbox.
  std::atomic<bool> offlineMode{false};
  // The replay loop's pace. offlineWait waits one interval and tells whether
  // the loop goes on (false once stopped); empty: the clock. Tests set these
  // before start-up to drive the ticks.
  std::chrono::milliseconds offlineReplayEvery{std::chrono::seconds(15)};
  std::chrono::milliseconds offlinePingTimeout{std::chrono::seconds(5)};
  std::function<bool(std::stop_token, std::chrono::milliseconds)> offlineWait;

 private:
  // A replay that stops early when `stop` is requested, and the offline
  // mode after a replay.
  Result<std::int64_t> replayOffline(std::stop_token stop);
  void settleOfflineMode(const offlineq::Queue& queue, bool waiting);
  // The loop first brings a fallen-back start to its shared logbook when it
  // answers, then replays every offlineReplayEvery while contacts wait for
  // the logbook in use and it answers a ping within offlinePingTimeout;
  // until `stop`.
  void replayLoop(std::stop_token stop);
  void emit(const std::string& name, const nlohmann::json& payload = nullptr);

  Deps deps_;
  std::atomic<std::shared_ptr<offlineq::Queue>> queue_;
  // One outbox replay at a time, and the replay loop's thread.
  std::mutex replayMu_;
  std::jthread loop_;
};

}  // namespace karvex::outbox
