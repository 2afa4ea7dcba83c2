// Relay automation: the rules at a rig state, the runs against recording
// boards behind the driver cache (what is read, what is switched, what is
// logged and told to the page), the newest-state worker, and runs started by
// rig control's own change callback over a scripted radio.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rig/cat/service.h"
#include "station/service/relay_testing.h"
#include "station/service/relayauto.h"
#include "testsupport/http_stub.h"

namespace karvex::station {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Board;
using testing::Boards;
using testing::Station;
using testing::WaitUntil;

RelayAutoRule BandRule(std::string dev, int relay, std::vector<std::string> bands) {
  return RelayAutoRule{.device_id = std::move(dev), .relay = relay, .mode = "band", .bands = std::move(bands)};
}
RelayAutoRule FreqRule(std::string dev, int relay, double lo, double hi) {
  RelayAutoRule r;
  r.device_id = std::move(dev);
  r.relay = relay;
  r.mode = "freq";
  r.freq_lo_khz = lo;
  r.freq_hi_khz = hi;
  return r;
}
StationDevice Dev(std::string id, std::string type) {
  StationDevice d;
  d.id = std::move(id);
  d.type = std::move(type);
  d.host = "h";
  return d;
}

// ---- The rules at a rig state -----------------------------------------------------

TEST(RelayRules, WantedStatesAtARigState) {
  struct Case {
    const char* name;
    RelayAutoRule rule;
    std::int64_t hz;
    const char* band;
    int want;  // 1 on, 0 off, -1 skipped
  };
  const Case cases[] = {
      {"band in list, any case and blanks", BandRule("a", 1, {"20m", " 17M "}), 14'200'000, " 20M ", 1},
      {"band not in list", BandRule("a", 1, {"20m", "17m"}), 7'100'000, "40m", 0},
      {"rig without band", BandRule("a", 1, {"20m", "17m"}), 14'200'000, "  ", -1},
      {"rule without bands", BandRule("a", 1, {}), 14'200'000, "20m", -1},
      {"window low edge", FreqRule("a", 1, 7300, 7000), 7'000'000, "40m", 1},
      {"window high edge", FreqRule("a", 1, 7300, 7000), 7'300'000, "40m", 1},
      {"one hertz above", FreqRule("a", 1, 7300, 7000), 7'300'001, "40m", 0},
      {"below the window", FreqRule("a", 1, 7000, 7300), 3'500'000, "80m", 0},
      {"both edges 0", FreqRule("a", 1, 0, 0), 7'100'000, "40m", -1},
      {"from 0", FreqRule("a", 1, 0, 7300), 1, "", 1},
      {"from 0, above", FreqRule("a", 1, 0, 7300), 7'300'500, "40m", 0},
      {"rig at 0 Hz", FreqRule("a", 1, 0, 7300), 0, "", -1},
      {"mode off", RelayAutoRule{.device_id = "a", .relay = 1, .mode = "off", .bands = {"20m"}}, 14'200'000, "20m", -1},
      {"relay 0", BandRule("a", 0, {"20m"}), 14'200'000, "20m", -1},
  };
  for (const auto& c : cases) {
    auto got = planRelayActions(RelayAutoConfig{.enabled = true, .rules = {c.rule}}, c.hz, c.band);
    if (c.want < 0) {
      EXPECT_THAT(got, IsEmpty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].on, c.want == 1) << c.name;
  }
  EXPECT_FALSE(bandInList({"20m"}, ""));
  EXPECT_FALSE(bandInList({""}, " "));
}

// One command per relay and run: the last rule that applies decides.
TEST(RelayRules, RulesOnOneRelayAreMerged) {
  RelayAutoConfig c{.enabled = true,
                    .rules = {BandRule("a", 1, {"20m"}), BandRule("b", 2, {"40m"}), FreqRule("a", 1, 7000, 7300),
                              BandRule("a", 3, {}), BandRule("b", 2, {"20m"})}};
  auto got = planRelayActions(c, 14'200'000, "20m");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].device_id, "a");
  EXPECT_FALSE(got[0].on);  // the window rule came last
  EXPECT_EQ(got[1].device_id, "b");
  EXPECT_TRUE(got[1].on);
}

// ---- Runs -------------------------------------------------------------------------

class RelayAutoTest : public Station {
 protected:
  void SetUp() override {
    Station::SetUp();
    relays_ = std::make_shared<RelayBoards>(deps(), relaydev::Options{}, boards_.Factory());
    auto_ = std::make_unique<RelayAutomation>(deps(), relays_);
  }
  void TearDown() override { auto_->Stop(); }

  void devices(std::vector<StationDevice> list) { ASSERT_TRUE(relays_->SaveStationDevices(std::move(list))); }
  // at offers a rig state as rig control does and waits for its run.
  void at(std::int64_t hz, const std::string& band) {
    if (auto_->relayAutoOn()) auto_->applyRelayAuto(hz, band);
    settle();
  }
  void settle() { ASSERT_TRUE(WaitUntil([&] { return auto_->Idle(); }, std::chrono::seconds(20))); }
  void save(RelayAutoConfig c) {
    ASSERT_TRUE(auto_->SaveRelayAuto(c));
    settle();
  }
  int relayEvents() { return events_.CountContaining("station:relay_auto null"); }

  Boards boards_;
  std::shared_ptr<RelayBoards> relays_;
  std::unique_ptr<RelayAutomation> auto_;
};

TEST_F(RelayAutoTest, OffReadsAndSwitchesNothing) {
  auto a = boards_.Add("a", 8);
  devices({Dev("a", "kmtronic")});
  save({.enabled = false, .rules = {BandRule("a", 1, {"20m"}), FreqRule("a", 2, 14000, 14350)}});
  EXPECT_FALSE(auto_->relayAutoOn());
  auto_->applyRelayAuto(14'200'000, "20m");  // even when offered
  settle();
  EXPECT_EQ(a->Reads(), 0);
  EXPECT_THAT(a->Commands(), IsEmpty());
  EXPECT_EQ(relayEvents(), 0);
}

TEST_F(RelayAutoTest, TheFirstRunReadsTheBoardsAndSwitchesOnlyWhatDiffers) {
  auto a = boards_.Add("a", 8);
  a->Put(1, true);  // already as wanted at 20m
  a->Put(2, true);  // wants off at 20m
  devices({Dev("a", "kmtronic")});
  const RelayAutoConfig c{.enabled = true,
                          .rules = {BandRule("a", 1, {"20m"}), BandRule("a", 2, {"40m"}), BandRule("a", 3, {"20m"})}};
  save(c);  // the rig is not there yet: nothing to run for
  EXPECT_EQ(a->Reads(), 0);

  at(14'200'000, "20m");
  EXPECT_EQ(a->Reads(), 1);
  EXPECT_THAT(a->Commands(), ElementsAre("2=off", "3=on"));
  EXPECT_EQ(relayEvents(), 1);

  // Known states: no read, no command, no event.
  at(14'250'000, "20m");
  EXPECT_EQ(a->Reads(), 1);
  EXPECT_EQ(a->Commands().size(), 2u);
  EXPECT_EQ(relayEvents(), 1);

  // Switched by hand: left alone while its wanted state stays, followed
  // once it changes.
  ASSERT_TRUE(relays_->StationSetRelay("a", 3, false));
  at(14'300'000, "20m");
  EXPECT_FALSE(a->States()[2]);
  at(7'100'000, "40m");
  EXPECT_THAT(a->Commands(), ElementsAre("2=off", "3=on", "3=off", "1=off", "2=on", "3=off"));
  EXPECT_EQ(relayEvents(), 2);

  // A save forgets what was known: the next run reads the board again.
  a->Put(1, true);
  save(c);
  at(7'100'000, "40m");
  EXPECT_EQ(a->Reads(), 2);
  EXPECT_EQ(a->Commands().back(), "1=off");
}

TEST_F(RelayAutoTest, TwoRulesOnThenOffOnARelayRecordedOffSendNothing) {
  auto a = boards_.Add("a", 8);
  devices({Dev("a", "kmtronic")});
  save({.enabled = true, .rules = {BandRule("a", 1, {"20m"}), FreqRule("a", 1, 7000, 7300)}});
  at(14'200'000, "20m");
  EXPECT_THAT(a->Commands(), IsEmpty());
  EXPECT_EQ(relayEvents(), 0);
}

TEST_F(RelayAutoTest, AMissingBoardIsLoggedOnEveryRunAndNeverRecorded) {
  auto a = boards_.Add("a", 5);
  devices({Dev("a", "webswitch")});
  save({.enabled = true, .rules = {BandRule("gone", 2, {"20m"}), BandRule("a", 1, {"20m"})}});
  at(14'200'000, "20m");
  at(14'210'000, "20m");
  EXPECT_THAT(log_.Lines(), ElementsAre("relay auto: set gone relay 2 = true failed: station device \"gone\" not found",
                                        "relay auto: set gone relay 2 = true failed: station device \"gone\" not found"));
  EXPECT_EQ(a->Reads(), 2);  // the unrecorded relay has the board read again
  EXPECT_THAT(a->Commands(), ElementsAre("1=on"));
}

TEST_F(RelayAutoTest, AnUnreadableBoardCountsAsAllOff) {
  auto a = boards_.Add("a", 5);
  a->readError = "http 500: busy";
  devices({Dev("a", "webswitch")});
  save({.enabled = true, .rules = {BandRule("a", 1, {"20m"}), BandRule("a", 2, {"40m"})}});
  at(14'200'000, "20m");
  EXPECT_THAT(a->Commands(), ElementsAre("1=on"));
}

TEST_F(RelayAutoTest, StoredConfigurationIsUsedAsFarAsItDecodes) {
  for (const char* text : {"", " ", "[]", "not json", "{\"enabled\":\"yes\"}"}) {
    ASSERT_TRUE(store_->SetGlobal("relayauto.config", text));
    auto c = auto_->GetRelayAuto();
    EXPECT_FALSE(c.enabled) << text;
    EXPECT_THAT(c.rules, IsEmpty()) << text;
  }
  ASSERT_TRUE(store_->SetGlobal("relayauto.config",
                                R"({"enabled":true,"rules":[{"device_id":"a","relay":"two","mode":"band","bands":["20m"]},)"
                                R"({"device_id":"b","relay":3,"mode":"freq","freq_lo_khz":7000.5,"freq_hi_khz":null}],"x":1})"));
  auto c = auto_->GetRelayAuto();
  EXPECT_TRUE(c.enabled);
  ASSERT_EQ(c.rules.size(), 2u);
  EXPECT_EQ(c.rules[0].relay, 0);  // did not decode: ignored by every run
  EXPECT_THAT(c.rules[0].bands, ElementsAre("20m"));
  EXPECT_EQ(c.rules[1].freq_lo_khz, 7000.5);

  // The page's record as it is stored and read back.
  bridge::OperationTable table;
  auto_->RegisterOperations(table);
  auto saved = table.Call("SaveRelayAuto", nlohmann::json::parse(R"([{"enabled":true,"rules":null}])"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(stored("relayauto.config"), R"({"enabled":true,"rules":[]})");
  EXPECT_EQ(table.Call("GetRelayAuto", nlohmann::json::array())->dump(), R"({"enabled":true,"rules":[]})");
  EXPECT_FALSE(table.Call("SaveRelayAuto", nlohmann::json::array()));
  EXPECT_FALSE(table.Call("SaveRelayAuto", nlohmann::json::parse(R"([{"rules":[{"relay":1.5}]}])")));
}

TEST_F(RelayAutoTest, StartUpTakesTheStoredSwitchAndSavingNeedsAStore) {
  ASSERT_TRUE(store_->SetGlobal("relayauto.config", R"({"enabled":true})"));
  auto_->Start();
  EXPECT_TRUE(auto_->relayAutoOn());

  Deps none = deps();
  none.settings = [] { return std::shared_ptr<settings::Store>(); };
  RelayAutomation without(none, relays_);
  EXPECT_EQ(without.SaveRelayAuto({.enabled = true, .rules = {}}).error().text, "db not initialized");
  EXPECT_FALSE(without.relayAutoOn());
  EXPECT_FALSE(without.GetRelayAuto().enabled);
}

// A board that refuses the password: the failure is logged, the password
// (in the clear or as the driver's cache key holds it) is not.
TEST_F(Station, AFailedSwitchIsLoggedWithoutTheBoardsPassword) {
  karvex::testing::HttpStub km;
  km.Answer("/status.xml", karvex::testing::StubAnswer::Status(401, "Unauthorized"));
  km.Answer("/FF0101", karvex::testing::StubAnswer::Status(401, "Unauthorized"));
  auto relays = std::make_shared<RelayBoards>(deps());
  RelayAutomation automation(deps(), relays);
  StationDevice k = Dev("k", "kmtronic");
  k.host = fmt::format("127.0.0.1:{}", km.port());
  k.user = "admin";
  k.pass = "hunter2";
  ASSERT_TRUE(relays->SaveStationDevices({k}));
  ASSERT_TRUE(automation.SaveRelayAuto({.enabled = true, .rules = {BandRule("k", 1, {"20m"})}}));
  automation.applyRelayAuto(14'200'000, "20m");
  ASSERT_TRUE(WaitUntil([&] { return log_.Lines().size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(log_.Lines()[0], "relay auto: set k relay 1 = true failed: http 401: Unauthorized");
  EXPECT_EQ(km.Requests().back().Header("authorization"), "Basic YWRtaW46aHVudGVyMg==");
  automation.Stop();
}

// A board that holds every switch: the states offered meanwhile do not
// queue up; the run after the one under way applies the newest.
TEST_F(RelayAutoTest, StatesOfferedDuringARunReplaceTheOneWaiting) {
  auto a = boards_.Add("a", 8);
  devices({Dev("a", "kmtronic")});
  save({.enabled = true, .rules = {FreqRule("a", 1, 14000, 14350)}});
  a->Shut();
  auto_->applyRelayAuto(14'100'000, "20m");
  ASSERT_TRUE(WaitUntil([&] { return a->Waiting() == 1; }, std::chrono::seconds(20)));
  for (std::int64_t hz : {7'100'000, 14'200'000, 3'600'000}) auto_->applyRelayAuto(hz, "");
  a->Open();
  settle();

  auto stats = auto_->Stats();
  EXPECT_EQ(stats.runsStarted, 2u);
  EXPECT_EQ(stats.runsApplied, 2u);
  EXPECT_EQ(stats.statesReplaced, 2u);
  EXPECT_EQ(stats.mostWaiting, 1);
  EXPECT_EQ(stats.lastAppliedHz, 3'600'000);
  EXPECT_THAT(a->Commands(), ElementsAre("1=on", "1=off"));
}

TEST_F(RelayAutoTest, StopEndsARunHeldByABoard) {
  auto a = boards_.Add("a", 8);
  devices({Dev("a", "kmtronic")});
  save({.enabled = true, .rules = {FreqRule("a", 1, 14000, 14350)}});
  a->Shut();
  auto_->applyRelayAuto(14'100'000, "20m");
  ASSERT_TRUE(WaitUntil([&] { return a->Waiting() == 1; }, std::chrono::seconds(20)));
  auto_->Stop();
  EXPECT_EQ(a->Waiting(), 0);
  EXPECT_THAT(log_.Lines(), IsEmpty());  // a stop is no failure
  auto_->applyRelayAuto(14'200'000, "20m");  // after Stop: dropped
  EXPECT_TRUE(auto_->Idle());
}

// ---- Runs started by rig control --------------------------------------------------

// A radio whose frequency the test turns.
class ScriptedRadio final : public cat::Backend {
 public:
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "scripted"; }
  Result<cat::RigState> ReadState() override {
    cat::RigState s;
    s.Connected = true;
    s.Backend = "scripted";
    s.FreqHz = hz.load();
    s.Mode = "USB";
    return s;
  }
  Status SetFrequency(std::int64_t f) override {
    hz = f;
    return {};
  }
  Status SetMode(const std::string&) override { return {}; }
  Status SetPTT(bool) override { return {}; }
  std::atomic<std::int64_t> hz{7'100'000};
};

// The hooks as the program forwards them to the station.
class StationHooks final : public cat::RigHooks {
 public:
  explicit StationHooks(RelayAutomation& a) : a_(a) {}
  bool relayAutoOn() override { return a_.relayAutoOn(); }
  void applyRelayAuto(std::int64_t hz, const std::string& band) override { a_.applyRelayAuto(hz, band); }

 private:
  RelayAutomation& a_;
};

TEST_F(RelayAutoTest, RunsFollowTheRigThroughRigControlsChangeCallback) {
  auto a = boards_.Add("a", 5);
  devices({Dev("a", "webswitch")});
  cat::Service::Context c;
  c.settings = [this] { return store_; };
  c.hooks = std::make_shared<StationHooks>(*auto_);
  cat::Service rigControl(std::move(c));
  rigControl.Start();
  rig_ = rigControl.manager();
  rig_->SetPollInterval(std::chrono::milliseconds(20));
  auto radio = std::make_shared<ScriptedRadio>();
  rig_->Start(radio);
  ASSERT_TRUE(WaitUntil([&] { return rig_->State().Band == "40m"; }, std::chrono::seconds(20)));

  // The save runs at once with the rig's state: 40m turns relay 2 on.
  save({.enabled = true, .rules = {BandRule("a", 1, {"20m"}), BandRule("a", 2, {"40m"})}});
  EXPECT_THAT(a->Commands(), ElementsAre("2=on"));

  radio->hz = 14'074'000;
  ASSERT_TRUE(WaitUntil([&] { return a->Commands().size() == 3; }, std::chrono::seconds(20)));
  EXPECT_THAT(a->Commands(), ElementsAre("2=on", "1=on", "2=off"));
  rigControl.Stop();
  rig_.reset();
}

}  // namespace
}  // namespace karvex::station
