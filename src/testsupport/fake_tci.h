// A TCI server playing the radio for the TCI driver's tests and benchmark: a
// WebSocket server on 127.0.0.1 (port 0) that records every text message a
// client sends, sends the notifications a test scripts (several in one
// message if it likes), and can close its side or stop reading. Beside it, a
// black-hole listener that accepts connections and never answers, for dials
// that must time out or be interrupted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace karvex::testing {

class FakeTCIServer {
 public:
  FakeTCIServer();
  ~FakeTCIServer();
  FakeTCIServer(const FakeTCIServer&) = delete;
  FakeTCIServer& operator=(const FakeTCIServer&) = delete;

  int Port() const;
  int Connections() const;  // handshakes completed
  bool WaitConnections(int n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

  std::vector<std::string> Received() const;
  bool WaitReceived(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;
  // The status of the close frame the client sent, once it sent one.
  std::optional<std::uint16_t> ClientCloseCode() const;
  bool WaitClientClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

  // Send writes one text message to the client connected last.
  void Send(const std::string& text);
  // CloseClient closes the connection from the server's side (status 1000).
  void CloseClient();
  // Stall stops reading the client's messages until Resume; a read already
  // waiting takes one more.
  void Stall();
  void Resume();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class BlackHoleListener {
 public:
  BlackHoleListener();
  ~BlackHoleListener();
  int Port() const;
  int Accepted() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace karvex::testing
