// A scripted line device for tests: a loopback TCP listener whose thread
// greets each connection, answers each line it receives through the test's
// handler and records what came in, as a PowerGenius or an Antenna Genius
// would. The test may push bytes, go silent or close at any time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace karvex::devlink::testing {

class LineServer {
 public:
  // A handler gives the bytes to write back for one line ("" for none).
  using Handler = std::function<std::string(const std::string& line)>;

  LineServer();  // on 127.0.0.1, a free port
  // On a given loopback address and port, for a device whose port is fixed
  // (127.0.0.N keeps tests that run at once apart).
  LineServer(const std::string& address, int port);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  int Port() const;
  void SetGreeting(std::string bytes);  // written as each connection opens
  void SetHandler(Handler h);
  void Push(std::string bytes);         // written to the current connection now
  void CloseConn();                     // the device hangs up
  void StopListening();                 // later dials are refused
  int Connections() const;
  // Lines received, without their line ends, over all connections.
  std::vector<std::string> Lines() const;
  int Count(const std::string& line) const;
  bool WaitLines(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool WaitCount(const std::string& line, int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool WaitConnections(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // WaitHangup: true once the client closed the current connection.
  bool WaitHangup(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace karvex::devlink::testing
