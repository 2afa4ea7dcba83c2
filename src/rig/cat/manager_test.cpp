/*
 * Drives Manager through its public calls with drivers whose answers the tests script, and checks
 * queueing, stopping, reconnecting, change reporting and clamping. Scripted counts and journals
 * the calls it gets; the drivers derived from it add an interrupt, an Icom console or spots. A
 * Gate holds the poll thread inside a driver call while the test acts from outside. Where a
 * FakeClock is passed it moves the 5 s between connects by hand, while the poll ticks go on in
 * real time, so what the poll thread brings about is awaited with WaitUntil before it is checked.
 */
#include "rig/cat/manager.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "rig/cat/icom_testing.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::LogCapture;
using testing::WaitUntil;

// A gate a driver call can block on until the test opens it.
class Gate {
 public:
  // The gate stays open once opened: a later Wait passes straight through, so a driver that is
  // polled again after the release does not block a second time.
  void Wait() {
    std::unique_lock lock(mu_);
    // Raised under the lock, which is let go only by blocking below. A test that sees Waiting()
    // therefore knows the call is held at the gate; with the gate already open nobody sees the
    // flag raised.
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    waiting_ = false;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool waiting_ = false;
};

// What the drivers of one test did, in order.
struct Journal {
  // Drivers note events on their poll thread and on the thread that interrupts them, so both
  // access paths take the lock, and Events hands out a copy.
  std::mutex mu;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }
};

// A driver's successful read.
RigState Reading(std::int64_t hz = 0, std::string mode = "") {
  // Enabled, Backend and Band are left at their defaults, so where a test finds them set in the
  // manager's state, they did not come from the driver.
  RigState s;
  s.Connected = true;
  s.FreqHz = hz;
  s.Mode = std::move(mode);
  return s;
}

SpotInfo Spot() {
  SpotInfo s;
  s.FreqHz = 14'025'000;
  s.Callsign = "DL1XYZ";
  return s;
}

// A driver whose answers the test scripts.
class Scripted : public Backend {
 public:
  // The journal may be null and is not owned: it must outlive the driver.
  explicit Scripted(std::string name = "scripted", Journal* journal = nullptr)
      : name_(std::move(name)), journal_(journal) {}

  // The poll thread calls these two without a lock, so a test replaces them before Start and
  // afterwards changes only what they refer to.
  std::function<Status()> onConnect = [] { return Status{}; };
  std::function<Result<RigState>()> onRead = [] { return Reading(14'074'000, "USB"); };
  // Written on the poll thread and read by the test while it runs, hence atomic.
  std::atomic<int> connects{0}, reads{0}, disconnects{0}, commands{0};
  std::atomic<std::thread::id> pollThread{};

  // The thread and the count are stored before the answer is asked for, so a connect that is held
  // at a gate is already counted.
  Status Connect() override {
    note("connect");
    pollThread = std::this_thread::get_id();
    connects++;
    return onConnect();
  }
  void Disconnect() override {
    note("disconnect");
    disconnects++;
  }
  std::string Name() const override { return name_; }
  // Reads are counted but kept out of the journal: one comes with every poll, and the order of
  // events a test compares would then depend on timing.
  Result<RigState> ReadState() override {
    reads++;
    return onRead();
  }
  Status SetFrequency(std::int64_t hz) override {
    commands++;
    note("freq " + std::to_string(hz));
    return {};
  }
  // An empty mode gives the tests an error made by the driver itself, as opposed to the manager's
  // own texts.
  Status SetMode(const std::string& mode) override {
    commands++;
    if (mode.empty()) return Fail("scripted: no mode");
    return {};
  }
  Status SetPTT(bool) override {
    commands++;
    return {};
  }

 protected:
  void note(const std::string& what) {
    if (journal_) journal_->Add(name_ + ":" + what);
  }

 private:
  std::string name_;
  Journal* journal_;
};

// Its gate opens on Interrupt, so a call held there returns when the manager stops. Nothing blocks
// by itself: a test puts the Wait into the connect or into the read.
class BlockingConnect final : public Scripted, public Interruptible {
 public:
  using Scripted::Scripted;
  Gate gate;
  void Interrupt() override {
    note("interrupt");
    gate.Open();
  }
};

// A driver that can be interrupted, yet whose call stays blocked where its
// interrupt does not reach.
class DeafToInterrupt final : public Scripted, public Interruptible {
 public:
  using Scripted::Scripted;
  Gate gate;
  std::atomic<int> interrupts{0};
  void Interrupt() override { interrupts++; }
};

// The general driver and an Icom console in one object, so that IcomDo and the Icom records find
// their console on the active driver.
class ScriptedIcom final : public Scripted, public testing::RecordingIcom {
 public:
  ScriptedIcom() : Scripted("icom") {}
};

// The count goes up before the failure is returned, so a test can see that the spot arrived
// although its result is an error.
class ScriptedSpotter final : public Scripted, public Spotter {
 public:
  std::atomic<int> spots{0};
  Status SendSpot(const SpotInfo&) override {
    spots++;
    return Fail("spots are not shown");  // dropped by the manager
  }
};

// The states the callback was handed.
struct Seen {
  // The callback keeps a pointer to this object, and stopping hands over one more state, so a Seen
  // is declared before its Manager and thus destroyed after it.
  std::mutex mu;
  std::vector<RigState> states;
  Manager::Callback Callback() {
    return [this](const RigState& s) {
      std::lock_guard lock(mu);
      states.push_back(s);
    };
  }
  std::size_t Size() {
    std::lock_guard lock(mu);
    return states.size();
  }
  // Needs at least one state: back() on an empty vector is undefined, so callers check Size first.
  RigState Last() {
    std::lock_guard lock(mu);
    return states.back();
  }
};

// The poll thread is held inside a read, so nothing drains the queue. Of five callers four fill it
// (kQueueSize) and wait for their answer; the fifth finds no room, waits 500 ms and gets "cat
// busy".
TEST(Manager, QueueHoldsFourCommandsBehindASlowReadAndRefusesTheFifth) {
  Gate readGate;
  auto driver = std::make_shared<ScriptedSpotter>();
  driver->onRead = [&]() -> Result<RigState> {
    readGate.Wait();
    return Reading();
  };
  Manager m(nullptr);
  m.SetPollInterval(50ms);
  m.Start(driver);
  // Without this wait a command could run before the first read blocks, leaving room for the
  // fifth.
  ASSERT_TRUE(WaitUntil([&] { return readGate.Waiting(); }));

  std::vector<std::future<Status>> callers;
  for (int i = 0; i < 5; i++) {
    callers.push_back(std::async(std::launch::async, [&m, i] { return m.SetFrequency(14'000'000 + i); }));
  }
  // The fifth caller gives up after its 500 ms offer; then the read ends.
  auto ready = [](std::future<Status>& c) { return c.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(WaitUntil([&] { return std::any_of(callers.begin(), callers.end(), ready); }));
  // A later offer, refused in its turn after its own wait, gives a wrongly
  // released caller the time to show.
  EXPECT_EQ(m.SetFrequency(7'000'000).error().text, "cat busy");
  std::vector<Status> done;
  for (auto& c : callers) {
    // get() leaves its future invalid, which is how the second loop below knows to pass over the
    // refused caller.
    if (ready(c)) done.push_back(c.get());
  }
  ASSERT_EQ(done.size(), 1u) << "only the refused caller returns while the read blocks";
  EXPECT_EQ(done[0].error().text, "cat busy");
  EXPECT_EQ(driver->commands, 0);
  // A spot never waits for room: with the queue full it is dropped.
  m.SendSpot(Spot());

  // An offer waits for room rather than refusing at once: one made while
  // the queue is full gets in when the read ends.
  m.SetOfferWait(60s);
  // With 60 s to wait, this caller gets in whether its offer meets the full queue or comes just
  // after the gate opens.
  auto patient = std::async(std::launch::async, [&m] { return m.SetFrequency(21'000'000); });
  readGate.Open();
  int ok = 0;
  for (auto& c : callers) {
    if (!c.valid()) continue;
    auto st = c.get();
    EXPECT_TRUE(st) << st.error().text;
    ok += st.has_value();
  }
  auto late = patient.get();
  EXPECT_TRUE(late) << late.error().text;
  EXPECT_EQ(ok, 4);
  // The four queued callers and the patient one: the two refused offers never reached the driver.
  EXPECT_EQ(driver->commands, 5);
  EXPECT_EQ(driver->spots, 0);
  m.Stop();
}

// Covers the two ways to get "cat not running": a command given with no driver at all, and one
// that was queued when the driver was stopped.
TEST(Manager, StoppedOrStoppingReleasesEveryCaller) {
  Seen seen;
  Manager m(seen.Callback());

  // Never started: commands fail, spots vanish, consoles are absent, and
  // Stop still hands over an all-zero state.
  EXPECT_EQ(m.SetFrequency(7'000'000).error().text, "cat not running");
  EXPECT_EQ(m.SetMode("CW").error().text, "cat not running");
  EXPECT_EQ(m.IcomDo([](IcomController&) { return Status{}; }).error().text, "cat not running");
  m.SendSpot(Spot());
  EXPECT_FALSE(m.IcomState().second);
  m.Stop();
  ASSERT_EQ(seen.Size(), 1u);
  EXPECT_TRUE(seen.Last().SameFields(RigState{}));
  // The time is checked on its own: the reset state carries the zero time point, not the clock's
  // time of the stop.
  EXPECT_EQ(seen.Last().UpdatedAt, std::chrono::system_clock::time_point{});

  // Commands accepted but not yet run when the thread stops are answered
  // "cat not running" instead of waiting for ever.
  auto driver = std::make_shared<BlockingConnect>();
  // The script refers to the test's own pointer. A copy of the shared_ptr kept in onRead would
  // make the driver own itself, and it would never be destroyed.
  driver->onRead = [&]() -> Result<RigState> {
    driver->gate.Wait();
    return Reading();
  };
  m.SetPollInterval(50ms);
  m.Start(driver);
  ASSERT_TRUE(WaitUntil([&] { return driver->gate.Waiting(); }));
  auto a = std::async(std::launch::async, [&] { return m.SetPTT(true); });
  auto b = std::async(std::launch::async, [&] { return m.SetPTT(false); });
  std::this_thread::sleep_for(50ms);  // both offers are in the queue by now
  m.Stop();                           // Interrupt opens the gate, the thread ends
  ASSERT_EQ(a.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(2s), std::future_status::ready);
  auto ra = a.get(), rb = b.get();
  // The read ended and the thread was free again, yet neither command ran: the stop comes before
  // the queue.
  EXPECT_EQ(driver->commands, 0);
  EXPECT_EQ(ra.error().text, "cat not running");
  EXPECT_EQ(rb.error().text, "cat not running");
  EXPECT_EQ(driver->disconnects, 1);
  EXPECT_FALSE(m.State().Enabled);
}

// Checks that console commands are matched to the make of the active driver, that a mismatch is
// answered with an error instead of running the function, and that a match runs on the thread that
// polls.
TEST(Manager, ConsoleCommandsFindTheirMakeOnThePollThread) {
  Manager m(nullptr);
  m.SetPollInterval(50ms);

  auto plain = std::make_shared<ScriptedSpotter>();
  m.Start(plain);
  std::thread::id ranOn;
  EXPECT_EQ(m.IcomDo([&](IcomController&) { return Status{}; }).error().text, "active CAT backend is not an Icom");
  EXPECT_EQ(m.YaesuDo([](YaesuController&) { return Status{}; }).error().text, "active CAT backend is not a Yaesu");
  EXPECT_EQ(m.FlexDo([](FlexController&) { return Status{}; }).error().text,
            "active CAT backend is not a FlexRadio");
  EXPECT_FALSE(m.IcomState().second);
  EXPECT_FALSE(m.YaesuState().second);
  EXPECT_EQ(m.SetMode("").error().text, "scripted: no mode");  // driver errors pass unchanged
  m.SendSpot(Spot());
  // SendSpot does not wait for its command, so the arrival has to be awaited.
  EXPECT_TRUE(WaitUntil([&] { return plain->spots == 1; }));

  auto icom = std::make_shared<ScriptedIcom>();
  m.Start(icom);
  ASSERT_TRUE(m.IcomDo([&](IcomController&) {
    ranOn = std::this_thread::get_id();
    return Status{};
  }));
  // pollThread was stored by Connect, so this also shows that connect and commands share a thread.
  // IcomDo returns after its function has run, which is why ranOn needs no lock.
  EXPECT_EQ(ranOn, icom->pollThread.load());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(m.IcomState().second);
  EXPECT_TRUE(m.IcomScope().second);

  // A driver that shows no spots gets no command for them.
  int before = icom->commands;
  m.SendSpot(Spot());
  ASSERT_TRUE(m.SetPTT(false));
  EXPECT_EQ(icom->commands, before + 1);
  m.Stop();
}

// Attempts come at 0 s, 5 s, 10 s and so on by the fake clock. Ten failures with one text give one
// log line, a new text gives a second, and the success names the last failure.
TEST(Manager, ConnectFailuresAreLoggedOncePerTextAndRetriedEveryFiveSeconds) {
  LogCapture log;
  auto clock = std::make_shared<FakeClock>();
  std::mutex mu;
  // Shared with the poll thread under mu; empty lets the connect succeed.
  std::string failWith = "no such port";
  auto driver = std::make_shared<Scripted>("kenwood");
  driver->onConnect = [&]() -> Status {
    std::lock_guard lock(mu);
    if (failWith.empty()) return {};
    return Fail(failWith);
  };
  Seen seen;
  Manager m(seen.Callback(), clock);
  m.SetPollInterval(50ms);
  m.Start(driver);

  ASSERT_TRUE(WaitUntil([&] { return driver->connects == 1; }));
  // Ticks within the 5 s make no attempt.
  clock->Advance(4999ms);
  // Time for about three ticks of 50 ms, none of which may connect: the clock stands 1 ms short of
  // the 5 s.
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(driver->connects, 1);
  clock->Advance(1ms);
  ASSERT_TRUE(WaitUntil([&] { return driver->connects == 2; }));
  // Each attempt is awaited before the clock moves on; two steps taken at once could be met by a
  // single attempt.
  for (int n = 3; n <= 10; n++) {
    clock->Advance(5s);
    ASSERT_TRUE(WaitUntil([&] { return driver->connects == n; }));
  }
  // The attempt is counted before its failure is recorded, so wait for the record.
  ASSERT_TRUE(WaitUntil([&] { return m.State().UpdatedAt == clock->Now(); }));
  EXPECT_EQ(log.Count("cat: kenwood connect failed: no such port"), 1);
  auto st = m.State();
  EXPECT_TRUE(st.Enabled);
  EXPECT_FALSE(st.Connected);
  EXPECT_EQ(st.Error, "no such port");

  {
    std::lock_guard lock(mu);
    failWith = "port busy";
  }
  clock->Advance(5s);
  ASSERT_TRUE(WaitUntil([&] { return driver->connects == 11; }));
  {
    std::lock_guard lock(mu);
    failWith.clear();
  }
  clock->Advance(5s);
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }));
  m.Stop();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"cat: kenwood connect failed: no such port",
                                                   "cat: kenwood connect failed: port busy",
                                                   "cat: kenwood connected (after: port busy)"}));
}

// A failed read must drop the connection, show its error and then keep to the same 5 s wait as a
// failed connect. The clock has not moved before the failure, so the 5 s count alike from the
// first connect and from the failed read.
TEST(Manager, ReadErrorDisconnectsAndReconnectsNoSoonerThanFiveSeconds) {
  LogCapture log;  // read errors are not logged by the manager
  auto clock = std::make_shared<FakeClock>();
  std::atomic<bool> broken{false};
  auto driver = std::make_shared<Scripted>();
  // A copy of the default script, taken before onRead is replaced, so the new one can fall back on
  // it.
  auto good = driver->onRead;
  driver->onRead = [&]() -> Result<RigState> {
    // exchange takes the flag down again, so exactly one read fails and the reconnected driver
    // reads well.
    if (broken.exchange(false)) return Fail("read broke");
    return good();
  };
  Manager m(nullptr, clock);
  m.SetPollInterval(50ms);
  m.Start(driver);
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }));

  broken = true;
  ASSERT_TRUE(WaitUntil([&] { return !m.State().Connected; }));
  auto st = m.State();
  EXPECT_EQ(st.Error, "read broke");
  EXPECT_TRUE(st.Enabled);
  EXPECT_EQ(st.Backend, "scripted");
  // The error state does not keep the last frequency, 14,074,000 Hz here.
  EXPECT_EQ(st.FreqHz, 0);
  EXPECT_EQ(driver->disconnects, 1);
  // Taken while disconnected; the same number after 150 ms of ticks shows that the driver is not
  // read until it is connected again.
  int reads = driver->reads;

  clock->Advance(4999ms);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(driver->connects, 1);
  EXPECT_EQ(driver->reads, reads);
  clock->Advance(1ms);
  ASSERT_TRUE(WaitUntil([&] { return driver->connects == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }));
  m.Stop();
  EXPECT_TRUE(log.Lines().empty());
}

// The driver gives six equal readings and names a band of its own from the seventh on, so one
// change is expected after the first reading.
TEST(Manager, OnlyChangedFieldsReachTheCallback) {
  auto clock = std::make_shared<FakeClock>();
  auto driver = std::make_shared<Scripted>();
  std::atomic<int> reads{0};
  driver->onRead = [&]() -> Result<RigState> {
    reads++;
    RigState s = Reading(14'074'000, "USB");
    if (reads > 6) s.Band = "custom";  // a band the driver names itself is kept
    return s;
  };
  Seen seen;
  Manager m(seen.Callback(), clock);
  m.SetPollInterval(50ms);
  m.Start(driver);
  // The poll thread does one read after the other, so when the third has begun the first two have
  // been dealt with.
  ASSERT_TRUE(WaitUntil([&] { return reads >= 3; }));
  // Start's own state, then the first read; later equal reads only move the time.
  EXPECT_EQ(seen.Size(), 2u);
  auto first = m.State();
  // Filled in from 14,074,000 Hz, as the driver left the band empty.
  EXPECT_EQ(first.Band, "20m");
  clock->Advance(1s);
  ASSERT_TRUE(WaitUntil([&] { return m.State().UpdatedAt == clock->Now(); }));
  EXPECT_EQ(seen.Size(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return seen.Size() == 3u; }));
  EXPECT_EQ(seen.Last().Band, "custom");
  m.Stop();
  // Start's state, the first reading, the custom band and the state of Stop.
  EXPECT_EQ(seen.Size(), 4u);
  EXPECT_FALSE(seen.Last().Enabled);
}

// Each given value goes to both setters, whose ranges differ: 5 s becomes a 2 s interval but a 500
// ms delay, and -1 ms becomes 50 ms and 0 ms.
TEST(Manager, IntervalAndDelayAreClamped) {
  struct Case {
    std::chrono::milliseconds given, poll, delay;
  };
  const Case cases[] = {
      {10ms, 50ms, 10ms}, {5s, 2s, 500ms}, {-1ms, 50ms, 0ms}, {1s, 1s, 500ms}, {300ms, 300ms, 300ms},
  };
  Manager m(nullptr);
  EXPECT_EQ(m.PollInterval(), 250ms);
  EXPECT_EQ(m.CommandDelay(), 0ms);
  for (const auto& c : cases) {
    m.SetPollInterval(c.given);
    m.SetCommandDelay(c.given);
    EXPECT_EQ(m.PollInterval(), c.poll) << c.given.count();
    EXPECT_EQ(m.CommandDelay(), c.delay) << c.given.count();
  }
}

// The old driver is held in its connect when the next one is started. Start has to interrupt it,
// let it finish and disconnect it, although it never connected, before the new driver may touch
// the radio.
TEST(Manager, StartWaitsForTheOldDriverToEndAndDisconnect) {
  Journal journal;
  auto old = std::make_shared<BlockingConnect>("old", &journal);
  old->onConnect = [&]() -> Status {
    old->gate.Wait();
    return Fail("aborted");
  };
  auto next = std::make_shared<Scripted>("new", &journal);
  Manager m(nullptr);
  m.Start(old);
  ASSERT_TRUE(WaitUntil([&] { return old->gate.Waiting(); }));
  m.Start(next);
  ASSERT_TRUE(WaitUntil([&] { return next->connects == 1; }));
  m.Stop();
  auto events = journal.Events();
  // Also keeps begin() + 4 below within the vector.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(std::vector(events.begin(), events.begin() + 4),
            (std::vector<std::string>{"old:connect", "old:interrupt", "old:disconnect", "new:connect"}));
  EXPECT_EQ(events.back(), "new:disconnect");
}

// Here the interrupt frees nothing, so Start must give up on the old thread after the stop wait,
// log that once and go on with the new driver.
TEST(Manager, AnInterruptedDriverThatStaysBlockedDoesNotHoldUpTheNextStart) {
  LogCapture log;
  auto stuck = std::make_shared<DeafToInterrupt>("stuck");
  // A plain pointer, since the test gives up its share below. It stays valid as long as the old
  // thread is held at the gate and so keeps the driver.
  DeafToInterrupt* held = stuck.get();
  stuck->onConnect = [held]() -> Status {
    held->gate.Wait();
    return Fail("aborted");
  };
  auto next = std::make_shared<Scripted>("new");
  Manager m(nullptr);
  m.SetStopWait(50ms);
  m.Start(stuck);
  stuck.reset();  // the manager's, and then its left thread's, to keep
  ASSERT_TRUE(WaitUntil([&] { return held->gate.Waiting(); }));
  // Started on a thread of its own, so that a Start that hangs shows as a timeout.
  auto started = std::async(std::launch::async, [&] { m.Start(next); });
  const bool returned = started.wait_for(60s) == std::future_status::ready;
  // Opened before the check: a future from std::async waits for its thread when destroyed, so
  // leaving the test with the gate shut could hang it.
  held->gate.Open();  // the old thread may end now, left behind or not
  ASSERT_TRUE(returned) << "the start waited for the old driver's thread";
  EXPECT_EQ(log.Count("cat: stuck did not stop within 50 ms; rig control goes on without waiting for it"), 1);
  EXPECT_TRUE(WaitUntil([&] { return next->connects == 1; }));
  EXPECT_TRUE(m.State().Enabled);
  m.Stop();
}

TEST(Manager, CommandDelayPausesAfterEachCommand) {
  Journal journal;
  auto driver = std::make_shared<Scripted>("scripted", &journal);
  Manager m(nullptr);
  m.SetCommandDelay(120ms);
  m.Start(driver);
  ASSERT_TRUE(WaitUntil([&] { return driver->connects == 1; }));
  auto a = std::async(std::launch::async, [&] { return m.SetFrequency(1); });
  auto b = std::async(std::launch::async, [&] { return m.SetFrequency(2); });
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  // One of the two ran after the other's pause.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 110ms);
  m.Stop();
}

}  // namespace
}  // namespace karvex::cat
