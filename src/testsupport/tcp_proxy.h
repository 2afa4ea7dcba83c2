// A loopback TCP proxy for tests of lost links: it forwards every connection
// made to it to one target, and on demand refuses new connections, resets the
// open ones, stalls (takes connections and carries no byte either way), or
// loses the answer to one chosen request: the request reaches the target,
// which acts on it, and the link breaks before the answer gets back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace karvex::testing {

class TcpProxy {
 public:
  // Listens on 127.0.0.1 at a free port and forwards to target_host:target_port.
  // Starts in forwarding mode. Aborts the test program if it cannot listen.
  TcpProxy(std::string target_host, std::uint16_t target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  std::uint16_t port() const;

  // Forward carries bytes both ways again, listening again if it refused.
  void Forward();
  // Refuse stops listening, so a new connection is refused by the system;
  // connections already open carry on.
  void Refuse();
  // Stall accepts new connections but connects them nowhere, and stops
  // carrying bytes on the open ones (held, not lost, until Forward).
  void Stall();
  // ResetAll ends every open connection with a reset, both sides.
  void ResetAll();
  // OpenConnections counts the connections the proxy holds now.
  int OpenConnections();
  // LoseAnswerTo arms the proxy once: the next request from a client that
  // carries `marker` (its bytes anywhere in what the client sends) is
  // delivered to the target whole, and as soon as the target starts to
  // answer, that connection is reset both ways; the client never sees the
  // answer. A database server has then run and committed the statement while
  // its client learns only that the link broke. Arming again replaces a
  // marker not yet seen.
  void LoseAnswerTo(std::string marker);
  // AnswersLost counts the answers LoseAnswerTo has kept from clients.
  int AnswersLost();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace karvex::testing
