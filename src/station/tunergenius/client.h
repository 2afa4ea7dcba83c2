// The client of one Tuner Genius XL automatic antenna tuner over its line
// protocol on TCP (port 9010). A worker keeps the connection, asks for the
// status every 400 ms and reconnects by itself, logging one line when the
// link goes down and one when it comes back; the page's four commands
// (operate, bypass, autotune, activate) are whole write-then-read exchanges
// on the same connection.
//
// Lines sent: "C<seq>|<command>\n", the sequence number counting every line
// of the client's life. Lines read: "R<seq>|<code>|<body>" replies,
// "S<seq>|<body>" status pushes and "M|<text>" messages; others are skipped.
// An exchange ends on the reply carrying its own number; a non-zero code is
// the tuner's refusal, returned as an error with the reply's body, and a
// command changes the status only when it was accepted.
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

namespace karvex::tunergenius {

inline constexpr int kDefaultPort = 9010;

struct Channel {
  bool PTT = false;
  int Band = 0;
  int Mode = 0;
  std::string ModeStr{};
  std::string Flex{};
  double FreqMHz = 0;
  bool Bypass = false;
  int Antenna = 0;

  bool operator==(const Channel&) const = default;
};

struct Status {
  bool Connected = false;
  std::string Host{};
  std::string LastError{};
  double FwdDbm = 0;
  double FwdW = 0;
  double SwrDb = 0;
  double Vswr = 0;
  bool Operate = false;
  bool Bypass = false;
  bool Tuning = false;
  int Active = 0;
  bool ThreeWay = false;
  Channel A{};
  Channel B{};
  int RelayC1 = 0;
  int RelayL = 0;
  int RelayC2 = 0;
  double FreqMHz = 0;
  int Antenna = 0;
  std::string Message{};

  bool operator==(const Status&) const = default;
};

// ToJSON gives the page's record; host, last_error and message are left out
// when empty.
nlohmann::ordered_json ToJSON(const Status& s);

// ModeName names a channel's mode number ("" for one the tuner does not define).
std::string ModeName(int mode);
// returnLossToVswr converts a return loss in dB (either sign) to a VSWR
// from 1 to 99.9.
double returnLossToVswr(double returnLossDb);

// The protocol's times, made shorter by tests.
struct Timings {
  std::chrono::milliseconds poll{400};
  std::chrono::milliseconds dial{5000};
  std::chrono::milliseconds io{3000};  // each write, each line read, the banner
};

struct Options {
  Timings timings;
  std::function<void(std::string_view)> log;  // the application log when none
  // The clock that paces the polls and measures an outage for the
  // RESTORED line; the system's when none.
  std::shared_ptr<devlink::Clock> clock;
};

class Client {
 public:
  // The remote code is trimmed; a port outside 1 to 65535 becomes 9010.
  // Nothing is opened.
  Client(std::string host, int port, std::string password, Options options = {});
  // Stops the client and waits for its worker.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  karvex::Status Start();
  // Stop ends the worker at its next wait and closes the connection at once,
  // which cuts an exchange under way short. Does not wait.
  void Stop();
  tunergenius::Status GetStatus() const;

  karvex::Status SetOperate(bool on);
  karvex::Status SetBypass(bool on);
  karvex::Status Autotune();
  // Activate makes channel n (an antenna in the tuner's three-way mode)
  // active; "tunergenius: invalid channel <n>" below 1.
  karvex::Status Activate(int n);

  struct State;

 private:
  std::shared_ptr<State> s_;
  devlink::PollTask task_;  // after s_: joined before the state goes
};

}  // namespace karvex::tunergenius
