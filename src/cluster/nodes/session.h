// One telnet-style connection to a cluster node, kept up on a thread of its
// own: connect, log in by answering the node's prompts (or blindly after a
// pause), send the user's initialisation commands, read lines until the link
// drops, and reconnect with a growing back-off until stopped.
//
// The session is internal to the Manager (manager.h), which owns one per
// running server.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "cluster/nodes/clock.h"
#include "cluster/nodes/config.h"
#include "cluster/nodes/spot.h"

namespace karvex::cluster {

// Callbacks hands a session's output out. OnSpot and OnLine are called on the
// session's thread in the order the lines arrive and must not block (queue
// and return). OnStatus is called without any lock held, on the session's
// thread and on the Manager's callers; it reads the statuses through
// Manager::Status. Any of them may be empty.
struct Callbacks {
  std::function<void(Spot)> OnSpot;
  std::function<void(Line)> OnLine;
  std::function<void()> OnStatus;
};

// The delays of a session, fixed by the node conventions it follows.
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kKeepAlive{30};
inline constexpr std::chrono::seconds kReadTimeout{30};
inline constexpr std::chrono::seconds kSilenceNotice{600};
inline constexpr std::chrono::milliseconds kBlindLoginAfter{1500};
inline constexpr std::chrono::milliseconds kInitAfter{1500};
inline constexpr std::chrono::milliseconds kInitGap{700};
inline constexpr std::chrono::seconds kWriteTimeout{5};
inline constexpr std::chrono::seconds kStableAfter{30};
inline constexpr int kMaxUnparsedLogged = 10;

class Session {
 public:
  Session(ServerConfig config, std::string login, Callbacks callbacks, std::shared_ptr<Clock> clock);
  // Stops the task if it still runs.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Start launches the session task; called once.
  void Start();
  // Stop ends the connection, signals the task and waits until it has
  // ended (a connect attempt in progress ends within its time-out). A
  // second call returns at once.
  void Stop();
  // Send writes one command (trailing line endings replaced by CR LF) with
  // a 5 s deadline and shows it on the console as sent. Errors: "session %q
  // not connected" between connections, or the write's error.
  Status Send(std::string_view text);
  ServerStatus Snapshot() const;

 private:
  struct Conn;
  struct Attempt;

  void run();
  Attempt connectOnce();
  void handleLine(const std::string& line, const std::shared_ptr<Conn>& conn, std::atomic<bool>& loginSent,
                  std::optional<std::thread>& initTask, const StopSignal& connDone);
  void sendInitCommands(const StopSignal& connDone);
  void emitLine(std::string_view text, bool sent);
  void setStatus(const std::function<void(ServerStatus&)>& change);
  void log(std::string_view message);

  const ServerConfig config_;
  const std::string login_;
  const Callbacks callbacks_;
  const std::shared_ptr<Clock> clock_;

  mutable std::shared_mutex mu_;  // guards status_, conn_, stopped_
  ServerStatus status_;
  std::shared_ptr<Conn> conn_;
  bool stopped_ = false;

  StopSignal stop_;
  std::thread task_;
  int spots_ = 0;          // session task only
  int unparsedLogged_ = 0; // session task only
  bool cutLogged_ = false; // session task only
};

}  // namespace karvex::cluster
