// The outbox's parking, page view and replays (see service.h).
#include "core/outbox/service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "core/applog/applog.h"

namespace karvex::outbox {

namespace {

// waitInterval is the loop's clock: it waits one interval, or less when the
// loop is stopped, and tells whether the loop goes on.
bool waitInterval(std::stop_token stop, std::chrono::milliseconds interval) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_for(lock, stop, interval, [] { return false; });
  return !stop.stop_requested();
}

// Pinger asks the logbook for a sign of life within a time limit. A stalled
// server holds a ping for the link's whole read time-out (minutes), so the
// ping runs on a thread of its own that is left to end by itself when the
// limit passes, keeping the handle alive until then. While such a ping is
// still out no other is started: the server has not answered yet.
class Pinger {
 public:
  bool alive(std::shared_ptr<db::DB> handle, std::chrono::milliseconds limit, std::stop_token stop) {
    if (last_ && !last_->finished()) return false;
    auto outcome = std::make_shared<Outcome>();
    last_ = outcome;
    std::thread([handle = std::move(handle), outcome] {
      bool ok = handle->Ping().has_value();
      std::lock_guard lock(outcome->mu);
      outcome->done = true;
      outcome->ok = ok;
      outcome->wake.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mu);
    outcome->wake.wait_for(lock, stop, limit, [&] { return outcome->done; });
    return outcome->done && outcome->ok;
  }

 private:
  struct Outcome {
    std::mutex mu;
    std::condition_variable_any wake;
    bool done = false;
    bool ok = false;

    bool finished() {
      std::lock_guard lock(mu);
      return done;
    }
  };
  std::shared_ptr<Outcome> last_;
};

// storeParked brings one parked contact into the logbook; true when it is
// there now, stored by this call, by an earlier replay that was cut off, or
// by the insert that parked it, whose answer was lost after the server had
// stored the row.
bool storeParked(const qso::Repo& repo, const qso::QSO& q) {
  std::string id = offlineq::QueueID(q);
  if (!id.empty()) {
    auto there = repo.ExistsByQueueID(id);
    if (there && *there) return true;
    // Without an answer, storing could make a second copy.
    if (!there && db::IsConnLost(there.error())) return false;
  }
  auto added = repo.Add(offlineq::ToStore(q));
  if (added) return true;
  applog::Printf("offline: replay of {} failed: {}", q.callsign, added.error().text);
  return false;
}

// waitingFor counts the contacts that wait for the shared logbook `logbook`.
std::size_t waitingFor(const std::vector<qso::QSO>& qsos, const std::string& logbook) {
  return static_cast<std::size_t>(
      std::count_if(qsos.begin(), qsos.end(), [&](const qso::QSO& q) { return offlineq::WaitsFor(q, logbook); }));
}

}  // namespace

Service::Service(Deps deps) : deps_(std::move(deps)) {}

Service::~Service() { Stop(); }

// ---- Start-up and stop. ---------------------------------------------------------------

void Service::Start() {
  auto queue = std::make_shared<offlineq::Queue>(Trimmed(deps_.dataDir()));
  queue_ = queue;
  // An outbox that cannot be read counts as empty here; the page shows why.
  if (auto waiting = queue->Pending(); waiting && !waiting->empty()) {
    offlineMode = true;
    applog::Printf("offline: {} QSO(s) waiting in {}", waiting->size(), queue->Path());
  }

  loop_ = std::jthread([this](std::stop_token stop) { replayLoop(stop); });
  deps_.submit([this, queue] {
    auto waiting = queue->Pending();
    if (!waiting || waiting->empty()) return;
    auto done = replayOfflineQueue();
    if (done && *done > 0) applog::Printf("offline: replayed {} QSO(s) left over from a previous session", *done);
  });
}

void Service::Stop() {
  if (!loop_.joinable()) return;
  loop_.request_stop();
  loop_.join();
}

// ---- Parking. ---------------------------------------------------------------------------

bool Service::queueOffline(const Error& insertErr, const qso::QSO& q, const std::string& logbook) {
  auto queue = queue_.load();
  // A local logbook file is never unreachable in this sense.
  if (!queue || logbook.empty()) return false;
  auto id = queue->Append(offlineq::ForLogbook(q, logbook));
  if (!id) {
    applog::Printf("offline: FAILED to park {} in the outbox: {} (original: {})", q.callsign, id.error().text,
                   insertErr.text);
    return false;
  }
  applog::Printf("offline: DB unreachable ({}) — parked {} in the outbox (id {})", insertErr.text, q.callsign, *id);
  offlineMode = true;
  emitOfflineStatus();
  return true;
}

// ---- The page's view. -----------------------------------------------------------------------

offlineq::OfflineStatus Service::GetOfflineStatus() {
  auto queue = queue_.load();
  if (!queue) return {};
  offlineq::OfflineStatus status;
  std::vector<qso::QSO> readSoFar;
  if (auto waiting = queue->Pending(&readSoFar); waiting) {
    status.Pending = static_cast<std::int64_t>(waiting->size());
  } else {
    status.Pending = static_cast<std::int64_t>(readSoFar.size());
    status.Error = waiting.error().text;
  }
  status.Offline = offlineMode.load() && status.Pending > 0;
  status.Path = queue->Path();
  return status;
}

void Service::emitOfflineStatus() {
  if (!deps_.windowOpen() || !queue_.load()) return;
  emit("offline:status", GetOfflineStatus());
}

Result<std::vector<qso::QSO>> Service::GetPendingQSOs() {
  auto queue = queue_.load();
  if (!queue) return std::vector<qso::QSO>{};
  return queue->Pending();
}

Result<std::int64_t> Service::Pending() {
  auto queue = queue_.load();
  if (!queue) return 0;
  auto waiting = queue->Pending();
  if (!waiting) return std::unexpected(waiting.error());
  return static_cast<std::int64_t>(waiting->size());
}

Result<std::int64_t> Service::RetryOfflineSync() { return replayOfflineQueue(); }

// ---- Replay. ------------------------------------------------------------------------------

Result<std::int64_t> Service::replayOfflineQueue() { return replayOffline({}); }

void Service::settleOfflineMode(const offlineq::Queue& queue, bool waiting) {
  offlineMode = waiting;
  // A park that came after the rewrite may have turned the mode on just
  // before the line above turned it off; the outbox itself has the last word.
  if (!waiting && queue.Count() > 0) offlineMode = true;
}

Result<std::int64_t> Service::replayOffline(std::stop_token stop) {
  auto queue = queue_.load();
  if (!queue || !deps_.logbookInUse().repo) return 0;
  std::lock_guard oneAtATime(replayMu_);
  // Taken after the wait: a logbook switch may have happened meanwhile.
  const Logbook logbook = deps_.logbookInUse();
  if (!logbook.repo) return 0;

  offlineq::Snapshot read;
  if (auto st = queue->Read(read); !st) return std::unexpected(st.error());
  if (read.qsos.empty()) {
    settleOfflineMode(*queue, false);
    emitOfflineStatus();
    return 0;
  }

  std::int64_t done = 0;
  std::size_t elsewhere = 0;
  std::vector<qso::QSO> kept;
  for (auto& q : read.qsos) {
    // A contact waits for its own shared logbook: the local one the program
    // falls back on while the server is down, or another profile's, would
    // take it out of the outbox for good without it ever reaching the
    // logbook it was logged for.
    if (!offlineq::WaitsFor(q, logbook.shared)) {
      ++elsewhere;
      kept.push_back(std::move(q));
      continue;
    }
    // A stopping program keeps the rest for the next start.
    if (!stop.stop_requested() && storeParked(*logbook.repo, q)) {
      deps_.contactsAdded(logbook.repo, std::span<const qso::QSO>(&q, 1));
      ++done;
    } else {
      kept.push_back(std::move(q));
    }
  }
  if (elsewhere > 0) {
    applog::Printf("offline: {} QSO(s) wait for a shared logbook that is not the one in use; they stay in the outbox",
                   elsewhere);
  }
  // Nothing stored and nothing dropped: the outbox stays exactly as it is.
  if (done == 0 && read.skipped == 0) {
    settleOfflineMode(*queue, true);
    emitOfflineStatus();
    return 0;
  }

  // The rewrite drops what is stored and what is no contact; neither goes
  // without a copy. Stored contacts are safe in the logbook, so only an
  // unreadable record makes a failed copy stop the rewrite.
  if (done > 0 || read.skipped > 0) {
    auto archived = queue->Archive();
    if (!archived) {
      applog::Printf("offline: archive failed: {}", archived.error().text);
      if (read.skipped > 0) return FailWrap("offline: rewrite outbox", archived.error());
    } else if (!archived->empty()) {
      applog::Printf("offline: outbox archived to {}", *archived);
    }
  }
  auto left = queue->RewriteSince(read, kept);
  if (!left) return FailWrap("offline: rewrite outbox", left.error());

  settleOfflineMode(*queue, *left > 0);
  emitOfflineStatus();
  if (done > 0) {
    emit("logbook:changed");
    emit("toast", fmt::format("{} QSO(s) en attente ont été enregistrés", done));
  }
  return done;
}

void Service::replayLoop(std::stop_token stop) {
  auto wait = offlineWait ? offlineWait : waitInterval;
  Pinger pinger;
  while (wait(stop, offlineReplayEvery)) {
    // A start that fell back to the local logbook comes back to the shared
    // one here, at the outbox's pace.
    deps_.reconnectSharedLogbook();
    auto queue = queue_.load();
    if (!queue) continue;
    auto waiting = queue->Pending();
    if (!waiting || waiting->empty()) continue;
    const Logbook logbook = deps_.logbookInUse();
    if (!logbook.handle) continue;
    // Only the logbook the contacts wait for is worth a ping.
    if (waitingFor(*waiting, logbook.shared) == 0) continue;
    if (!pinger.alive(logbook.handle, offlinePingTimeout, stop)) continue;
    auto done = replayOffline(stop);
    if (!done) {
      applog::Printf("offline: replay failed: {}", done.error().text);
    } else if (*done > 0) {
      applog::Printf("offline: replayed {} QSO(s) into the logbook", *done);
    }
  }
}

void Service::emit(const std::string& name, const nlohmann::json& payload) {
  if (deps_.emit) deps_.emit(name, payload);
}

// ---- Registration. ------------------------------------------------------------------------------

void Service::RegisterOperations(bridge::OperationTable& table) {
  table.Add("GetOfflineStatus", [this] { return GetOfflineStatus(); });
  table.Add("GetPendingQSOs", [this] { return GetPendingQSOs(); });
  table.Add("RetryOfflineSync", [this] { return RetryOfflineSync(); });
}

}  // namespace karvex::outbox
