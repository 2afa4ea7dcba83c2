#include "rig/cat/manager.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <optional>

#include <pthread.h>

#include "rig/cat/bands.h"
#include "rig/cat/catlog.h"

namespace karvex::cat {

namespace {

using Steady = std::chrono::steady_clock;

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
};

Error NotRunning() { return Error{"cat not running"}; }

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

// One queued command: the driver that was active when it was queued, and
// the slot its caller waits on.
struct Manager::Pending {
  Command fn;
  std::shared_ptr<Backend> driver;
  std::promise<Status> result;
};

// What a Start shares with its poll thread: the stop signal and the command
// queue. `closed` is set by the thread as it ends; from then on nothing is
// queued, so no caller can wait on a queue that nobody drains.
struct Manager::Run {
  std::mutex m;
  std::condition_variable cv;  // a command queued, room freed, stop
  std::deque<std::shared_ptr<Pending>> queue;
  bool stop = false;
  bool closed = false;
  bool ended = false;  // the thread is past its last use of the manager

  // Held by the thread whenever it reaches into the manager; a stop that
  // gives up waiting sets `abandoned` under it, after which the thread only
  // uses what it shares through this Run and its own driver.
  std::mutex gate;
  bool abandoned = false;

  std::shared_ptr<Pending> take() {
    std::lock_guard lock(m);
    if (queue.empty()) return nullptr;
    auto p = std::move(queue.front());
    queue.pop_front();
    cv.notify_all();
    return p;
  }
};

Manager::Manager(Callback onChange, std::shared_ptr<Clock> clock)
    : onChange_(std::move(onChange)), clock_(clock ? std::move(clock) : SystemClock()) {}

Manager::~Manager() {
  std::lock_guard lock(startMu_);
  stopLocked();
}

void Manager::Start(std::shared_ptr<Backend> driver) {
  if (!driver) return Stop();
  std::lock_guard lock(startMu_);
  stopLocked();
  auto run = std::make_shared<Run>();
  std::chrono::milliseconds every;
  {
    std::unique_lock w(mu_);
    run_ = run;
    backend_ = driver;
    every = pollEvery_;
    state_ = RigState{};
    state_.Enabled = true;
    state_.Backend = driver->Name();
  }
  emitState();
  joining_ = run;
  thread_ = std::thread([this, run, driver, every] { poll(run, driver, every); });
}

void Manager::Stop() {
  {
    std::lock_guard lock(startMu_);
    stopLocked();
    std::unique_lock w(mu_);
    state_ = RigState{};
  }
  emitState();
}

void Manager::stopLocked() {
  std::shared_ptr<Run> run;
  std::shared_ptr<Backend> driver;
  {
    std::unique_lock w(mu_);
    run = std::move(run_);
    driver = std::move(backend_);
  }
  if (run) {
    std::lock_guard lock(run->m);
    run->stop = true;
    run->cv.notify_all();
  }
  // The poll thread may be blocked in Connect or a read; a driver that can
  // abort those is asked to, so the wait below is short.
  if (auto* interruptible = dynamic_cast<Interruptible*>(driver.get())) interruptible->Interrupt();
  auto joining = std::move(joining_);
  if (thread_.joinable() && joining) joinOrLeave(*joining, driver ? driver->Name() : "");
  if (thread_.joinable()) thread_.join();
}

void Manager::joinOrLeave(Run& run, const std::string& name) {
  // Bounded for an interrupted driver too: one blocked where its interrupt
  // does not reach would otherwise hold the save that starts the next one.
  std::chrono::milliseconds wait;
  {
    std::shared_lock r(mu_);
    wait = stopWait_;
  }
  {
    std::unique_lock lock(run.m);
    if (run.cv.wait_for(lock, wait, [&] { return run.ended; })) return;
  }
  // A driver whose server never answers must not hold the program's close:
  // the thread is left to end by itself, keeping its driver and this Run.
  {
    std::lock_guard g(run.gate);
    run.abandoned = true;
  }
  Printf("{} did not stop within {} ms; rig control goes on without waiting for it", name, wait.count());
  thread_.detach();
}

void Manager::SetStopWait(std::chrono::milliseconds wait) {
  std::unique_lock w(mu_);
  stopWait_ = wait;
}

void Manager::SetOfferWait(std::chrono::milliseconds wait) {
  std::unique_lock w(mu_);
  offerWait_ = wait;
}

RigState Manager::State() const {
  std::shared_lock r(mu_);
  return state_;
}

void Manager::SetPollInterval(std::chrono::milliseconds every) {
  std::unique_lock w(mu_);
  pollEvery_ = std::clamp(every, kMinPoll, kMaxPoll);
}

std::chrono::milliseconds Manager::PollInterval() const {
  std::shared_lock r(mu_);
  return pollEvery_;
}

void Manager::SetCommandDelay(std::chrono::milliseconds delay) {
  std::unique_lock w(mu_);
  cmdDelay_ = std::clamp(delay, std::chrono::milliseconds(0), kMaxCommandDelay);
}

std::chrono::milliseconds Manager::CommandDelay() const {
  std::shared_lock r(mu_);
  return cmdDelay_;
}

std::shared_ptr<Backend> Manager::driver() const {
  std::shared_lock r(mu_);
  return backend_;
}

Status Manager::Exec(Command command) {
  std::shared_ptr<Run> run;
  std::shared_ptr<Backend> driver;
  std::chrono::milliseconds offerWait;
  {
    std::shared_lock r(mu_);
    run = run_;
    driver = backend_;
    offerWait = offerWait_;
  }
  if (!run || !driver) return std::unexpected(NotRunning());
  auto pending = std::make_shared<Pending>(Pending{std::move(command), std::move(driver), {}});
  auto result = pending->result.get_future();
  {
    std::unique_lock lock(run->m);
    bool room = run->cv.wait_for(lock, offerWait, [&] {
      return run->stop || run->closed || run->queue.size() < kQueueSize;
    });
    if (run->stop || run->closed) return std::unexpected(NotRunning());
    if (!room) return Fail("cat busy");
    run->queue.push_back(pending);
    run->cv.notify_all();
  }
  // Set by the poll thread: after the command ran, or with "cat not
  // running" when the thread ended first.
  return result.get();
}

Status Manager::SetFrequency(std::int64_t hz) {
  return Exec([hz](Backend& b) { return b.SetFrequency(hz); });
}

Status Manager::SetMode(const std::string& mode) {
  return Exec([mode](Backend& b) { return b.SetMode(mode); });
}

Status Manager::SetPTT(bool on) {
  return Exec([on](Backend& b) { return b.SetPTT(on); });
}

namespace {

template <class Console>
Manager::Command OnConsole(std::function<Status(Console&)> fn, const char* notIt) {
  return [fn = std::move(fn), notIt](Backend& b) -> Status {
    auto* console = dynamic_cast<Console*>(&b);
    if (!console) return Fail(notIt);
    return fn(*console);
  };
}

}  // namespace

Status Manager::FlexDo(std::function<Status(FlexController&)> fn) {
  return Exec(OnConsole(std::move(fn), "active CAT backend is not a FlexRadio"));
}

Status Manager::IcomDo(std::function<Status(IcomController&)> fn) {
  return Exec(OnConsole(std::move(fn), "active CAT backend is not an Icom"));
}

Status Manager::YaesuDo(std::function<Status(YaesuController&)> fn) {
  return Exec(OnConsole(std::move(fn), "active CAT backend is not a Yaesu"));
}

Status Manager::SplitDo(std::function<Status(SplitControl&)> fn) {
  return Exec(OnConsole(std::move(fn), "active CAT backend cannot work split"));
}

bool Manager::CanSplit() const { return dynamic_cast<SplitControl*>(driver().get()) != nullptr; }

std::pair<FlexTXState, bool> Manager::FlexState() const {
  auto d = driver();
  if (auto* c = dynamic_cast<FlexController*>(d.get())) return {c->FlexState(), true};
  return {FlexTXState{}, false};
}

std::pair<IcomTXState, bool> Manager::IcomState() const {
  auto d = driver();
  if (auto* c = dynamic_cast<IcomController*>(d.get())) return {c->IcomState(), true};
  return {IcomTXState{}, false};
}

std::pair<ScopeSweep, bool> Manager::IcomScope() const {
  auto d = driver();
  if (auto* c = dynamic_cast<IcomController*>(d.get())) return {c->ScopeData(), true};
  return {ScopeSweep{}, false};
}

std::pair<YaesuTXState, bool> Manager::YaesuState() const {
  auto d = driver();
  if (auto* c = dynamic_cast<YaesuController*>(d.get())) return {c->YaesuState(), true};
  return {YaesuTXState{}, false};
}

void Manager::SendSpot(const SpotInfo& spot) {
  std::shared_ptr<Run> run;
  std::shared_ptr<Backend> driver;
  {
    std::shared_lock r(mu_);
    run = run_;
    driver = backend_;
  }
  if (!run || !dynamic_cast<Spotter*>(driver.get())) return;
  auto pending = std::make_shared<Pending>();
  pending->driver = std::move(driver);
  pending->fn = [spot](Backend& b) { return dynamic_cast<Spotter&>(b).SendSpot(spot); };
  std::lock_guard lock(run->m);
  if (run->stop || run->closed || run->queue.size() >= kQueueSize) return;  // a spot never waits
  run->queue.push_back(std::move(pending));
  run->cv.notify_all();
}

void Manager::update(RigState next) {
  bool changed;
  {
    std::unique_lock w(mu_);
    changed = !state_.SameFields(next);
    state_ = std::move(next);
  }
  if (changed) emitState();
}

void Manager::emitState() {
  if (onChange_) onChange_(State());
}

namespace {

Status RunCommand(Manager::Command& fn, Backend& driver) {
  try {
    return fn(driver);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

void Manager::poll(std::shared_ptr<Run> run, std::shared_ptr<Backend> driver, std::chrono::milliseconds every) {
  // Named so that a look at the process's threads finds it.
  ::pthread_setname_np(::pthread_self(), "cat-poll");
  const std::string name = driver->Name();
  const std::shared_ptr<Clock> clock = clock_;
  bool connected = false;
  std::optional<std::chrono::system_clock::time_point> lastAttempt;
  std::string loggedFailure;  // the connect error last written to the log

  // Everything the thread does to the manager goes through here: false once
  // a stop has stopped waiting for this thread.
  auto publish = [&](RigState next) {
    std::lock_guard g(run->gate);
    if (run->abandoned) return false;
    update(std::move(next));
    return true;
  };

  auto failedState = [&](const Error& e) {
    RigState s;
    s.Enabled = true;
    s.Backend = name;
    s.Error = e.text;
    s.UpdatedAt = clock->Now();
    return s;
  };

  auto connect = [&] {
    auto now = clock->Now();
    if (connected || (lastAttempt && now - *lastAttempt < kReconnectEvery)) return;
    lastAttempt = now;
    if (auto st = driver->Connect(); !st) {
      if (st.error().text != loggedFailure) {
        loggedFailure = st.error().text;
        Printf("{} connect failed: {}", name, loggedFailure);
      }
      publish(failedState(st.error()));
      return;
    }
    if (!loggedFailure.empty()) {
      Printf("{} connected (after: {})", name, loggedFailure);
      loggedFailure.clear();
    }
    connected = true;
  };

  auto read = [&] {
    auto got = driver->ReadState();
    if (!got) {
      connected = false;
      lastAttempt = clock->Now();
      driver->Disconnect();
      publish(failedState(got.error()));
      return;
    }
    RigState s = std::move(*got);
    s.Enabled = true;
    s.Backend = name;
    s.UpdatedAt = clock->Now();
    if (s.FreqHz != 0 && s.Band.empty()) s.Band = BandFromHz(s.FreqHz);
    publish(std::move(s));
  };

  // Runs one command, then pauses for the command delay; false when a stop
  // came meanwhile.
  auto runOne = [&](Pending& p) {
    p.result.set_value(RunCommand(p.fn, *p.driver));
    std::chrono::milliseconds delay;
    {
      std::lock_guard g(run->gate);
      if (run->abandoned) return false;
      delay = CommandDelay();
    }
    std::unique_lock lock(run->m);
    if (delay.count() > 0) run->cv.wait_for(lock, delay, [&] { return run->stop; });
    return !run->stop;
  };

  connect();
  auto nextTick = Steady::now() + every;
  for (;;) {
    std::shared_ptr<Pending> command;
    {
      std::unique_lock lock(run->m);
      run->cv.wait_until(lock, nextTick, [&] { return run->stop || !run->queue.empty(); });
      if (run->stop) break;
    }
    if ((command = run->take())) {
      if (!runOne(*command)) break;
      continue;
    }
    auto now = Steady::now();
    if (now < nextTick) continue;
    // One tick is taken; the ones a slow read let pass are dropped.
    while (nextTick <= now) nextTick += every;

    bool stopped = false;
    while (!stopped && (command = run->take())) stopped = !runOne(*command);
    if (stopped) break;
    if (!connected) {
      connect();
      continue;
    }
    read();
  }

  // Commands still queued never run; their callers are released rather than
  // left waiting on a queue that has no thread any more.
  std::deque<std::shared_ptr<Pending>> left;
  {
    std::lock_guard lock(run->m);
    run->closed = true;
    left.swap(run->queue);
    run->cv.notify_all();
  }
  for (auto& p : left) p->result.set_value(std::unexpected(NotRunning()));
  driver->Disconnect();
  std::lock_guard lock(run->m);
  run->ended = true;
  run->cv.notify_all();
}

}  // namespace karvex::cat
