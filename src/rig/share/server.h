// The rig-sharing server: other programs on the station read and set the rig
// this program controls, over the line protocol of protocol.h on one TCP
// port. Every read answers from the rig's current state; every write goes
// to the rig, which queues it with the program's own commands.
//
// One accepting task and one task per client, each on a thread of its own;
// a client is served strictly request by request (the reply is written
// before the next line is read), so a slow rig write holds up only the
// client that asked for it.
//
// What a peer can do is bounded: the server listens on the loopback address
// unless the owner opts into more, and then may accept only listed peers; at
// most kMaxClients clients at once; a request line of at most kMaxLine
// bytes; a client that stops reading its replies is dropped after the write
// time-out. A dropped peer's task ends with it. When every place is taken,
// the client that has gone longest without finishing a request (and at
// least the idle limit) is closed to admit a new one, so clients that
// connect and say nothing, or trickle bytes without ending a line, cannot
// lock the others out; a client that keeps asking keeps its place.
//
// Thread rules: Start and Stop may be called from any thread, one after the
// other (the owner serialises them). Stop returns once the listener is
// closed and every client task has ended, or, for a task still waiting on
// the rig after the stop wait, once its connection is closed: that task ends
// when the rig answers, touching nothing but what it shares with the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "rig/share/protocol.h"
#include "rig/share/rig.h"

namespace karvex::rigctld {

inline constexpr int kDefaultPort = 4532;
inline constexpr std::size_t kMaxClients = 32;
inline constexpr std::size_t kMaxLine = 1024;

struct Options {
  // The address to listen on: the loopback address unless the owner opted
  // into every interface ("0.0.0.0").
  std::string bind = "127.0.0.1";
  // The peers accepted besides 127.0.0.1 and ::1; empty: every peer.
  // Entries that are no IP address are ignored.
  std::vector<std::string> allow;
  std::size_t maxClients = kMaxClients;
  std::size_t maxLine = kMaxLine;
  // A reply that the client does not take within this time drops it.
  std::chrono::milliseconds writeTimeout{5000};
  // The pause after a failed accept before the next try.
  std::chrono::milliseconds acceptPause{100};
  // How long Stop waits for client tasks busy with the rig.
  std::chrono::milliseconds stopWait{3000};
  // A client that finished no request for this long may lose its place
  // to a new one when all places are taken.
  std::chrono::milliseconds idleLimit{30000};
  // The clock of the idle times; empty: the steady clock (tests move
  // their own).
  std::function<std::chrono::steady_clock::time_point()> now;
};

class Server {
 public:
  // Port 0 listens on a port the system picks (Port() tells which).
  Server(int port, std::shared_ptr<Rig> rig, LogFunc log, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Start listens and starts accepting; nothing when listening already.
  // Logs "rigctld: sharing CAT on port <port> (Hamlib NET rigctl)". Error:
  // "rigctld: listen on <port>: <cause>"; nothing then listens.
  Status Start();
  // Stop closes the listener and every client connection; harmless when
  // not listening.
  void Stop();

  bool Listening() const;
  // The port listened on (the one asked for, or the system's pick for 0);
  // 0 while not listening.
  int Port() const;
  // Clients connected now.
  std::size_t Clients() const;
  // Accepts that failed since Start; each is retried after the pause.
  std::size_t FailedAccepts() const;

  struct Run;

 private:
  int port_;
  std::shared_ptr<Rig> rig_;
  LogFunc log_;
  Options options_;
  mutable std::mutex mu_;  // run_
  std::shared_ptr<Run> run_;  // present while listening
};

}  // namespace karvex::rigctld
