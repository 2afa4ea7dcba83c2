// Rig sharing over the real rig-control manager: sharing clients on
// loopback TCP against a scripted radio driver, the manager's queue in
// between.
#include "rig/cat/share.h"

#include <condition_variable>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "rig/share/testing.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using rigctld::testing::Client;

// A radio whose frequency, mode and split the sharing clients set and
// read; a set frequency of 1 Hz holds the poll thread until released.
class ScriptedRadio final : public Backend {
 public:
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "scripted"; }
  Result<RigState> ReadState() override {
    std::lock_guard lock(mu_);
    RigState s;
    s.Connected = true;
    // While split is on, FreqHz carries the transmit frequency and RxFreqHz the receive one;
    // without split RxFreqHz is 0.
    s.FreqHz = split_ ? txHz_ : hz_;
    s.RxFreqHz = split_ ? hz_ : 0;
    s.Split = split_;
    s.Mode = mode_;
    return s;
  }
  Status SetFrequency(std::int64_t hz) override {
    // This branch returns without adding to calls_, which lets the queue test expect an empty
    // list. The wait gives up mu_, so the test can still call Release and Calls meanwhile.
    if (hz == 1) {
      std::unique_lock lock(mu_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      return {};
    }
    std::lock_guard lock(mu_);
    calls_.push_back(fmt::format("freq {}", hz));
    hz_ = hz;
    return {};
  }
  Status SetMode(const std::string& mode) override {
    std::lock_guard lock(mu_);
    // Recorded before the refusal, so a refused mode also shows in Calls().
    calls_.push_back("mode " + mode);
    if (mode == "SAM") return Fail("scripted: no CAT mode for \"SAM\"");
    mode_ = mode;
    return {};
  }
  Status SetPTT(bool on) override {
    std::lock_guard lock(mu_);
    calls_.push_back(fmt::format("ptt {}", on));
    return {};
  }

  // Called by the test, not by a client: this radio does not implement SplitControl and only
  // reports split.
  void SetSplit(std::int64_t txHz) {
    std::lock_guard lock(mu_);
    split_ = true;
    txHz_ = txHz;
  }
  // Bounded, so a write that never arrives fails the test instead of hanging it.
  bool WaitHeld() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    // Stays set, so a later set of 1 Hz would return at once.
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t hz_ = 7074000, txHz_ = 0;
  bool split_ = false;
  std::string mode_ = "FT8";
  bool held_ = false, released_ = false;
  std::vector<std::string> calls_;
};

// A manager polling the scripted radio, and a RigSharing on top of it. No server runs until a test
// calls reloadCATShare.
struct Shared {
  Shared() {
    manager->SetPollInterval(50ms);
    manager->Start(radio);
    deps.manager = [this] { return manager; };
    deps.log = [this](const std::string& l) { log.Add(l); };
    deps.defaultPort = FreePort();
    sharing = std::make_unique<RigSharing>(deps);
  }
  ~Shared() {
    // The server goes first, while the manager its rig calls is still there. The functions in deps
    // capture this fixture, so no server may outlive it.
    sharing.reset();
    manager->Stop();
  }
  // Port 0 lets the system pick a port. The number is free only at that moment; another program
  // could take it before the test listens on it.
  static int FreePort() {
    rigctld::Server probe(0, nullptr, {});
    (void)probe.Start();
    return probe.Port();
  }
  // The default argument 0 lies outside 1 to 65535, so the reload falls back to deps.defaultPort,
  // the free port picked above.
  CATSettings On(int port = 0) const {
    CATSettings s = DefaultCATSettings();
    s.Enabled = true;
    s.ShareEnabled = true;
    s.SharePort = port;
    return s;
  }
  // Gives 0 when no server runs, which tests use to tell that sharing did not start.
  int Port() const { return sharing->catShare() ? sharing->catShare()->Port() : 0; }
  // Polled waits until the manager's state holds what the test set.
  bool Polled(const std::function<bool(const RigState&)>& holds) const {
    return testing::WaitUntil([&] { return holds(manager->State()); }, 10s);
  }

  std::shared_ptr<ScriptedRadio> radio = std::make_shared<ScriptedRadio>();
  std::shared_ptr<Manager> manager = std::make_shared<Manager>([](const RigState&) {});
  karvex::testing::LogLines log;
  RigSharing::Deps deps;
  std::unique_ptr<RigSharing> sharing;
};

TEST(RigSharing, ClientsReadAndSetTheRigThroughTheManager) {
  Shared sh;
  sh.sharing->reloadCATShare(sh.On());
  ASSERT_NE(sh.Port(), 0);
  // Reads answer from the manager's last poll, so the first one must have arrived before a client
  // asks.
  ASSERT_TRUE(sh.Polled([](const RigState& s) { return s.FreqHz == 7074000; }));
  Client c(sh.Port());
  // The second argument is the length of the expected reply in bytes: seven digits and a line feed
  // make 8.
  EXPECT_EQ(c.Ask("f\n", 8), "7074000\n");
  // The radio's own mode "FT8" is shown to clients as PKTUSB with a width of 3000.
  EXPECT_EQ(c.Ask("m\n", 12), "PKTUSB\n3000\n");

  EXPECT_EQ(c.Ask("F 14074000.000000\n", 7), "RPRT 0\n");
  // The mode reaches the radio in capitals, and the width 2400 is not passed on: the call recorded
  // below is just "mode USB".
  EXPECT_EQ(c.Ask("M usb 2400\n", 7), "RPRT 0\n");
  EXPECT_EQ(c.Ask("T 1\n", 7), "RPRT 0\n");
  EXPECT_EQ(c.Ask("T 0\n", 7), "RPRT 0\n");
  EXPECT_EQ(sh.radio->Calls(), (std::vector<std::string>{"freq 14074000", "mode USB", "ptt true", "ptt false"}));
  // The reads follow once the manager has polled the radio again.
  ASSERT_TRUE(sh.Polled([](const RigState& s) { return s.FreqHz == 14074000 && s.Mode == "USB"; }));
  EXPECT_EQ(c.Ask("f\n", 9), "14074000\n");
  EXPECT_EQ(c.Ask("m\n", 9), "USB\n2400\n");

  // A mode the driver refuses comes back as refused, with its reason logged.
  EXPECT_EQ(c.Ask("M SAM\n", 8), "RPRT -9\n");
  EXPECT_EQ(sh.log.CountContaining("rigctld: set_mode \"SAM\" failed: scripted: no CAT mode for \"SAM\""), 1);

  sh.radio->SetSplit(14076000);
  ASSERT_TRUE(sh.Polled([](const RigState& s) { return s.Split; }));
  // The receive frequency is still 14074000, but both "i" and "f" answer 14076000, because FreqHz
  // holds the transmit frequency while split is on.
  EXPECT_EQ(c.Ask("s\n", 7), "1\nVFOB\n");
  EXPECT_EQ(c.Ask("i\n", 9), "14076000\n");
  EXPECT_EQ(c.Ask("f\n", 9), "14076000\n");
}

TEST(RigSharing, AFullQueueAnswersRefusedAndAStoppedManagerReleasesTheRest) {
  Shared sh;
  // The test calls Stop before it releases the radio, so Stop has to return while the poll thread
  // is still held.
  sh.manager->SetStopWait(50ms);
  sh.sharing->reloadCATShare(sh.On());
  ASSERT_TRUE(sh.Polled([](const RigState& s) { return s.FreqHz == 7074000; }));
  const int port = sh.Port();
  // One write holds the poll thread; of six more, four fill the queue and
  // two find no room in it.
  Client holder(port);
  ASSERT_TRUE(holder.Send("F 1\n"));
  // The held write must have left the queue before the others are sent; otherwise it could take
  // one of the four places and three writes would be refused.
  ASSERT_TRUE(sh.radio->WaitHeld());
  std::vector<std::unique_ptr<Client>> writers;
  for (int i = 0; i < 6; ++i) {
    // One connection for each write, since each of them stays unanswered while the poll thread is
    // held.
    writers.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(writers.back()->Send(fmt::format("F {}\n", 14000000 + i)));
  }
  // Which two writes find the queue full depends on timing, so the test waits for two refusals and
  // then finds them by the frequency in the log line.
  ASSERT_TRUE(testing::WaitUntil([&] { return sh.log.CountContaining("failed: cat busy") == 2; }, 10s));
  std::vector<Client*> queued;
  for (int i = 0; i < 6; ++i) {
    if (sh.log.CountContaining(fmt::format("rigctld: set_freq {} failed: cat busy", 14000000 + i)) == 1) {
      EXPECT_EQ(writers[i]->Read(8), "RPRT -9\n");
    } else {
      queued.push_back(writers[i].get());
    }
  }
  // Six writes less two refusals: these four are in the queue when the manager stops.
  ASSERT_EQ(queued.size(), 4u);
  // Reads do not go through the queue.
  Client reader(port);
  EXPECT_EQ(reader.Ask("f\n", 8), "7074000\n");

  // Rig control stops with the writes still queued: they are refused, none
  // waits for ever.
  sh.manager->Stop();
  sh.radio->Release();
  for (Client* q : queued) EXPECT_EQ(q->Read(8), "RPRT -9\n");
  // The held write was already with the driver, which returns success once released, so this
  // client alone is told that its set worked.
  EXPECT_EQ(holder.Read(7), "RPRT 0\n");
  // Counted before the PTT request below, which is refused for the same reason and could add a
  // fifth line.
  EXPECT_EQ(sh.log.CountContaining("failed: cat not running"), 4);
  EXPECT_EQ(reader.Ask("T 1\n", 8), "RPRT -9\n");
  // None of the queued writes reached the radio, and the held one is not recorded.
  EXPECT_TRUE(sh.radio->Calls().empty());
}

TEST(RigSharing, EveryReloadDisconnectsTheClientsAndSharingFollowsTheSettings) {
  Shared sh;
  // A fixed port lets the test reconnect to the same number after each reload, which also shows
  // that the old server has let go of it.
  const int port = Shared::FreePort();
  sh.sharing->reloadCATShare(sh.On(port));
  ASSERT_EQ(sh.Port(), port);
  EXPECT_EQ(sh.log.CountContaining(fmt::format("rigctld: sharing CAT on port {} (Hamlib NET rigctl)", port)), 1);
  Client first(port);
  ASSERT_EQ(first.Ask("v\n", 5), "VFOA\n");

  // The same settings again: the client is let go all the same.
  sh.sharing->reloadCATShare(sh.On(port));
  EXPECT_TRUE(first.WaitClosed());
  Client second(port);
  EXPECT_EQ(second.Ask("v\n", 5), "VFOA\n");

  // Sharing off, or rig control off: no server.
  CATSettings off = sh.On(port);
  off.Enabled = false;
  sh.sharing->reloadCATShare(off);
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_EQ(sh.sharing->catShare(), nullptr);
  // A null pointer alone would not prove that the listening socket is closed, so a connection is
  // tried as well.
  EXPECT_FALSE(Client(port).Connected());
  off = sh.On(port);
  off.ShareEnabled = false;
  sh.sharing->reloadCATShare(off);
  EXPECT_EQ(sh.sharing->catShare(), nullptr);

  // Stop forgets the server; a second Stop is harmless.
  sh.sharing->reloadCATShare(sh.On(port));
  Client third(port);
  EXPECT_EQ(third.Ask("v\n", 5), "VFOA\n");
  sh.sharing->Stop();
  EXPECT_TRUE(third.WaitClosed());
  EXPECT_EQ(sh.sharing->catShare(), nullptr);
  sh.sharing->Stop();
}

TEST(RigSharing, APortOutsideTheRangeIsServedOnTheDefaultPort) {
  Shared sh;
  // Zero, above 65535 and negative. Each round listens on the same default port again, which works
  // because the reload stops the old server first.
  for (int port : {0, 70000, -1}) {
    sh.sharing->reloadCATShare(sh.On(port));
    EXPECT_EQ(sh.Port(), sh.deps.defaultPort) << port;
  }
  // The built-in default, unlike the fixture, which replaces it with a free port.
  EXPECT_EQ(RigSharing::Deps{}.defaultPort, 4532);
  // What the settings read from stored texts that are no port.
  for (std::string stored : {"0", "70000", "abc", ""}) {
    // Reading already turns bad texts into 4532, so the fallback in the reload covers records
    // built in other ways, as in the loop above.
    EXPECT_EQ(ReadCATSettings({{"cat.share.port", stored}}).SharePort, 4532) << stored;
  }
}

TEST(RigSharing, APortHeldElsewhereIsLoggedAndLeavesNoServer) {
  Shared sh;
  // This server only occupies a port; it gets no client, so it needs no rig.
  rigctld::Server holder(0, nullptr, {});
  ASSERT_TRUE(holder.Start());
  // The port is within the range, so the reload tries exactly this one and does not fall back to
  // the default when listening fails.
  sh.sharing->reloadCATShare(sh.On(holder.Port()));
  EXPECT_EQ(sh.sharing->catShare(), nullptr);
  EXPECT_EQ(sh.log.CountContaining(fmt::format("cat share: rigctld: listen on {}: Address already in use", holder.Port())),
            1);
}

TEST(RigSharing, OtherMachinesOnlyWhenTheOwnerSaysSo) {
  Shared sh;
  CATSettings s = sh.On();
  s.ShareAllow = "127.0.0.2";  // ignored while sharing stays on this machine
  sh.sharing->reloadCATShare(s);
  ASSERT_TRUE(sh.Polled([](const RigState& s) { return s.FreqHz == 7074000; }));
  Client local(sh.Port(), "127.0.0.3");
  EXPECT_EQ(local.Ask("f\n", 8), "7074000\n");

  s.ShareNetwork = true;
  // The blanks around the entries must not become part of the addresses, or the listed client
  // below would be refused.
  s.ShareAllow = " 127.0.0.2, 10.1.2.3 ";
  sh.sharing->reloadCATShare(s);
  Client listed(sh.Port(), "127.0.0.2");
  EXPECT_EQ(listed.Ask("f\n", 8), "7074000\n");
  Client stranger(sh.Port(), "127.0.0.3");
  // The same source address that was served before the reload is now turned away.
  EXPECT_TRUE(stranger.WaitClosed());
  EXPECT_EQ(sh.log.CountContaining("rigctld: refused client 127.0.0.3:"), 1);

  EXPECT_EQ(ShareAllowList(" a, b,,c  d "), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A radio that works split: it records the split sets and refuses a
// transmit frequency while split is off, as a real driver does.
class SplittingRadio final : public Backend, public SplitControl {
 public:
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "splitting"; }
  // Split is not reported here, so the split test judges by the replies and the recorded calls,
  // not by the state.
  Result<RigState> ReadState() override {
    RigState s;
    s.Connected = true;
    s.FreqHz = 14'074'000;
    return s;
  }
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  Status SetPTT(bool) override { return {}; }
  Status SetSplitOn(bool on) override {
    std::lock_guard lock(mu_);
    calls_.push_back(fmt::format("split {}", on));
    split_ = on;
    return {};
  }
  Status SetSplitTX(std::int64_t hz) override {
    std::lock_guard lock(mu_);
    // Recorded before the check, so a refused attempt also appears in Calls().
    calls_.push_back(fmt::format("tx {}", hz));
    if (!split_) return Fail("splitting: split is off");
    return {};
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  bool split_ = false;
  std::vector<std::string> calls_;
};

TEST(RigSharing, SplitSetsReachADriverThatWorksSplitAndAreUnavailableElsewhere) {
  struct Step {
    std::string request;
    std::string reply;
  };
  // The scripted radio has no split: nothing may pass for done.
  {
    // The block ends this fixture, with its server and manager, before the second radio is set up.
    Shared sh;
    sh.sharing->reloadCATShare(sh.On());
    Client c(sh.Port());
    // The radio lacks SplitControl, so split requests answer -11 without reaching it. "V VFOA"
    // succeeds, also without a call to the radio.
    for (const Step& s : std::vector<Step>{{"S 1 VFOB\n", "RPRT -11\n"},
                                           {"I 14076000\n", "RPRT -11\n"},
                                           {"V VFOB\n", "RPRT -11\n"},
                                           {"V VFOA\n", "RPRT 0\n"}}) {
      EXPECT_EQ(c.Ask(s.request, s.reply.size()), s.reply) << s.request;
    }
    EXPECT_TRUE(sh.radio->Calls().empty());
  }
  auto radio = std::make_shared<SplittingRadio>();
  auto manager = std::make_shared<Manager>([](const RigState&) {});
  manager->SetPollInterval(50ms);
  manager->Start(radio);
  karvex::testing::LogLines log;
  RigSharing sharing({.manager = [manager] { return manager; },
                      .log = [&](const std::string& l) { log.Add(l); },
                      .defaultPort = Shared::FreePort()});
  CATSettings on = DefaultCATSettings();
  on.Enabled = on.ShareEnabled = true;
  sharing.reloadCATShare(on);
  ASSERT_NE(sharing.catShare(), nullptr);
  Client c(sharing.catShare()->Port());
  // The order matters. The first "I" comes while split is off and the driver refuses it with -9;
  // after "S 1" the same frequency is accepted. "V VFOB" stays unavailable even on this radio.
  for (const Step& s : std::vector<Step>{{"I 14076000\n", "RPRT -9\n"},
                                         {"S 1 VFOB\n", "RPRT 0\n"},
                                         {"I 14076000.000000\n", "RPRT 0\n"},
                                         {"V VFOB\n", "RPRT -11\n"},
                                         {"S 0 VFOA\n", "RPRT 0\n"}}) {
    EXPECT_EQ(c.Ask(s.request, s.reply.size()), s.reply) << s.request;
  }
  // Five requests but four calls: the refused "tx" is listed, and "V VFOB" never came to the
  // driver.
  EXPECT_EQ(radio->Calls(), (std::vector<std::string>{"tx 14076000", "split true", "tx 14076000", "split false"}));
  EXPECT_EQ(log.CountContaining("rigctld: set_split_freq 14076000 failed: splitting: split is off"), 1);
  // Sharing stops before the manager, as in the fixture, so no client request meets a manager that
  // is shutting down.
  sharing.Stop();
  manager->Stop();
}

TEST(RigSharing, WithoutAManagerReadsAreZeroAndWritesRefused) {
  // The source itself works but yields null, so the rig is usable and each call must check what it
  // gets.
  catShareRig rig([] { return std::shared_ptr<Manager>(); });
  EXPECT_EQ(rig.Freq(), 0);
  EXPECT_EQ(rig.Mode(), "");
  EXPECT_EQ(rig.Split(), (std::pair<bool, std::int64_t>{false, 0}));
  EXPECT_EQ(rig.SetFreq(14074000).error().text, "cat not initialized");
  // A manager with no driver refuses as not running.
  auto idle = std::make_shared<Manager>([](const RigState&) {});
  // Here a manager exists but was never started, so the error is the manager's own text, passed
  // through unchanged.
  catShareRig stopped([idle] { return idle; });
  EXPECT_EQ(stopped.SetPTT(true).error().text, "cat not running");
}

}  // namespace
}  // namespace karvex::cat
