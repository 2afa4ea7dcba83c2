// Manager is the one owner of the radio. It holds the active driver, polls it
// on one thread of its own, runs every command for the radio on that same
// thread between polls (so commands and reads never overlap), and keeps the
// latest RigState, handing it to a change callback whenever a field other
// than its time changes.
//
// Threads: every operation may be called from any thread. The change
// callback runs on the poll thread, and on the thread of Start or Stop for
// the states those set; it must not queue commands nor call Start or Stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/error.h"
#include "rig/cat/backend.h"
#include "rig/cat/flex_console.h"
#include "rig/cat/icom_console.h"
#include "rig/cat/yaesu_console.h"

namespace karvex::cat {

// The manager's time: the instants stored in the state and the 5 s between
// connect attempts. The ticks of the poll interval follow the steady clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() = 0;
};
std::shared_ptr<Clock> SystemClock();

class Manager {
 public:
  using Callback = std::function<void(const RigState&)>;
  using Command = std::function<Status(Backend&)>;

  static constexpr std::chrono::milliseconds kDefaultPoll{250};
  static constexpr std::chrono::milliseconds kMinPoll{50};
  static constexpr std::chrono::milliseconds kMaxPoll{2000};
  static constexpr std::chrono::milliseconds kMaxCommandDelay{500};
  static constexpr std::chrono::milliseconds kOfferWait{500};
  static constexpr std::chrono::seconds kReconnectEvery{5};
  static constexpr std::size_t kQueueSize = 4;
  // How long a stop waits for the poll thread of a driver that cannot be
  // interrupted before it lets the thread finish on its own.
  static constexpr std::chrono::seconds kStopWait{3};

  explicit Manager(Callback onChange, std::shared_ptr<Clock> clock = SystemClock());
  // Stops a running driver (without handing over a state).
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Start stops what runs, installs the driver and starts polling it.
  // Connect failures show in the state.
  void Start(std::shared_ptr<Backend> driver);
  // Stop ends the poll thread, disconnects the driver, resets the state to
  // all zero and hands it over; also when nothing runs. A driver that can be
  // interrupted is asked to give up its call; any driver gets kStopWait to
  // finish it; after that its thread is left to end by itself (it then no
  // longer touches the manager) and the stop goes on, so a server that never
  // answers cannot hang the close, nor the start of the next driver.
  void Stop();

  RigState State() const;

  // Clamped to 50 ms..2 s; a running poll thread keeps its interval until
  // the next Start.
  void SetPollInterval(std::chrono::milliseconds every);
  std::chrono::milliseconds PollInterval() const;
  // The pause after each command, clamped to 0..500 ms; read at each command.
  void SetCommandDelay(std::chrono::milliseconds delay);
  std::chrono::milliseconds CommandDelay() const;

  // Queued on the poll thread; each returns the driver's error, "cat not
  // running" without a driver, or "cat busy" when the queue had no room
  // within 500 ms.
  Status SetFrequency(std::int64_t hz);
  Status SetMode(const std::string& mode);
  Status SetPTT(bool on);
  Status FlexDo(std::function<Status(FlexController&)> fn);
  Status IcomDo(std::function<Status(IcomController&)> fn);
  Status YaesuDo(std::function<Status(YaesuController&)> fn);
  // SplitDo fails "active CAT backend cannot work split" for a driver
  // without split; CanSplit tells beforehand.
  Status SplitDo(std::function<Status(SplitControl&)> fn);
  bool CanSplit() const;
  // Exec queues any command for the active driver.
  Status Exec(Command command);

  // The console records, read from the driver on the caller's thread; false
  // (and an empty record) when the driver has no such console.
  std::pair<FlexTXState, bool> FlexState() const;
  std::pair<IcomTXState, bool> IcomState() const;
  std::pair<ScopeSweep, bool> IcomScope() const;
  std::pair<YaesuTXState, bool> YaesuState() const;

  // SendSpot offers the spot to a driver that shows spots, without waiting:
  // dropped, with the driver's error, when the queue is full.
  void SendSpot(const SpotInfo& spot);

  // SetStopWait changes the wait of kStopWait (for tests).
  void SetStopWait(std::chrono::milliseconds wait);
  // SetOfferWait changes the wait of kOfferWait (for tests).
  void SetOfferWait(std::chrono::milliseconds wait);

 private:
  struct Run;
  struct Pending;

  void stopLocked();
  void poll(std::shared_ptr<Run> run, std::shared_ptr<Backend> driver, std::chrono::milliseconds every);
  void joinOrLeave(Run& run, const std::string& name);
  void update(RigState next);
  void emitState();
  std::shared_ptr<Backend> driver() const;

  Callback onChange_;
  std::shared_ptr<Clock> clock_;

  mutable std::shared_mutex mu_;  // the fields below
  RigState state_;
  std::shared_ptr<Backend> backend_;
  std::shared_ptr<Run> run_;  // stop signal and command queue of the poll thread
  std::shared_ptr<Run> joining_;  // the run whose thread thread_ is, until joined
  std::chrono::milliseconds pollEvery_ = kDefaultPoll;
  std::chrono::milliseconds cmdDelay_{0};
  std::chrono::milliseconds stopWait_ = kStopWait;
  std::chrono::milliseconds offerWait_ = kOfferWait;

  std::mutex startMu_;  // Start and Stop, one after the other
  std::thread thread_;  // joined under startMu_
};

}  // namespace karvex::cat
