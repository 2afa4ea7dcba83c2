// The rig-control service over a real settings store and radios on
// pseudo-terminals: the stored settings, the driver they choose, the fan-out
// of the rig state, tuning and the Yaesu console operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "rig/cat/cattest.h"
#include "rig/cat/service.h"
#include "rig/cat/icom_net_fake.h"
#include "core/db/migrate.h"
#include "testsupport/fake_civ.h"
#include "testsupport/fake_flex.h"
#include "testsupport/fake_radio.h"
#include "testsupport/fake_tci.h"
#include "testsupport/fake_yaesu.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeRadio;
using karvex::testing::FakeYaesu;
using testing::LogCapture;
using testing::WaitUntil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A TS-2000 at 14.074 MHz USB.
void TS2000(FakeRadio& radio) {
  // The fake answers each of these queries with a fixed text until a test replaces it, so every
  // poll reads the same radio.
  radio.Answer("ID;", "ID019;");
  // {:011} pads the frequency to eleven digits, so 14,074,000 goes out as 00014074000. The 2 that
  // follows the run of zeros is the mode digit, which the fan-out test expects to read as USB. The
  // digits must keep their places, since the fields of this answer are told apart by position
  // alone.
  radio.Answer("IF;", fmt::format("IF{:011}0000+00000000000{}{}0{}0000;", 14'074'000, '2', '0', '0'));
  radio.Answer("FR;", "FR0;");
  radio.Answer("FT;", "FT0;");
}

// The station accessories, recording what rig control asks of them.
class RecordingHooks : public RigHooks {
 public:
  // Each hook turns its call into one line of text, such as "amp 14074000", so a test can compare
  // the kind of call and its arguments in one string.
  void reloadCATShare(const CATSettings& s) override { add(fmt::format("share enabled={}", s.ShareEnabled)); }
  void feedAmpBandFollow(const RigState& s) override { add(fmt::format("amp {}", s.FreqHz)); }
  // This question is answered from relayOn and leaves no line in the log. The flag is atomic
  // because a test flips it while the service is running.
  bool relayAutoOn() override { return relayOn; }
  void applyRelayAuto(std::int64_t hz, const std::string& band) override { add(fmt::format("relay {} {}", hz, band)); }
  void ultrabeamFollowNow(std::int64_t hz) override { add(fmt::format("antenna {}", hz)); }

  // Returns a copy made under the lock, so a test can search it while the service goes on adding
  // lines.
  std::vector<std::string> calls() {
    std::lock_guard lock(mu);
    return log;
  }
  // Matches whole lines. The lock is taken inside calls() and must not be taken here as well,
  // because std::mutex cannot be locked twice by the same thread.
  int count(const std::string& call) {
    auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), call));
  }
  std::atomic<bool> relayOn{false};

 private:
  void add(std::string s) {
    std::lock_guard lock(mu);
    log.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> log;
};

// The audio engine's receive monitor, recording what rig control asks of it.
class RecordingMonitor : public RxAudioMonitor {
 public:
  // The service passes this name on to StartMonitorSink, so a start is recorded as "start Speakers
  // (USB)".
  std::string ListeningDevice() override { return "Speakers (USB)"; }
  void StopMonitor() override { add("stop"); }
  Status StartMonitorSink(const std::string& device) override {
    // Recorded before the failure is returned, so a refused start still shows in calls().
    add("start " + device);
    if (failStart) return Fail("no such device");
    return {};
  }
  void PushMonitorAudio(std::span<const std::uint8_t> pcm) override {
    // Joins the first two bytes as a little-endian signed sample: bytes 22 and 23 give 22 + 23 *
    // 256 = 5910. The cast keeps the sign, so 0x00 0x80 reads as -32768. With fewer than two bytes
    // there is no sample and 0 is recorded.
    int first = pcm.size() < 2 ? 0 : static_cast<std::int16_t>(pcm[0] | (pcm[1] << 8));
    add(fmt::format("push {} {}", pcm.size() / 2, first));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu);
    return log;
  }
  // A plain bool without the lock, so it has to be set before the save that starts the driver.
  bool failStart = false;

 private:
  void add(std::string s) {
    std::lock_guard lock(mu);
    log.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> log;
};

// Runs a Service against a migrated temporary SQLite store, with every callback writing to a
// vector the tests can read. Tests change settings in two ways: save() goes through the page's
// operation and restarts rig control, while store() writes the keys directly and needs a
// reloadCAT() afterwards.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handle = db::OpenSQLiteTemp();
    // A fatal failure here keeps the test body from running, so the tests may use db_ and store_
    // without checking them.
    ASSERT_TRUE(handle) << handle.error().text;
    db_ = *handle;
    ASSERT_TRUE(db::Migrate(*db_, {}));
    store_ = std::make_shared<settings::Store>(db_);
    store_->SetProfile(1);
    hooks_ = std::make_shared<RecordingHooks>();
    Service::Context c;
    c.settings = [this] { return store_; };
    c.log = [this](const std::string& line) { record(appLog_, line); };
    // Each event becomes "name backend freq". A member missing from the payload falls back to
    // empty text or 0, so an event with neither reads as its name, two blanks and "0".
    c.emit = [this](const std::string& name, const nlohmann::json& payload) {
      record(events_, name + " " + payload.value("backend", "") + " " + std::to_string(payload.value("freq_hz", 0)));
    };
    c.radioUDP = [this](const RigState& s) { record(udp_, std::to_string(s.FreqHz)); };
    c.hooks = hooks_;
    // Reads audio_ at the time of the call, so a test can swap the monitor between two saves and
    // the next driver gets the new one.
    c.audio = [this] { return audio_; };
    c.icomNet = netRadio_.NetOptions();
    // Runs the restart at once on the calling thread. When a save returns, the new settings have
    // therefore been applied, though the radio may still be connecting.
    c.restart = [this](const std::string& name, std::function<void()> restart) {
      record(restarts_, name);
      restart();
    };
    service_ = std::make_unique<Service>(std::move(c));
    service_->Start();
    // Has to follow Start(), which creates the manager; before that manager() is null. The shorter
    // interval keeps the waits in the tests short.
    service_->manager()->SetPollInterval(50ms);
    service_->RegisterOperations(ops_);
  }
  // Destroys the service while the mutex and the vectors still exist. They are declared after
  // service_, so ordinary member destruction would remove them first and leave a late callback
  // writing to dead objects.
  void TearDown() override { service_.reset(); }

  // One mutex guards all four vectors; the caller names the one to append to.
  void record(std::vector<std::string>& to, std::string line) {
    std::lock_guard lock(mu_);
    to.push_back(std::move(line));
  }
  // Gives the test its own snapshot, because callbacks may append while the test is searching.
  std::vector<std::string> copy(const std::vector<std::string>& v) {
    std::lock_guard lock(mu_);
    return v;
  }
  // Writes the keys past the checks of CATSettingsToStore, which lets a test plant values that a
  // save would correct. It restarts nothing. A failed assertion leaves this helper only, not the
  // test that called it.
  void store(const std::map<std::string, std::string>& values) {
    for (auto& [k, v] : values) ASSERT_TRUE(store_->Set(k, v));
  }
  // save sends the settings as the page does and waits for the restart.
  void save(const std::function<void(CATSettings&)>& change) {
    // Starts from the defaults each time, so a field set by an earlier save and not set again by
    // this one goes back to its default.
    CATSettings s = DefaultCATSettings();
    // 50 is the lowest poll time the settings accept; anything less would be stored as 250.
    s.PollMs = 50;
    change(s);
    // Goes through the operation table, so the settings also make the trip to JSON and back as
    // they do for the page.
    auto r = ops_.Call("SaveCATSettings", nlohmann::json::array({nlohmann::json(s)}));
    ASSERT_TRUE(r) << r.error();
  }
  // Returns the text as it lies in the store, still sealed if it was encrypted. A key never
  // written reads as empty text; "<error>" appears when the read itself fails.
  std::string stored(const std::string& key) { return store_->GetRaw(key).value_or("<error>"); }
  RigState state() { return service_->GetCATState(); }

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<settings::Store> store_;
  std::shared_ptr<RecordingHooks> hooks_;
  std::shared_ptr<RecordingMonitor> audio_;  // null: no audio engine
  // Declared before netRadio_, whose initializer takes the path of this pseudo-terminal. 0x98 is
  // 152, the default Icom address in the settings table.
  karvex::testing::FakeCIV netCIV_{karvex::testing::FakeCIV::Icom(0x98)};
  testing::FakeNetRadio netRadio_{{.civPty = netCIV_.Path()}};
  std::unique_ptr<Service> service_;
  bridge::OperationTable ops_;
  std::mutex mu_;
  std::vector<std::string> appLog_, events_, udp_, restarts_;
};

// Plants values that break the rules and checks what reading makes of them, then saves a nearly
// blank struct and checks what is stored. The two sides differ for the TCI port.
TEST_F(ServiceTest, StoredSettingsReadBackByTheirRules) {
  // 20 is below the poll minimum of 50 and gives the default 250. A switch is on only for "1", so
  // "true" reads as off. Address 0 is below 1 and gives 0x98, which is 152.
  store({{"cat.poll_ms", "20"}, {"cat.enabled", "true"}, {"cat.icom.addr", "0"}});
  auto got = service_->GetCATSettings();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->PollMs, 250);
  EXPECT_FALSE(got->Enabled);
  EXPECT_EQ(got->IcomAddr, 152);
  // The upper limit itself is accepted.
  store({{"cat.poll_ms", "2000"}});
  EXPECT_EQ(service_->GetCATSettings()->PollMs, 2000);

  CATSettings s{};  // the page sent zeros and blanks
  // Above 65535, yet this one field is stored as sent. The store keeps "70000" and each read turns
  // it into the default 40001.
  s.TCIPort = 70000;
  ASSERT_TRUE(service_->SaveCATSettings(s));
  EXPECT_EQ(stored("cat.backend"), "omnirig");
  EXPECT_EQ(stored("cat.icom.addr"), "152");
  EXPECT_EQ(stored("cat.tci.port"), "70000");
  EXPECT_EQ(service_->GetCATSettings()->TCIPort, 40001);
  // The single save caused the single restart; the direct writes above caused none.
  EXPECT_THAT(copy(restarts_), ElementsAre("cat"));
  nlohmann::json page = *ops_.Call("GetCATSettings", nlohmann::json::array());
  EXPECT_EQ(page["backend"], "omnirig");
  EXPECT_EQ(page["tci_port"], 40001);
}

// The network password's Clear removes the stored password; an empty field
// without it keeps the password.
TEST_F(ServiceTest, NetworkPasswordIsKeptByAnEmptyFieldAndRemovedByClear) {
  // Sends the form exactly as given, unlike save(), so it can carry members such as
  // icom_net_pass_clear that are not part of CATSettings.
  auto send = [&](nlohmann::json form) {
    auto r = ops_.Call("SaveCATSettings", nlohmann::json::array({form}));
    ASSERT_TRUE(r) << r.error();
  };
  CATSettings s = DefaultCATSettings();
  s.IcomNetPass = "hunter2-secret";
  send(s);
  nlohmann::json page = *ops_.Call("GetCATSettings", nlohmann::json::array());
  // The page is told that a password exists but does not get its text.
  EXPECT_EQ(page["icom_net_pass"], "");
  EXPECT_EQ(page["icom_net_pass_stored"], true);

  // The page's own answer goes back with the empty password field, as when a user saves some other
  // change; the stored password has to survive that.
  send(page);
  EXPECT_EQ(stored("cat.icom.net.pass"), "hunter2-secret");
  // An explicit false has to act like a missing member.
  page["icom_net_pass_clear"] = false;
  send(page);
  EXPECT_EQ(stored("cat.icom.net.pass"), "hunter2-secret");

  // The password field is still empty here, so the flag alone makes the difference between keeping
  // and removing.
  page["icom_net_pass_clear"] = true;
  send(page);
  EXPECT_EQ(stored("cat.icom.net.pass"), "");
  EXPECT_EQ((*ops_.Call("GetCATSettings", nlohmann::json::array()))["icom_net_pass_stored"], false);
}

TEST(CatServiceWithoutStore, AnswersDbNotInitialized) {
  // An empty context has no settings callback, and Start() is never called, so there is neither a
  // store nor a manager.
  Service service({});
  // ReadSettings returns the error together with settings that can still be used, where
  // GetCATSettings gives the error alone.
  auto read = service.ReadSettings();
  ASSERT_FALSE(read.err);
  EXPECT_EQ(read.err.error().text, "db not initialized");
  // The fallback is a plain CATSettings with three fields filled in. Code that uses it must not
  // count on the other defaults that ReadCATSettings supplies.
  CATSettings want{};
  want.Backend = "omnirig";
  want.OmniRigNum = 1;
  want.PollMs = 250;
  EXPECT_EQ(read.settings, want);
  EXPECT_EQ(service.GetCATSettings().error().text, "db not initialized");
  EXPECT_EQ(service.SaveCATSettings(DefaultCATSettings()).error().text, "db not initialized");
  EXPECT_EQ(service.SwitchCATRig(2).error().text, "db not initialized");
  // Without a manager: tuning and the console answer so, the state is zero.
  EXPECT_EQ(service.SetCATFrequency(14'074'000).error().text, "cat not initialized");
  EXPECT_EQ(service.SetCATMode("CW").error().text, "cat not initialized");
  EXPECT_EQ(service.YaesuSendCW("TEST").error().text, "cat not initialized");
  EXPECT_EQ(service.YaesuStopCW().error().text, "cat not initialized");
  // The texts are compared exactly, and this operation spells CAT in capitals where the ones above
  // do not.
  EXPECT_EQ(service.SetYaesuVOX(true).error().text, "CAT not initialized");
  EXPECT_EQ(service.GetYaesuState(), YaesuTXState{});
  EXPECT_FALSE(service.GetCATState().Enabled);
  service.reloadCAT();  // nothing to apply to
}

TEST_F(ServiceTest, SwitchCATRigChecksTheSlotBeforeStoring) {
  // A slot outside 1 and 2 has to fail before anything is written. Stored, a 3 would be read back
  // as the default 1 and the user's choice silently lost.
  auto bad = ops_.Call("SwitchCATRig", nlohmann::json::array({3}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "rig num must be 1 or 2, got 3");
  EXPECT_EQ(stored("cat.omnirig.rig"), "");
  EXPECT_TRUE(copy(restarts_).empty());
  ASSERT_TRUE(service_->SwitchCATRig(2));
  EXPECT_EQ(stored("cat.omnirig.rig"), "2");
  EXPECT_THAT(copy(restarts_), ElementsAre("cat"));
}

// Follows one reading of the radio through the application log, the page event, the UDP link and
// the hooks, then sends a tuning request the other way.
TEST_F(ServiceTest, KenwoodStateFansOutToPageLinksAndAccessories) {
  LogCapture catLog;
  FakeRadio kenwood;
  TS2000(kenwood);
  save([&](CATSettings& s) {
    s.Enabled = true;
    s.Backend = "kenwood";
    s.KenwoodPort = kenwood.Path();
  });
  ASSERT_TRUE(WaitUntil([&] { return state().Connected; }));
  EXPECT_EQ(state().Rig, "TS-2000");
  const std::string line = "cat:state → connected=true freq=14074000 rx=0 split=false mode=USB band=20m";
  // The state can be seen as connected before its fan-out has finished, so each receiver is waited
  // for before the exact checks.
  ASSERT_TRUE(WaitUntil([&] {
    auto lines = copy(appLog_);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }));
  // The accessories hear of the state last, after the page and the links.
  ASSERT_TRUE(WaitUntil([&] { return hooks_->count("amp 14074000") == 1; }));
  EXPECT_THAT(copy(events_), ::testing::Contains("cat:state kenwood 14074000"));
  EXPECT_THAT(copy(udp_), ::testing::Contains("14074000"));
  EXPECT_EQ(hooks_->count("amp 14074000"), 1);
  EXPECT_EQ(hooks_->count("share enabled=false"), 1);
  // Relay automation only while it is on.
  EXPECT_EQ(hooks_->count("relay 14074000 20m"), 0);
  hooks_->relayOn = true;
  // Changes what the next poll reads, so a new state with the relay switch on goes through the
  // fan-out: 7,074,000 Hz arrives as band 40m.
  kenwood.Answer("IF;", fmt::format("IF{:011}0000+00000000000{}{}0{}0000;", 7'074'000, '1', '0', '0'));
  ASSERT_TRUE(WaitUntil([&] { return hooks_->count("relay 7074000 40m") == 1; }));

  // Tuning goes to the radio; the antenna follows.
  ASSERT_TRUE(ops_.Call("SetCATFrequency", nlohmann::json::array({14'074'000})));
  // The request reaches the radio as an FA command with the frequency padded to eleven digits.
  EXPECT_TRUE(kenwood.WaitFor("FA00014074000;", 1, 2s));
  // The fake still reports 7,074,000 Hz in its IF answer, so this frequency comes from the request
  // and not from the radio's state.
  EXPECT_EQ(hooks_->count("antenna 14074000"), 1);
  EXPECT_EQ(catLog.Count(
                "cat: SetCATFrequency 14.074 MHz — deliberate frontend set (spot click / band / memory / entry)"),
            1);

  // A backend name matches exactly: "Kenwood" names no driver.
  save([&](CATSettings& s) {
    s.Enabled = true;
    s.Backend = "Kenwood";
    s.KenwoodPort = kenwood.Path();
  });
  EXPECT_FALSE(state().Enabled);
  // The unknown name leaves the manager without a driver, so the operation fails at dispatch and
  // the failure is logged.
  EXPECT_EQ(service_->SetCATMode("CW").error().text, "cat not running");
  EXPECT_EQ(catLog.Count("cat: SetMode(\"CW\") dispatch error: cat not running"), 1);
}

TEST_F(ServiceTest, KenwoodBridgeWinsOverTheSerialPortTrimmed) {
  FakeRadio kenwood;
  TS2000(kenwood);
  karvex::testing::SerialBridge bridge(kenwood.Path());
  // Written directly because a save would trim the host. Reading returns it with its blanks, so
  // this shows that they are removed again before the connection is made. The serial port does not
  // exist, so a driver that preferred it could not connect.
  store({{"cat.enabled", "1"},
         {"cat.backend", "kenwood"},
         {"cat.kenwood.host", fmt::format(" 127.0.0.1:{} ", bridge.port())},
         {"cat.kenwood.port", "/dev/null-no-such-port"},
         {"cat.poll_ms", "50"}});
  // The direct writes do not restart anything; this applies them.
  service_->reloadCAT();
  ASSERT_TRUE(WaitUntil([&] { return state().Connected; })) << state().Error;
  EXPECT_GE(bridge.Connections(), 1);
}

TEST_F(ServiceTest, FlexRadioFromTheStoredAddress) {
  karvex::testing::FakeFlex radio({.ip = "127.0.0.73", .greeting = {"V1.4.0.0", "S0|radio model=FLEX-6400", "H1"}});
  // The address again has blanks around it, which ReadCATSettings leaves in place.
  store({{"cat.enabled", "1"},
         {"cat.backend", "flex"},
         {"cat.flex.host", " 127.0.0.73 "},
         {"cat.flex.port", std::to_string(radio.Port())},
         {"cat.poll_ms", "50"}});
  service_->reloadCAT();
  ASSERT_TRUE(WaitUntil([&] { return state().Connected; })) << state().Error;
  EXPECT_EQ(state().Backend, "flex");
  // The name comes from the model in the status line of the greeting.
  EXPECT_EQ(state().Rig, "FLEX-6400");
  ASSERT_TRUE(radio.WaitText("sub client all"));
}

TEST_F(ServiceTest, ASpotClickedOnTheFlexRadioReachesThePage) {
  karvex::testing::FakeFlex radio({.ip = "127.0.0.74"});
  // Scripts the radio's reply to a new spot: code 0 for success and 4 as the number by which the
  // radio will refer to it.
  radio.Answer("spot add", {.code = "0", .data = "4"});
  store({{"cat.enabled", "1"},
         {"cat.backend", "flex"},
         {"cat.flex.host", "127.0.0.74"},
         {"cat.flex.port", std::to_string(radio.Port())},
         {"cat.flex.spots", "1"},
         {"cat.poll_ms", "50"}});
  service_->reloadCAT();
  ASSERT_TRUE(WaitUntil([&] { return state().Connected; })) << state().Error;
  EXPECT_TRUE(service_->catFlexSpots.load());
  // Connecting with spots on clears the radio's old spots; the new one is sent after that has been
  // seen.
  ASSERT_TRUE(radio.WaitText("spot clear"));
  service_->manager()->SendSpot({14'025'000, "W1AW", "CW", "", "", 0});
  auto add = radio.WaitCommand([](const std::string& t) { return t.starts_with("spot add"); });
  ASSERT_TRUE(add);
  // The reply naming spot 4 has gone out before the click.
  radio.SendLine("S0|radio model=AFTER");
  // Lines on one connection are handled in order. Once the rig name reads "AFTER", the reply sent
  // before it has been handled too, and the driver knows spot 4.
  ASSERT_TRUE(WaitUntil([&] { return state().Rig == "AFTER"; }));
  radio.SendLine("M10000004|spot 4 triggered");
  ASSERT_TRUE(WaitUntil([&] {
    auto e = copy(events_);
    // The event has no backend or frequency under the names the emit callback looks for, hence the
    // two blanks and the 0.
    return std::find(e.begin(), e.end(), "flex:spot_clicked  0") != e.end();
  }));
}

// The DX-cluster worker hands live spots to the manager while the spot
// flag is on; the radio gets them only when "cat.tci.spots" is "1".
TEST_F(ServiceTest, TCISpotsFollowTheSpotSetting) {
  for (const char* spots : {"1", "0"}) {
    // A new server for each round, so Received() starts empty and can be compared as a whole.
    karvex::testing::FakeTCIServer radio;
    store({{"cat.enabled", "1"},
           {"cat.backend", "tci"},
           {"cat.tci.host", "127.0.0.1"},
           {"cat.tci.port", std::to_string(radio.Port())},
           {"cat.tci.spots", spots},
           {"cat.poll_ms", "50"}});
    service_->reloadCAT();
    ASSERT_TRUE(radio.WaitConnections(1)) << spots;
    radio.Send("vfo:0,0,14074000;ready;");
    ASSERT_TRUE(WaitUntil([&] { return state().Connected; })) << state().Error;
    EXPECT_EQ(service_->catFlexSpots.load(), std::string(spots) == "1");
    // Called in both rounds whatever the flag says, so with "0" it is the driver that has to drop
    // the spot.
    service_->manager()->SendSpot({14074000, "K1ABC", "FT8", "", "cq", 0});
    // Sent after the spot as a marker. Once its vfo line has arrived, a spot wrongly sent before
    // it would be in the list as well.
    ASSERT_TRUE(service_->manager()->SetFrequency(14075000));
    std::vector<std::string> want;
    // The old spots are cleared before the new one is added, and the mode goes out in lower case.
    if (std::string(spots) == "1") want = {"spot_clear;", "spot:K1ABC,ft8,14074000,0xFFFFA500,cq;"};
    want.push_back("vfo:0,0,14075000;");
    ASSERT_TRUE(radio.WaitReceived(want.size())) << spots;
    EXPECT_EQ(radio.Received(), want) << spots;
    // Stops the driver before this round's server is destroyed; the next round's reloadCAT starts
    // it again with new settings.
    service_->manager()->Stop();
  }
}

TEST_F(ServiceTest, MovingToYaesuReleasesTheKenwoodFirst) {
  FakeRadio kenwood;
  TS2000(kenwood);
  FakeYaesu yaesu;
  save([&](CATSettings& s) {
    s.Enabled = true;
    s.Backend = "kenwood";
    s.KenwoodPort = kenwood.Path();
  });
  ASSERT_TRUE(WaitUntil([&] { return state().Connected; }));
  save([&](CATSettings& s) {
    s.Enabled = true;
    s.Backend = "yaesu";
    s.YaesuPort = yaesu.Path();
  });
  // Connected alone is not enough, since it could still be the Kenwood's state.
  ASSERT_TRUE(WaitUntil([&] { return state().Connected && state().Backend == "yaesu"; }));
  int kenwoodFrames = static_cast<int>(kenwood.Requests().size());
  // The page saw the Kenwood go before the Yaesu came, and nothing of the
  // Kenwood after.
  auto events = copy(events_);
  // The backend stands between two blanks in each recorded event, so the blanks in the search
  // match that field and not part of another word.
  auto firstYaesu = std::find_if(events.begin(), events.end(), [](auto& e) { return e.find(" yaesu ") != e.npos; });
  ASSERT_NE(firstYaesu, events.end());
  EXPECT_TRUE(std::none_of(firstYaesu, events.end(), [](auto& e) { return e.find(" kenwood ") != e.npos; }));
  // Four poll intervals of 50 ms. A Kenwood driver still running would have sent more requests by
  // then.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(static_cast<int>(kenwood.Requests().size()), kenwoodFrames);

  // The console reaches the Yaesu through the queue.
  yaesu.ClearLog();
  ASSERT_TRUE(ops_.Call("SetYaesuAtt", nlohmann::json::array({10})));
  EXPECT_THAT(yaesu.Sets(), ::testing::Contains("RA01;"));
  EXPECT_TRUE(service_->GetYaesuState().Available);

  // Disabling CAT stops it.
  save([&](CATSettings& s) {
    s.Enabled = false;
    s.Backend = "yaesu";
    s.YaesuPort = yaesu.Path();
  });
  EXPECT_FALSE(state().Enabled);
}

TEST_F(ServiceTest, YaesuConsoleWithoutAYaesu) {
  LogCapture catLog;
  // No driver: every queued operation fails "cat not running".
  for (const char* op : {"RefreshYaesuPanel", "TuneYaesuATU", "YaesuZeroIn", "YaesuStopCW"}) {
    auto r = ops_.Call(op, nlohmann::json::array());
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error(), "cat not running") << op;
  }
  EXPECT_EQ(service_->SetYaesuPower(50).error().text, "cat not running");
  EXPECT_EQ(service_->SetYaesuSplitOffset(1000).error().text, "cat not running");
  // Reading the console gives an empty state where the commands give an error.
  EXPECT_FALSE(service_->GetYaesuState().Available);
  EXPECT_FALSE(service_->YaesuSendCW("TEST"));
  EXPECT_THAT(copy(appLog_), ::testing::Contains("yaesu cw: YaesuSendCW(\"TEST\") failed: cat not running"));

  // Another make: refused after the queue, and an empty console.
  karvex::testing::FakeCIV icom(karvex::testing::FakeCIV::Icom(0x98));
  save([&](CATSettings& s) {
    s.Enabled = true;
    s.Backend = "icom";
    s.IcomPort = icom.Path();
  });
  ASSERT_TRUE(WaitUntil([&] { return state().Connected; })) << state().Error;
  // The Icom driver is running, so the request gets through the queue and is refused for the make
  // of the radio, with a different text from the one above.
  EXPECT_EQ(service_->SetYaesuPower(50).error().text, "active CAT backend is not a Yaesu");
  EXPECT_EQ(service_->GetYaesuState(), YaesuTXState{});

  // No driver at all: tuning logs the dispatch error and the antenna
  // still follows.
  save([](CATSettings& s) { s.Enabled = false; });
  // The error goes back to the caller as well as to the log, and the antenna hook is still called
  // once.
  auto tuned = service_->SetCATFrequency(14'074'000);
  ASSERT_FALSE(tuned);
  EXPECT_EQ(tuned.error().text, "cat not running");
  EXPECT_EQ(catLog.Count("cat: SetFrequency(14074000 Hz) dispatch error: cat not running"), 1);
  EXPECT_EQ(hooks_->count("antenna 14074000"), 1);
}

// A stand-in for the passphrase's cipher: "enc:v1:" and the text reversed.
class ReversingCipher : public settings::Cipher {
 public:
  // Expects the prefix to be there: text shorter than the prefix makes substr throw. "enc:v1:cba"
  // opens to "abc".
  Result<std::string> Decrypt(std::string_view sealed) const override {
    std::string body(sealed.substr(settings::kEncryptedPrefix.size()));
    return std::string(body.rbegin(), body.rend());
  }
  Result<std::string> Encrypt(std::string_view clear) const override {
    return std::string(settings::kEncryptedPrefix) + std::string(clear.rbegin(), clear.rend());
  }
};

// While the network radio's password is sealed under a passphrase not given
// yet, rig control does not log in with the empty text it reads as: it
// waits, says so in its state and once in the log, and the radio hears
// nothing; the unlock restarts it and the radio is logged in to.
TEST_F(ServiceTest, IcomNetWaitsForTheUnlockInsteadOfLoggingInWithoutItsPassword) {
  LogCapture catLog;
  auto cipher = std::make_shared<ReversingCipher>();
  // Marks the password as the one setting to be sealed; the rest stay readable while the store is
  // locked.
  store_->SetSensitivePredicate([](std::string_view name) { return name == "cat.icom.net.pass"; });
  // The store has to be unlocked before the writes below so that the password is sealed on its way
  // in.
  store_->Unlock(cipher);
  auto icomNet = [](CATSettings& s) {
    s.Enabled = true;
    s.Backend = "icom-net";
    s.IcomNetHost = "127.0.0.2";
    s.IcomNetUser = "user";
    s.IcomNetPass = "hunter2-secret";
    s.IcomAddr = 0x98;
  };
  // Saved while unlocked, then the next start is locked.
  for (const auto& [key, value] : [&] {
         CATSettings s = DefaultCATSettings();
         s.PollMs = 50;
         icomNet(s);
         return CATSettingsToStore(s);
       }()) {
    ASSERT_TRUE(store_->Set(key, value));
  }
  ASSERT_TRUE(stored("cat.icom.net.pass").starts_with("enc:v1:"));
  store_->Lock();
  // Empties the record of control packets, so that any found below were sent after the lock.
  netRadio_.Clear(testing::FakeNetRadio::kCtrl);
  service_->reloadCAT();
  const std::string waiting = "waiting for the saved passwords to be unlocked";
  ASSERT_TRUE(WaitUntil([&] { return state().Error == waiting; })) << state().Error;
  EXPECT_FALSE(state().Connected);
  EXPECT_TRUE(netRadio_.Received(testing::FakeNetRadio::kCtrl).empty());
  EXPECT_EQ(catLog.CountContaining(waiting), 1);
  service_->RestartIfWaiting();  // still locked: waits on, says nothing new
  EXPECT_EQ(catLog.CountContaining(waiting), 1);

  // Unlocking does not restart the driver by itself; RestartIfWaiting does.
  store_->Unlock(cipher);
  service_->RestartIfWaiting();
  ASSERT_TRUE(WaitUntil([&] { return state().Connected; }, 5000ms)) << state().Error;
  EXPECT_FALSE(netRadio_.Received(testing::FakeNetRadio::kCtrl).empty());
  for (const auto& line : catLog.Lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST_F(ServiceTest, IcomNetPlaysReceiveAudioWhenAskedAndAble) {
  LogCapture catLog;
  // Each row combines a monitor, a start that works or fails, and the setting, with the calls, the
  // log line and the request to the radio they lead to. An empty wantLog means that no line is
  // checked.
  struct Case {
    const char* name;
    bool engine, failStart, audioOn;
    std::vector<std::string> wantCalls;
    std::string wantLog;
    std::uint8_t wantAudioByte;
  } cases[] = {
      {"audio off", true, false, false, {}, "", 0},
      {"no audio engine", false, false, true, {}, "", 0},
      {"output fails", true, true, true, {"stop", "start Speakers (USB)"},
       "icom-net audio: cannot start output sink: no such device", 0},
      {"playing", true, false, true, {"stop", "start Speakers (USB)"},
       "icom-net audio: RX audio streaming ENABLED (experimental) → \"Speakers (USB)\"", 1},
  };
  for (const auto& c : cases) {
    // Has to be in place before save(), whose restart asks for the monitor while it builds the
    // driver.
    audio_ = c.engine ? std::make_shared<RecordingMonitor>() : nullptr;
    if (audio_) audio_->failStart = c.failStart;
    // Without this, the wait below could find the packet of the round before.
    netRadio_.Clear(testing::FakeNetRadio::kCtrl);
    save([&](CATSettings& s) {
      s.Enabled = true;
      s.Backend = "icom-net";
      s.IcomNetHost = "127.0.0.2";
      s.IcomNetUser = "user";
      s.IcomNetPass = "hunter2-secret";
      s.IcomAddr = 0x98;
      s.IcomNetAudio = c.audioOn;
    });
    ASSERT_TRUE(WaitUntil([&] { return state().Connected; }, 5000ms)) << c.name << " " << state().Error;
    // Picks out the one control packet of interest by its length of 144 bytes; its byte 112 tells
    // whether audio was asked for.
    auto info = netRadio_.WaitFor(testing::FakeNetRadio::kCtrl, [](const icn::Bytes& p) { return p.size() == 144; });
    ASSERT_TRUE(info) << c.name;
    // A failed output gives an empty sink, so the radio is not asked for audio and the byte is 0,
    // yet the connection still comes up.
    EXPECT_EQ((*info)[112], c.wantAudioByte) << c.name;
    if (audio_) {
      auto calls = audio_->calls();
      // Compares the first two calls, because pushes may follow them. The min keeps the range
      // inside the list when fewer were made.
      EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + std::min(calls.size(), std::size_t{2})),
                c.wantCalls)
          << c.name;
    }
    if (!c.wantLog.empty()) {
      EXPECT_THAT(copy(appLog_), ::testing::Contains(c.wantLog)) << c.name;
    }
    if (c.wantAudioByte == 1) {
      // The radio knows where to send audio once the stream has greeted it.
      ASSERT_TRUE(WaitUntil([&] { return catLog.CountContaining("icom audio: stream up") == 1; })) << c.name;
      // 22 bytes of header and six of audio. The first sample recorded as 5910 shows that the
      // header was cut off before decoding.
      netRadio_.SendAudio(7, 22 + 6);  // three samples
      ASSERT_TRUE(WaitUntil([&] {
        auto calls = audio_->calls();
        return std::count(calls.begin(), calls.end(), "push 3 5910") == 1;  // bytes 22, 23 little-endian
      })) << c.name;
    }
  }
  // The password must not show up in either log, whichever way the rounds went.
  for (const auto& line : catLog.Lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  for (const auto& line : copy(appLog_)) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST_F(ServiceTest, SpotFlagsFollowBackendAndSwitches) {
  struct Case {
    bool enabled;
    std::string backend;
    bool flexSpots, decodeSpots, tciSpots;
    bool wantSpots, wantDecode;
  };
  // The spot flag is shared: it follows FlexSpots under "flex" and TCISpots under "tci". The
  // second row has only the TCI switch on under "flex" and must give false. Decode spots need
  // "flex", and nothing is on while CAT is disabled.
  const Case cases[] = {
      {true, "flex", true, true, false, true, true},
      {true, "flex", false, true, true, false, true},
      {true, "tci", false, true, true, true, false},
      {false, "flex", true, true, true, false, false},
      {true, "omnirig", true, true, true, false, false},
  };
  for (const Case& c : cases) {
    save([&](CATSettings& s) {
      s.Enabled = c.enabled;
      s.Backend = c.backend;
      s.FlexSpots = c.flexSpots;
      s.FlexDecodeSpots = c.decodeSpots;
      s.TCISpots = c.tciSpots;
      s.FlexDecodeSecs = 300;
    });
    EXPECT_EQ(service_->catFlexSpots.load(), c.wantSpots) << c.backend;
    EXPECT_EQ(service_->catFlexDecodeSpots.load(), c.wantDecode) << c.backend;
    // The duration is passed on in every row, whatever the backend and even with CAT disabled.
    EXPECT_EQ(service_->catFlexDecodeSecs.load(), 300);
    // A FlexRadio without an address keeps trying; every other backend here
    // has a driver and runs while enabled.
    if (c.enabled && c.backend == "flex") {
      EXPECT_TRUE(WaitUntil([&] { return state().Error == "flex: no radio IP configured"; }));
    } else {
      EXPECT_EQ(state().Enabled, c.enabled) << c.backend;
    }
  }
}

}  // namespace
}  // namespace karvex::cat
