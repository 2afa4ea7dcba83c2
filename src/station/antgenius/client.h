// The client of an Antenna Genius antenna switch over its line protocol on
// TCP (port 9007). A worker connects, answers the switch's request for
// authentication, keeps the antenna list and each radio port's antenna from
// the lines the switch sends, and reconnects after a loss; a second worker
// per connection asks for the ports every 3 s. Activate selects an antenna.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "station/link/poll_task.h"

namespace karvex::antgenius {

inline constexpr int kDefaultPort = 9007;

struct Antenna {
  int Index = 0;
  std::string Name;
  int Bands = 0;
};

struct Status {
  bool Connected = false;
  std::string Host;
  std::string LastError;
  int PortA = 0;
  int PortB = 0;
  bool TxA = false;
  bool TxB = false;
  // Null until the first antenna line; replaced, never changed in place, so
  // copies handed out stay valid.
  std::shared_ptr<const std::vector<Antenna>> Antennas;
};

nlohmann::ordered_json ToJSON(const Status& s);

// kvInt reads the decimal integer after the first "<key>=" in a line, up to
// the next blank; 0 when the key is missing or the value is no integer.
int kvInt(std::string_view line, std::string_view key);
// isPlaceholderName: the switch's default name, "antenna <n>" in any case.
bool isPlaceholderName(std::string_view name);

// The protocol's times, made shorter by tests.
struct Timings {
  std::chrono::milliseconds dial{5000};
  std::chrono::milliseconds idle{12000};  // without a byte this long the connection ends
  std::chrono::milliseconds pause{2000};  // between connections
  std::chrono::milliseconds keepalive{3000};
  std::chrono::milliseconds write{3000};
  std::chrono::milliseconds reply{3000};  // for the answer to a selection
};

struct Options {
  Timings timings;
  std::function<void(std::string_view)> log;  // the application log when none
};

class Client {
 public:
  // A port outside 1 to 65535 becomes 9007; the password is trimmed.
  static std::unique_ptr<Client> New(std::string host, int port, std::string password, Options options = {});
  // Stops the client and waits for its workers.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  karvex::Status Start();
  // Stop closes the connection without waiting for the workers.
  void Stop();
  antgenius::Status GetStatus() const;

  // Activate selects antenna `antenna` (0 clears) for port 1 (A) or 2 (B),
  // waits for the switch's answer and reads the port back. Errors beside
  // the arguments': "antgenius: port set refused (R|<code>|<text>)",
  // "antgenius: no reply to \"port set\"", the write's.
  karvex::Status Activate(int port, int antenna);

  struct State;

 private:
  explicit Client(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
  devlink::PollTask task_;  // after s_: joined before the state goes
};

}  // namespace karvex::antgenius
