// Manager owns the cluster sessions, one per running server, keyed by the
// server's id, and hands their lines, spots and status changes out through
// the callbacks it was made with (see Callbacks in session.h).
//
// Threads: every operation may be called from any thread. Start and stop
// requests are carried out one at a time, so at most one session per id
// exists.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "cluster/nodes/clock.h"
#include "cluster/nodes/config.h"
#include "cluster/nodes/session.h"

namespace karvex::cluster {

class Manager {
 public:
  explicit Manager(Callbacks callbacks, std::shared_ptr<Clock> clock = SystemClock());
  // Stops every session (without a status notice): their threads must not
  // outlive the callbacks.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // StartServer stops the session of config.ID, then starts one with that
  // login only when the server is enabled and has a host.
  void StartServer(const ServerConfig& config, const std::string& login);
  // StopServer removes and stops the session of that id, returning once its
  // task has ended; an id without a session does nothing.
  void StopServer(std::int64_t id);
  // StopAll stops every session and raises the status callback, also when
  // there was none.
  void StopAll();
  // SendCommand writes one command to the node of that server. Errors: "no
  // active session for server %d", "session %q not connected", or the write's.
  karvex::Status SendCommand(std::int64_t id, std::string_view text);
  // Status copies every session's status, in no particular order.
  std::vector<ServerStatus> Status() const;

 private:
  void notify();

  const Callbacks callbacks_;  // OnStatus here is the manager's own notice
  const std::shared_ptr<Clock> clock_;
  std::mutex lifecycleMu_;  // one start or stop at a time
  mutable std::shared_mutex mu_;  // guards sessions_ only
  std::unordered_map<std::int64_t, std::shared_ptr<Session>> sessions_;
};

}  // namespace karvex::cluster
