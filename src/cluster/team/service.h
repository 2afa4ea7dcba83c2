// Team chat and live on-air status of a shared logbook as one service of the
// program (chat.cpp, livestatus.cpp, ops.cpp). Both live in tables of the
// logbook's own MySQL database; on any other logbook they are quiet.
//
// Thread rules: made before start-up; every operation may be called from any
// thread once made. The chat loop's values are touched only by the thread
// that runs chatTick (one at a time). liveActMu_ guards the page's last
// report, the pending publish and the last-QSO time and is never held across
// a database call. The delayed publish runs on a thread of the service's
// own, started by the first report and ended by Stop (or the destructor).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/bridge/bridge.h"
#include "rig/cat/backend.h"
#include "core/db/db.h"
#include "core/profile/profile.h"
#include "logbook/qso/repo.h"
#include "cluster/team/team.h"

namespace karvex::team {

// The operator and station calls this station speaks for: the active
// profile's operator (else its callsign) and callsign, trimmed and in upper
// case; both empty without a readable profile.
struct Identity {
  std::string op;
  std::string station;
};
Identity IdentityOf(const profile::Profile& active);

// The page's last report of its entry: frequency, band and mode, the band
// and mode trimmed and upper-cased.
struct Report {
  std::int64_t freqHz = 0;
  std::string band;
  std::string mode;
};

class Service {
 public:
  using Clock = std::chrono::system_clock;
  // The logbook in use as one picture: its handle and the store over it.
  struct Logbook {
    std::shared_ptr<db::DB> handle;
    std::shared_ptr<qso::Repo> repo;
  };
  struct Deps {
    // The logbook in use; null members without one.
    std::function<Logbook()> logbook;
    // The active profile; an error without a readable one.
    std::function<Result<profile::Profile>()> activeProfile;
    // The radio's state; not connected without rig control.
    std::function<cat::RigState()> rig;
    // Sends a page event; nothing while there is no page.
    std::function<void(const std::string& name, const nlohmann::json& payload)> emit;
    std::function<void(const std::string& line)> log;
    // Runs background work (the publish after a logged contact); empty: on
    // the caller's thread.
    std::function<void(std::function<void()>)> spawn;
    // The clock of the debounce, the on-air window, the presence pace and
    // the purge; empty: the system clock.
    std::function<Clock::time_point()> now;
    // The program's version, written in the live status row.
    std::string version;
  };

  explicit Service(Deps deps);
  // Ends the delayed publish's thread.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Stop ends the delayed publish's thread (a publish reads rig control and
  // the logbook); harmless when repeated.
  void Stop();

  Identity liveStatusOperator();

  // ---- Chat (chat.cpp).

  // ChatAvailable: the logbook in use is open and on a MySQL server.
  bool ChatAvailable();
  // SendChatMessage stores a message (trimmed, cut to 1,000 bytes at a
  // character's start); blanks store nothing and give an empty record.
  // Errors: "chat is only available on a shared MySQL logbook", "set your
  // callsign/operator in Settings → Station first", "chat message is not
  // valid UTF-8", the server's.
  Result<ChatMessage> SendChatMessage(const std::string& text);
  // GetChatHistory: the newest n messages (1..500, else 80), oldest first.
  Result<std::vector<ChatMessage>> GetChatHistory(std::int64_t n);
  // GetOnlineOperators: operators whose presence is under 120 s old.
  Result<std::vector<ChatPresence>> GetOnlineOperators();
  Status ensureChatTables(db::DB& handle);
  // chatTick is one pass of the chat loop: presence, new messages as
  // "chat:message", the hourly purge.
  void chatTick();

  // ---- Live status (livestatus.cpp).

  // ReportLiveActivity: the page's entry changed frequency, band or mode; a
  // change publishes 1.5 s after the last one of a burst.
  void ReportLiveActivity(std::int64_t freqHz, const std::string& band, const std::string& mode);
  // LastReport: what the page last reported (zero and empty before any).
  Report LastReport();
  std::vector<LiveStation> GetLiveStations();
  // LiveLastQSOAgeSec: whole seconds since the operator's last contact, -1
  // when none is known.
  std::int64_t LiveLastQSOAgeSec();
  void noteLiveQSO();
  void publishLiveStatus();
  void seedLiveLastQSO();
  std::optional<Clock::time_point> liveLastQSOTime();
  Status ensureLiveStatusTable();
  Status ensureLiveStatusTableDDL(db::DB& handle);

  // RegisterOperations adds the chat and live status operations (ops.cpp).
  void RegisterOperations(bridge::OperationTable& table);

 private:
  Clock::time_point teamNow() const;
  Logbook logbook() const;
  void log(const std::string& line) const;
  void emit(const std::string& name, const nlohmann::json& payload = nullptr) const;
  void liveTimerLoop(std::stop_token stop);

  Deps deps_;
  // The chat loop's own values; only the loop's thread (or a test calling
  // chatTick) touches them.
  struct ChatLoopState {
    std::int64_t lastID = -1;
    std::weak_ptr<db::DB> handle;
    std::optional<Clock::time_point> lastPresence;
    std::optional<Clock::time_point> lastPurge;
  } chatLoop_;
  std::mutex liveActMu_;
  std::condition_variable_any liveTimerCv_;
  Report live_;
  std::optional<Clock::time_point> livePublishDue_;
  std::optional<Clock::time_point> liveLastQSOAt_;
  std::mutex liveTableMu_;
  std::weak_ptr<db::DB> liveTableFor_;
  // The delayed publish's thread, started by the first report.
  std::jthread liveTimer_;
};

}  // namespace karvex::team
