// The client of one PowerGenius XL amplifier over its line protocol on TCP
// (port 9008). A worker connects and asks for the status every 1.5 s; the
// page switches operate/standby and sets the fan mode over the same
// connection, each command a whole write-then-read exchange.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "station/link/clock.h"
#include "station/link/poll_task.h"

namespace karvex::powergenius {

inline constexpr int kDefaultPort = 9008;

struct Status {
  bool Connected = false;
  std::string Host;
  std::string LastError;
  std::string State;
  std::string FanMode;
  double Temperature = 0;
  bool Operate = false;
};

// ToJSON gives the page's record; the texts marked optional are left out when empty.
nlohmann::ordered_json ToJSON(const Status& s);

// The protocol's times, made shorter by tests.
struct Timings {
  std::chrono::milliseconds poll{1500};
  std::chrono::milliseconds dial{5000};
  std::chrono::milliseconds io{3000};          // each write, each reply, the greeting line
  std::chrono::milliseconds fanPending{3000};  // a fan mode just set outweighs reports this long
};

struct Options {
  Timings timings;
  std::function<void(std::string_view)> log;  // the application log when none
  // The clock that paces the polls and times the fan-mode rule; the
  // system's when none.
  std::shared_ptr<devlink::Clock> clock;
};

class Client {
 public:
  // A port outside 1 to 65535 becomes 9008.
  Client(std::string host, int port, Options options = {});
  // Stops the client and waits for its worker.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  karvex::Status Start();
  // Stop closes the connection without waiting for the worker.
  void Stop();
  powergenius::Status GetStatus() const;

  karvex::Status SetOperate(bool on);
  // SetFanMode takes STANDARD, CONTEST or BROADCAST in any case and blanks.
  karvex::Status SetFanMode(std::string_view mode);

  // command sends one command and gives its reply line, trimmed and applied.
  Result<std::string> command(std::string_view cmd);

  struct State;

 private:
  std::shared_ptr<State> s_;
  devlink::PollTask task_;  // after s_: joined before the state goes
};

}  // namespace karvex::powergenius
