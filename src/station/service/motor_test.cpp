#include "station/service/motor.h"

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rig/cat/flex/flex.h"
#include "rig/cat/flex/flex_recording.h"
#include "core/db/db.h"
#include "core/db/migrate.h"
#include "station/link/fake_clock.h"
#include "testsupport/fake_flex.h"
#include "testsupport/fake_radio.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"
#include "station/motor/ultrabeam/fake_ultrabeam.h"

namespace karvex::station {
namespace {

using namespace std::chrono_literals;
using devlink::testing::FakeClock;
using devlink::testing::PollSteps;
using karvex::testing::WaitUntil;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ultrabeam::testing::FakeUltrabeam;

nlohmann::json J(std::initializer_list<nlohmann::json> items = {}) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& i : items) a.push_back(i);
  return a;
}

// A radio driver that reads a frequency the test sets, under the name the
// test gives it ("kenwood", or "flex" for a radio named so whose driver is
// no FlexRadio console, on which every inhibit command fails).
class ScriptedRig final : public cat::Backend {
 public:
  explicit ScriptedRig(std::string name, std::int64_t hz = 14'074'000) : name_(std::move(name)), hz_(hz) {}
  void Tune(std::int64_t hz) { hz_ = hz; }
  Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return name_; }
  Result<cat::RigState> ReadState() override {
    cat::RigState s;
    s.Connected = true;
    s.FreqHz = hz_.load();
    s.Mode = "CW";
    return s;
  }
  Status SetFrequency(std::int64_t) override { return {}; }
  Status SetMode(const std::string&) override { return {}; }
  Status SetPTT(bool) override { return {}; }

 private:
  std::string name_;
  std::atomic<std::int64_t> hz_;
};

// A listener that takes connections and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The antenna over a real settings store, a rig-control manager with a
// scripted radio, the UltraBeam controller played on loopback, and two
// clocks the test steps: one for this part's tasks, one for the client.
class Motor : public ::testing::Test {
 protected:
  Motor() {
    auto opened = db::OpenSQLiteTemp();
    EXPECT_TRUE(opened);
    db_ = *opened;
    EXPECT_TRUE(db::Migrate(*db_, {}));
    store_ = std::make_shared<settings::Store>(db_);
    rig_ = std::make_shared<cat::Manager>([](const cat::RigState&) {});
  }
  ~Motor() override {
    if (motor_) motor_->Stop();
    rig_->Stop();
  }

  Deps deps() {
    return Deps{
        .settings = [this] { return store_; },
        .emit = {},
        .log = [this](const std::string& l) { log_.Add(l); },
        .spawn = {},
        .restart = {},
        .rig = [this] { return rig_; },
    };
  }
  MotorAntenna& motor() {
    if (!motor_) motor_ = std::make_unique<MotorAntenna>(deps(), MotorAntenna::Clocks{tasks_, clients_, quiet()});
    return *motor_;
  }
  static std::function<void(std::string_view)> quiet() {
    return [](std::string_view) {};
  }

  void useRig(std::shared_ptr<cat::Backend> radio) {
    rig_->Start(std::move(radio));
    ASSERT_TRUE(WaitUntil([&] { return rig_->State().Connected; }));
  }
  void tuneRig(ScriptedRig& radio, std::int64_t hz) {
    radio.Tune(hz);
    ASSERT_TRUE(WaitUntil([&] { return rig_->State().FreqHz == hz; }));
  }

  UltrabeamSettings ultrabeam() {
    UltrabeamSettings s;
    s.Enabled = true;
    s.Host = "127.0.0.1";
    s.Port = peer_.port();
    return s;
  }
  // start saves the settings (the restart runs at once here) and starts
  // stepping the tasks and the client from this moment.
  void start(const UltrabeamSettings& s) {
    ASSERT_TRUE(motor().SaveUltrabeamSettings(s));
    follow_ = std::make_unique<PollSteps>(*tasks_, kFollowPeriod);
    inhibit_ = std::make_unique<PollSteps>(*tasks_, kInhibitPeriod);
    poll_ = std::make_unique<PollSteps>(*clients_, 2s);
  }
  // inhibiting: rig control on `radio` and the antenna saved with the
  // transmit inhibit on.
  void inhibiting(std::shared_ptr<cat::Backend> radio) {
    useRig(std::move(radio));
    UltrabeamSettings s = ultrabeam();
    s.TXInhibit = true;
    start(s);
  }
  // connect lets the client poll once: the controller's status is published.
  void connect() {
    ASSERT_TRUE(poll_->Tick());
    ASSERT_TRUE(WaitUntil([&] { return motor().GetUltrabeamStatus().Connected; }));
  }
  std::vector<int> tunedKHz() const {
    std::vector<int> out;
    for (const auto& r : peer_.Requests())
      if (r.code == 3 && r.data.size() >= 2) out.push_back(r.data[0] | (r.data[1] << 8));
    return out;
  }
  std::vector<std::string> inhibitCalls(const cat::testing::RecordingFlex& flex) const {
    std::vector<std::string> out;
    for (const auto& c : flex.Calls())
      if (c.starts_with("SetTXInhibit")) out.push_back(c);
    return out;
  }
  std::string stored(const std::string& key) {
    auto v = store_->Get(key);
    return v ? *v : "<error>";
  }

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<settings::Store> store_;
  std::shared_ptr<cat::Manager> rig_;
  FakeUltrabeam peer_;
  std::shared_ptr<FakeClock> tasks_ = std::make_shared<FakeClock>();
  std::shared_ptr<FakeClock> clients_ = std::make_shared<FakeClock>();
  karvex::testing::LogLines log_;
  std::unique_ptr<MotorAntenna> motor_;
  std::unique_ptr<PollSteps> follow_, inhibit_, poll_;
};

// ---- Settings. -------------------------------------------------------------------------

TEST_F(Motor, StoredTextsReadByTheReadRules) {
  struct Case {
    std::map<std::string, std::string> stored;
    std::function<void(const UltrabeamSettings&)> check;
  };
  const Case cases[] = {
      {{}, [](const UltrabeamSettings& s) { EXPECT_EQ(s, UltrabeamSettings{}); }},
      {{{"ultrabeam.step_khz", "30"}}, [](const UltrabeamSettings& s) { EXPECT_EQ(s.StepKHz, 50); }},
      {{{"ultrabeam.step_khz", "100"}}, [](const UltrabeamSettings& s) { EXPECT_EQ(s.StepKHz, 100); }},
      {{{"ultrabeam.type", "steppir"}},
       [](const UltrabeamSettings& s) {
         EXPECT_EQ(s.FreqMinMHz, 13);
         EXPECT_EQ(s.FreqMaxMHz, 54);
       }},
      {{{"ultrabeam.type", "steppir"}, {"ultrabeam.freq_min", "7"}, {"ultrabeam.freq_max", "-3"}},
       [](const UltrabeamSettings& s) {
         EXPECT_EQ(s.FreqMinMHz, 7);
         EXPECT_EQ(s.FreqMaxMHz, 54);
       }},
      {{{"ultrabeam.freq_min", "x14"}, {"ultrabeam.freq_max", "30"}},
       [](const UltrabeamSettings& s) {
         EXPECT_EQ(s.FreqMinMHz, 0);
         EXPECT_EQ(s.FreqMaxMHz, 30);
       }},
      {{{"ultrabeam.enabled", "true"}, {"ultrabeam.follow", "1"}, {"ultrabeam.tx_inhibit", "1 "}},
       [](const UltrabeamSettings& s) {
         EXPECT_FALSE(s.Enabled);
         EXPECT_TRUE(s.Follow);
         EXPECT_FALSE(s.TXInhibit);
       }},
      {{{"ultrabeam.type", "SteppIR"}, {"ultrabeam.transport", "usb"}, {"ultrabeam.port", "70000"},
        {"ultrabeam.baud", "300"}},
       [](const UltrabeamSettings& s) {
         EXPECT_EQ(s.Type, "ultrabeam");
         EXPECT_EQ(s.Transport, "tcp");
         EXPECT_EQ(s.Port, 23);
         EXPECT_EQ(s.Baud, 9600);
         EXPECT_EQ(s.FreqMinMHz, 0);  // an UltraBeam reports its own range
       }},
  };
  for (const Case& c : cases) {
    for (const auto& key : {"ultrabeam.enabled", "ultrabeam.type", "ultrabeam.transport", "ultrabeam.port",
                            "ultrabeam.baud", "ultrabeam.follow", "ultrabeam.step_khz", "ultrabeam.tx_inhibit",
                            "ultrabeam.freq_min", "ultrabeam.freq_max"}) {
      ASSERT_TRUE(store_->Set(key, ""));
    }
    for (const auto& [k, v] : c.stored) ASSERT_TRUE(store_->Set(k, v));
    auto got = motor().GetUltrabeamSettings();
    ASSERT_TRUE(got) << got.error().text;
    c.check(*got);
  }
}

TEST_F(Motor, SavesStoreTheSaveRulesAndReadBack) {
  struct Case {
    std::function<void(UltrabeamSettings&)> edit;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      {[](UltrabeamSettings& s) { s.StepKHz = 30; }, {{"ultrabeam.step_khz", "50"}}},
      {[](UltrabeamSettings& s) { s.FreqMinMHz = 30, s.FreqMaxMHz = 14; },
       {{"ultrabeam.freq_min", "14"}, {"ultrabeam.freq_max", "30"}}},
      {[](UltrabeamSettings& s) { s.FreqMinMHz = 30, s.FreqMaxMHz = 0; },
       {{"ultrabeam.freq_min", "30"}, {"ultrabeam.freq_max", "0"}}},
      {[](UltrabeamSettings& s) { s.FreqMinMHz = -5, s.FreqMaxMHz = -1; },
       {{"ultrabeam.freq_min", "0"}, {"ultrabeam.freq_max", "0"}}},
      {[](UltrabeamSettings& s) {
         s.Type = "STEPPIR", s.Transport = "Serial", s.Host = "  ant.local\t", s.COM = " /dev/ttyUSB0 ";
         s.Port = 0, s.Baud = 250000;
       },
       {{"ultrabeam.type", "ultrabeam"},
        {"ultrabeam.transport", "tcp"},
        {"ultrabeam.host", "ant.local"},
        {"ultrabeam.com", "/dev/ttyUSB0"},
        {"ultrabeam.port", "23"},
        {"ultrabeam.baud", "9600"}}},
      {[](UltrabeamSettings& s) { s.Enabled = s.Follow = s.TXInhibit = true, s.Type = "steppir"; },
       {{"ultrabeam.enabled", "1"}, {"ultrabeam.follow", "1"}, {"ultrabeam.tx_inhibit", "1"},
        {"ultrabeam.type", "steppir"}}},
  };
  for (const Case& c : cases) {
    UltrabeamSettings s;
    s.Host = "10.0.0.9";  // enabled off: nothing connects
    c.edit(s);
    s.Enabled = false;
    ASSERT_TRUE(motor().SaveUltrabeamSettings(s));
    for (const auto& [key, value] : c.want) {
      if (key == "ultrabeam.enabled") continue;
      EXPECT_EQ(stored(key), value) << key;
    }
  }
  UltrabeamSettings on;
  on.Enabled = true;
  ASSERT_TRUE(motor().SaveUltrabeamSettings(on));
  EXPECT_EQ(stored("ultrabeam.enabled"), "1");
  EXPECT_EQ(stored("ultrabeam.follow"), "0");
}

TEST_F(Motor, WithoutAStoreTheSettingsFailAndNothingStarts) {
  Deps d = deps();
  d.settings = [] { return std::shared_ptr<settings::Store>(); };
  MotorAntenna m(d, MotorAntenna::Clocks{tasks_, clients_, quiet()});
  EXPECT_EQ(m.GetUltrabeamSettings().error().text, "db not initialized");
  EXPECT_EQ(m.SaveUltrabeamSettings(ultrabeam()).error().text, "db not initialized");
  m.startUltrabeam();
  EXPECT_FALSE(m.GetUltrabeamStatus().Enabled);
  EXPECT_EQ(m.UltrabeamRetract().error().text, "antenna not connected");
}

// ---- Operations. -----------------------------------------------------------------------

TEST_F(Motor, OperationsWithoutAClientNameTheSettings) {
  bridge::OperationTable table;
  motor().RegisterOperations(table);
  const std::string settingsText = "antenna not connected — enable it in Settings → Antenna";
  EXPECT_EQ(table.Call("SetUltrabeamDirection", J({3})).error(), settingsText);
  EXPECT_EQ(table.Call("MotorSetElement", J({0, 5200})).error(), settingsText);
  EXPECT_EQ(table.Call("MotorReadElements", J()).error(), settingsText);
  EXPECT_EQ(table.Call("UltrabeamRetract", J()).error(), "antenna not connected");
  auto status = table.Call("GetUltrabeamStatus", J());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(),
            R"({"band":0,"connected":false,"direction":0,"elements":[],"enabled":false,"frequency":0,)"
            R"("moving":false,"type":"ultrabeam"})");
  EXPECT_FALSE(table.Call("SetUltrabeamDirection", J({1.5})));
}

TEST_F(Motor, DirectionElementsAndStatusReachTheController) {
  auto radio = std::make_shared<ScriptedRig>("kenwood", 14'074'000);
  useRig(radio);
  FakeUltrabeam::State st;
  st.frequency = 0;  // a controller that has not settled on a frequency
  st.motorsMoving = 1;
  peer_.SetState(st);
  start(ultrabeam());
  connect();

  bridge::OperationTable table;
  motor().RegisterOperations(table);
  auto status = table.Call("GetUltrabeamStatus", J());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["enabled"], true);
  EXPECT_EQ((*status)["moving"], true);
  EXPECT_EQ((*status)["elements"], J());

  EXPECT_EQ(table.Call("SetUltrabeamDirection", J({3})).error(), "invalid direction 3");
  // No frequency from the antenna: the direction goes with the rig's.
  ASSERT_TRUE(table.Call("SetUltrabeamDirection", J({2})));
  EXPECT_THAT(tunedKHz(), ElementsAre(14074));
  EXPECT_EQ(peer_.GetState().direction, 2);

  auto lengths = table.Call("MotorReadElements", J());
  ASSERT_TRUE(lengths) << lengths.error();
  EXPECT_EQ(*lengths, nlohmann::json::parse("[5200,5000,4800]"));
  ASSERT_TRUE(table.Call("MotorSetElement", J({1, 5002})));
  EXPECT_EQ(peer_.Count(12), 1);
  peer_.ResultCode(12, 2);
  EXPECT_EQ(table.Call("MotorSetElement", J({1, 9999})).error(), "bad parameters");
  ASSERT_TRUE(table.Call("UltrabeamRetract", J()));
  EXPECT_EQ(peer_.Count(2), 1);
}

TEST_F(Motor, ConnectionTestNeedsAnAddressAndAnAnswerWithinEightSeconds) {
  // One clock for the test's waits and its client, as in the program.
  auto clock = std::make_shared<FakeClock>();
  MotorAntenna m(deps(), MotorAntenna::Clocks{clock, clock, quiet()});

  UltrabeamSettings s;
  s.Host = "  ";
  EXPECT_EQ(m.TestUltrabeam(s).error().text, "host required");
  s.Type = "steppir", s.Transport = "serial", s.COM = " ";
  EXPECT_EQ(m.TestUltrabeam(s).error().text, "serial port required");

  auto run = [&](UltrabeamSettings t) {
    const auto began = clock->Now();
    auto result = std::async(std::launch::async, [&m, &clock, t] {
      auto r = m.TestUltrabeam(t);
      return std::pair{r, clock->Now()};
    });
    for (int i = 0; i < 40 && result.wait_for(0ms) != std::future_status::ready; ++i) {
      clock->StepBy(kTestPoll, 2s);
    }
    auto [r, ended] = result.get();
    return std::pair{r, ended - began};
  };

  SilentListener silent;
  UltrabeamSettings quietHost;
  quietHost.Host = "127.0.0.1";
  quietHost.Port = silent.port();
  auto [failed, took] = run(quietHost);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, fmt::format("no response from 127.0.0.1:{}", silent.port()));
  // The client's stop at the end may let the test step once more.
  EXPECT_GE(took, kTestDeadline);
  EXPECT_LE(took, kTestDeadline + kTestPoll);

  // An antenna that answers: its client runs on real time and the test's
  // wait moves on only once the antenna has been asked, then in steps the
  // client has ample real time to follow. On a loaded machine a reply can
  // take longer in real time than stepping to the deadline would, and that
  // slowness is not the antenna's silence.
  MotorAntenna live(deps(), MotorAntenna::Clocks{clock, devlink::SystemClock(), quiet()});
  const auto began = clock->Now();
  auto answered = std::async(std::launch::async, [&live, s = ultrabeam()] { return live.TestUltrabeam(s); });
  ASSERT_TRUE(WaitUntil([&] { return !peer_.Requests().empty(); }, 60s));
  for (int i = 0; i < 40 && answered.wait_for(500ms) != std::future_status::ready; ++i) clock->StepBy(kTestPoll, 2s);
  auto ok = answered.get();
  EXPECT_TRUE(ok) << ok.error().text;
  EXPECT_LT(clock->Now() - began, kTestDeadline);
  // The test's client never became the antenna.
  EXPECT_FALSE(live.GetUltrabeamStatus().Connected);
  EXPECT_EQ(live.UltrabeamRetract().error().text, "antenna not connected");
}

TEST_F(Motor, ALaterSaveSupersedesARestartStillWaiting) {
  std::vector<std::function<void()>> queued;
  Deps d = deps();
  d.restart = [&](const std::string& name, std::function<void()> f) {
    EXPECT_EQ(name, "antenna");
    queued.push_back(std::move(f));
  };
  MotorAntenna m(d, MotorAntenna::Clocks{tasks_, clients_, quiet()});
  UltrabeamSettings off = ultrabeam();
  off.Enabled = false;
  ASSERT_TRUE(m.SaveUltrabeamSettings(ultrabeam()));
  ASSERT_TRUE(m.SaveUltrabeamSettings(off));
  ASSERT_TRUE(m.SaveUltrabeamSettings(ultrabeam()));
  ASSERT_EQ(queued.size(), 3u);
  queued[0]();  // superseded: starts nothing
  EXPECT_EQ(m.UltrabeamRetract().error().text, "antenna not connected");
  queued[2]();
  EXPECT_EQ(m.SetUltrabeamDirection(7).error().text, "invalid direction 7");  // a client is there
  queued[1]();  // superseded as well: the antenna stays
  EXPECT_EQ(m.SetUltrabeamDirection(7).error().text, "invalid direction 7");
}

// ---- Follow. ---------------------------------------------------------------------------

TEST_F(Motor, FollowMovesAtTheStepFromItsOwnLastCommand) {
  auto radio = std::make_shared<ScriptedRig>("kenwood", 14'049'000);
  useRig(radio);
  FakeUltrabeam::State st;
  st.frequency = 14000;
  peer_.SetState(st);
  UltrabeamSettings s = ultrabeam();
  s.Follow = true;
  start(s);
  connect();

  ASSERT_TRUE(follow_->Tick());
  EXPECT_THAT(tunedKHz(), ElementsAre());
  EXPECT_EQ(log_.CountContaining("ultrabeam: follow loop reads rig freq 14.049 MHz (mode CW) — antenna at 14000 kHz, "
                                 "step 50 kHz"),
            1);

  tuneRig(*radio, 14'050'000);
  ASSERT_TRUE(follow_->Tick());
  EXPECT_THAT(tunedKHz(), ElementsAre(14050));
  EXPECT_EQ(log_.CountContaining("ultrabeam: followed rig → 14050 kHz (dir 0, was ref 14000 kHz, step 50)"), 1);

  // The controller still reports where it was: the task's command counts.
  peer_.SetState(st);
  ASSERT_TRUE(poll_->Tick());
  ASSERT_TRUE(WaitUntil([&] { return motor().GetUltrabeamStatus().Frequency == 14000; }));
  tuneRig(*radio, 14'080'000);
  ASSERT_TRUE(follow_->Tick());
  ASSERT_TRUE(follow_->Tick());
  EXPECT_THAT(tunedKHz(), ElementsAre(14050));

  // A refused move is logged and tried again at the next tick.
  tuneRig(*radio, 14'200'000);
  peer_.ResultCode(3, 3);
  ASSERT_TRUE(follow_->Tick());
  EXPECT_EQ(log_.CountContaining("ultrabeam: follow re-tune to 14200 kHz failed: execution error"), 1);
  peer_.ResultCode(3, 0);
  ASSERT_TRUE(follow_->Tick());
  EXPECT_THAT(tunedKHz(), ElementsAre(14050, 14200, 14200));
}

TEST_F(Motor, FollowNowMovesOutsideTheStepOnly) {
  FakeUltrabeam::State st;
  st.frequency = 14000;
  peer_.SetState(st);
  UltrabeamSettings s = ultrabeam();
  s.Follow = true;
  start(s);
  connect();

  motor().ultrabeamFollowNow(14'030'000);
  EXPECT_EQ(log_.CountContaining("motor-antenna: followNow — deliberate CAT set to 14.030 MHz"), 1);
  EXPECT_EQ(log_.CountContaining("ultrabeam: followNow within deadband (14030 kHz vs ref 14000, step 50) — no move"), 1);
  EXPECT_THAT(tunedKHz(), ElementsAre());

  motor().ultrabeamFollowNow(14'100'500);
  EXPECT_THAT(tunedKHz(), ElementsAre(14100));
  EXPECT_EQ(log_.CountContaining("ultrabeam: re-tuned on freq set → 14100 kHz (dir 0, was ref 14000 kHz)"), 1);

  motor().ultrabeamFollowNow(0);
  ASSERT_TRUE(store_->Set("ultrabeam.follow", "0"));
  motor().ultrabeamFollowNow(21'000'000);
  EXPECT_THAT(tunedKHz(), ElementsAre(14100));
}

TEST_F(Motor, ARigOutsideTheAntennaRangeIsNeverFollowedNorInhibited) {
  // A radio named "flex" whose every inhibit command fails: a move would
  // show as a failed inhibit line.
  auto radio = std::make_shared<ScriptedRig>("flex", 10'100'000);
  useRig(radio);
  FakeUltrabeam::State st;
  st.frequency = 14000;
  st.freqMin = 13;
  st.freqMax = 54;
  peer_.SetState(st);
  UltrabeamSettings s = ultrabeam();
  s.Follow = true;
  s.TXInhibit = true;
  start(s);
  connect();

  motor().ultrabeamFollowNow(10'100'000);
  // Five inhibit ticks reach the follow tick at 1.5 s; then one more each.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(inhibit_->Tick());
  ASSERT_TRUE(follow_->Late());  // woken with the fifth, at 1.5 s
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(tunedKHz(), ElementsAre());
  EXPECT_EQ(log_.CountContaining("motor-antenna: TX inhibit"), 0);

  // The same set-up in range would move: the move waits for an inhibit
  // the radio never takes, and the failing command is logged at every try.
  tuneRig(*radio, 14'200'000);
  motor().ultrabeamFollowNow(14'200'000);
  EXPECT_THAT(tunedKHz(), ElementsAre());
  EXPECT_EQ(log_.CountContaining("ultrabeam: immediate re-tune to 14200 kHz: move held: the FlexRadio's transmit "
                                 "inhibit is not confirmed (active CAT backend is not a FlexRadio)"),
            1);
  ASSERT_TRUE(inhibit_->Tick());
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_EQ(log_.CountContaining("motor-antenna: TX inhibit=true failed: active CAT backend is not a FlexRadio"), 3);
}

// A SteppIR status frame: the frequency in tens of hertz, motors still.
std::string SteppirStatus(std::uint32_t count) {
  return std::string{'@', 'A', static_cast<char>(count >> 24), static_cast<char>(count >> 16),
                     static_cast<char>(count >> 8), static_cast<char>(count), '\xFF', 0, 0, 0, '\r'};
}

TEST_F(Motor, ASteppirOnItsSerialLinkFollowsWithinTheRangeItReadsAs) {
  karvex::testing::FakeRadio controller(karvex::testing::FakeRadio::Options{.terminator = "\r"});
  controller.Answer("?A\r", SteppirStatus(1'420'000));
  UltrabeamSettings s;
  s.Enabled = true;
  s.Type = "steppir";
  s.Transport = "serial";
  s.COM = " " + controller.Path() + " ";
  s.Follow = true;
  start(s);  // no range stored: 13 to 54 MHz
  connect();
  auto setFrames = [&] {
    int n = 0;
    for (const auto& r : controller.Requests()) n += r != "?A\r";
    return n;
  };
  // followNow runs as rig control's task would; the SteppIR pauses 120 ms
  // of its clock after each frame.
  auto followNow = [&](std::int64_t hz) {
    auto done = std::async(std::launch::async, [&] { motor().ultrabeamFollowNow(hz); });
    while (done.wait_for(0ms) != std::future_status::ready) {
      auto pause = clients_->Now() + 120ms;
      if (clients_->HasSleeper(pause)) clients_->StepTo(pause);
      std::this_thread::sleep_for(1ms);
    }
  };
  followNow(10'100'000);
  EXPECT_EQ(setFrames(), 0);
  followNow(21'200'000);
  // The frequency frame, then the one that moves; the pty may still hold them.
  EXPECT_TRUE(WaitUntil([&] { return setFrames() == 2; })) << setFrames();
  EXPECT_EQ(log_.CountContaining("ultrabeam: re-tuned on freq set → 21200 kHz (dir 0, was ref 14200 kHz)"), 1);

  const UltrabeamStatusInfo st = motor().GetUltrabeamStatus();
  EXPECT_EQ(st.Type, "steppir");
  EXPECT_TRUE(st.Elements.empty());
  EXPECT_EQ(motor().MotorReadElements().error().text, "individual element control is not available on the SteppIR");
}

TEST_F(Motor, TheSerialConnectionTestNamesThePortThatStayedSilent) {
  karvex::testing::FakeRadio silent(karvex::testing::FakeRadio::Options{.terminator = "\r"});
  auto clock = std::make_shared<FakeClock>();
  MotorAntenna m(deps(), MotorAntenna::Clocks{clock, clock, quiet()});
  UltrabeamSettings s;
  s.Type = "steppir";
  s.Transport = "serial";
  s.COM = silent.Path();
  auto result = std::async(std::launch::async, [&] { return m.TestUltrabeam(s); });
  for (int i = 0; i < 40 && result.wait_for(0ms) != std::future_status::ready; ++i) clock->StepBy(kTestPoll, 2s);
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no response on " + silent.Path());
  EXPECT_GE(silent.Count("?A\r"), 1);
}

// ---- Transmit inhibit. -----------------------------------------------------------------

TEST_F(Motor, ADirectionChangeInhibitsTheFlexRadioUntilTheMotorsAreStillAfterTheWindow) {
  auto flex = std::make_shared<cat::testing::RecordingFlex>();
  inhibiting(flex);
  connect();

  ASSERT_TRUE(inhibit_->Tick());  // 0.3 s: still, no move
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre());
  ASSERT_TRUE(motor().SetUltrabeamDirection(1));  // at 0.3 s
  ASSERT_TRUE(inhibit_->Tick());                  // 0.6 s
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true"));
  EXPECT_EQ(log_.CountContaining("motor-antenna: Flex TX inhibit ON (antenna moving)"), 1);
  EXPECT_TRUE(motor().Inhibited());

  for (int i = 0; i < 8; ++i) ASSERT_TRUE(inhibit_->Tick());  // up to 3.0 s: inside the window
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true"));
  ASSERT_TRUE(inhibit_->Tick());  // 3.3 s: the window is over and the motors are still
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true", "SetTXInhibit false"));
  EXPECT_EQ(log_.CountContaining("motor-antenna: Flex TX inhibit OFF (antenna moving)"), 1);

  // Motors still running after the window keep it on until they stop.
  ASSERT_TRUE(motor().SetUltrabeamDirection(0));
  FakeUltrabeam::State moving = peer_.GetState();
  moving.motorsMoving = 1;
  peer_.SetState(moving);
  ASSERT_TRUE(poll_->Tick());
  ASSERT_TRUE(WaitUntil([&] { return motor().GetUltrabeamStatus().Moving; }));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true", "SetTXInhibit false", "SetTXInhibit true"));
  moving.motorsMoving = 0;
  peer_.SetState(moving);
  ASSERT_TRUE(poll_->Tick());
  ASSERT_TRUE(WaitUntil([&] { return !motor().GetUltrabeamStatus().Moving; }));
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*flex),
              ElementsAre("SetTXInhibit true", "SetTXInhibit false", "SetTXInhibit true", "SetTXInhibit false"));
}

TEST_F(Motor, AFailedInhibitIsRetriedAndAnUnknownAntennaKeepsTransmitOff) {
  auto flex = std::make_shared<cat::testing::RecordingFlex>();
  inhibiting(flex);
  // The antenna has not answered yet: its elements may be moving.
  flex->FailWith("flex: not connected");
  ASSERT_TRUE(inhibit_->Tick());
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true", "SetTXInhibit true"));
  EXPECT_EQ(log_.CountContaining("motor-antenna: TX inhibit=true failed: flex: not connected"), 2);
  EXPECT_EQ(log_.CountContaining("motor-antenna: antenna state unknown (not connected)"), 1);
  EXPECT_FALSE(motor().Inhibited());

  // The radio comes back on a fresh link that takes commands.
  auto fresh = std::make_shared<cat::testing::RecordingFlex>();
  useRig(fresh);
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*fresh), ElementsAre("SetTXInhibit true"));
  EXPECT_TRUE(motor().Inhibited());
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*fresh), ElementsAre("SetTXInhibit true"));

  // Once the antenna reports its motors still, transmit is allowed again.
  connect();
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*fresh), ElementsAre("SetTXInhibit true", "SetTXInhibit false"));
}

TEST_F(Motor, ARadioThatCameBackIsToldAgain) {
  auto flex = std::make_shared<cat::testing::RecordingFlex>();
  inhibiting(flex);
  ASSERT_TRUE(inhibit_->Tick());  // unknown antenna: on
  ASSERT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true"));
  rig_->Stop();  // rig control restarted, as after a CAT save
  ASSERT_TRUE(inhibit_->Tick());
  useRig(flex);
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true", "SetTXInhibit true"));
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true", "SetTXInhibit true"));
}

TEST_F(Motor, SavingWithTheInhibitOffClearsASetInhibit) {
  auto flex = std::make_shared<cat::testing::RecordingFlex>();
  inhibiting(flex);
  ASSERT_TRUE(inhibit_->Tick());  // unknown antenna: on
  ASSERT_TRUE(motor().Inhibited());
  UltrabeamSettings s = ultrabeam();
  s.TXInhibit = true;
  // A save that keeps the inhibit hands the radio to the new task as it is:
  // transmit is not let go between the two.
  ASSERT_TRUE(motor().SaveUltrabeamSettings(s));
  inhibit_ = std::make_unique<PollSteps>(*tasks_, kInhibitPeriod);
  ASSERT_TRUE(inhibit_->Tick());
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true"));
  s.TXInhibit = false;
  ASSERT_TRUE(motor().SaveUltrabeamSettings(s));
  ASSERT_TRUE(WaitUntil([&] { return !motor().Inhibited(); }));
  EXPECT_THAT(inhibitCalls(*flex), ElementsAre("SetTXInhibit true", "SetTXInhibit false"));
}

TEST_F(Motor, AKenwoodRadioIsNeverSentAnInhibit) {
  auto radio = std::make_shared<ScriptedRig>("kenwood");
  inhibiting(radio);
  ASSERT_TRUE(inhibit_->Tick());  // unknown antenna
  connect();
  ASSERT_TRUE(motor().SetUltrabeamDirection(2));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(inhibit_->Tick());
  motor().ReleaseTransmit();
  EXPECT_EQ(log_.CountContaining("motor-antenna:"), 0);
  EXPECT_FALSE(motor().Inhibited());
}

TEST_F(Motor, TheCloseClearsTheInhibitOnTheFlexRadioItself) {
  // A radio answers every command; the inhibit counts once it has.
  karvex::testing::FakeFlex radio({.ip = "127.0.0.184", .answerAll = true, .udpPort = 0});
  inhibiting(cat::NewFlex("127.0.0.184", radio.Port(), false));
  ASSERT_TRUE(inhibit_->Tick());  // unknown antenna: on
  ASSERT_TRUE(radio.WaitText("transmit set inhibit=1"));
  EXPECT_TRUE(motor().Inhibited());

  motor().ReleaseTransmit();  // ahead of rig control's stop
  EXPECT_TRUE(radio.WaitText("transmit set inhibit=0"));
  EXPECT_FALSE(motor().Inhibited());
  EXPECT_EQ(log_.CountContaining("motor-antenna: Flex TX inhibit OFF (antenna moving)"), 1);
  // Nothing starts again after the close.
  motor().startUltrabeam();
  EXPECT_EQ(motor().UltrabeamRetract().error().text, "antenna not connected");
}

// The radio refuses the inhibit: it is not taken as on, it is sent again at
// the next turn, and a move the page asks for meanwhile is held with the
// radio's reason; once the radio takes it, the move goes.
TEST_F(Motor, ARefusedInhibitIsRetriedAndHoldsTheMoveUntilTheRadioTakesIt) {
  karvex::testing::FakeFlex radio({.ip = "127.0.0.185", .answerAll = true, .udpPort = 0});
  radio.Answer("transmit set inhibit=1", {.code = "50000015", .data = "refused"});
  inhibiting(cat::NewFlex("127.0.0.185", radio.Port(), false));
  connect();

  const auto sentInhibits = [&] {
    int n = 0;
    for (const auto& t : radio.Texts()) n += t == "transmit set inhibit=1";
    return n;
  };
  const std::string refused = R"(flex: "transmit set inhibit=1" refused (code "50000015": "refused"))";
  auto held = motor().SetUltrabeamDirection(1);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text, "move held: the FlexRadio's transmit inhibit is not confirmed (" + refused + ")");
  EXPECT_EQ(peer_.GetState().direction, 0);
  EXPECT_EQ(motor().MotorSetElement(1, 5002).error().text, held.error().text);
  EXPECT_EQ(peer_.Count(12), 0);
  EXPECT_FALSE(motor().Inhibited());

  // The inhibit task keeps asking: one more command each turn.
  const int before = sentInhibits();
  ASSERT_TRUE(inhibit_->Tick());
  EXPECT_EQ(sentInhibits(), before + 1);
  EXPECT_FALSE(motor().Inhibited());
  EXPECT_EQ(log_.CountContaining("motor-antenna: TX inhibit=true failed: " + refused), before + 1);
  EXPECT_EQ(log_.CountContaining("motor-antenna: Flex TX inhibit ON"), 0);

  radio.Answer("transmit set inhibit=1", {});
  ASSERT_TRUE(motor().SetUltrabeamDirection(1));
  EXPECT_EQ(peer_.GetState().direction, 1);
  EXPECT_TRUE(motor().Inhibited());
  EXPECT_EQ(log_.CountContaining("motor-antenna: Flex TX inhibit ON (antenna moving)"), 1);
}

// A radio that never answers the inhibit holds the move too, after the
// link's own wait for an answer.
TEST_F(Motor, AnUnansweredInhibitHoldsTheMove) {
  karvex::testing::FakeFlex radio({.ip = "127.0.0.186", .answerAll = true, .udpPort = 0});
  inhibiting(cat::NewFlex("127.0.0.186", radio.Port(), false));
  connect();
  radio.Stall(true);
  auto held = motor().SetUltrabeamDirection(2);
  ASSERT_FALSE(held);
  EXPECT_THAT(held.error().text, HasSubstr("flex: no answer to \"transmit set inhibit=1\""));
  EXPECT_EQ(peer_.GetState().direction, 0);
  EXPECT_FALSE(motor().Inhibited());
}

}  // namespace
}  // namespace karvex::station
