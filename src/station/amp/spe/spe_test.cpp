/*
 * Runs the SPE client against a fake amplifier on a pseudo-terminal, directly or through a TCP
 * bridge, and checks decoding, commands, timeouts and stopping. A test sets the amplifier's next
 * reply, lets one poll run, then reads the decoded status and counts the command bytes that
 * arrived. Time usually comes from a fake clock shared with the client, so a poll or a deadline
 * passes only when the test steps it; the power-level test uses real time. Serial links are
 * wrapped so that DTR changes land in a record the fixture keeps. Commands need a poll first,
 * since only the poll opens a link.
 */
#include "station/amp/spe/spe.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "station/link/fake_clock.h"
#include "station/link/test_peer.h"
#include "platform/serial/recording_line_control.h"
#include "testsupport/fake_radio.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"
#include "station/amp/spe/testing.h"

namespace karvex::spe {
namespace {

using namespace std::chrono_literals;
using devlink::testing::FakeClock;
using devlink::testing::PollSteps;
using karvex::testing::WaitUntil;
using testing::Body;
using testing::FakeSPE;
using testing::Frame;
using testing::kRequest;

// A serial port whose DTR changes are recorded, as a line control records
// them, over the real pseudo-terminal.
class RecordingPort final : public platform::ByteLink {
 public:
  // Owns the port but shares the record, so the fixture can still read the DTR changes after the
  // client has dropped the link.
  RecordingPort(std::unique_ptr<platform::ByteLink> port, std::shared_ptr<platform::testing::LineRecord> record)
      : port_(std::move(port)), record_(std::move(record)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return port_->Read(buf); }
  using ByteLink::Write;
  karvex::Status Write(std::span<const std::uint8_t> bytes) override { return port_->Write(bytes); }
  void SetReadTimeout(std::chrono::milliseconds t) override { port_->SetReadTimeout(t); }
  // Records the change and reports success without asking the port: a pseudo-terminal has no modem
  // lines and would refuse, which would end PowerOn before its pulse.
  karvex::Status SetDTR(bool on) override {
    record_->Add("DTR", on);
    return {};
  }
  karvex::Status SetRTS(bool on) override { return port_->SetRTS(on); }
  karvex::Status ResetInputBuffer() override { return port_->ResetInputBuffer(); }
  void Close() override { port_->Close(); }

 private:
  std::unique_ptr<platform::ByteLink> port_;
  std::shared_ptr<platform::testing::LineRecord> record_;
};

class SpeClient : public ::testing::Test {
 protected:
  // Joins the poll task while the whole fixture still exists: the log and opener callbacks capture
  // this, and poll, declared after client, would otherwise be destroyed before it.
  ~SpeClient() override { client.reset(); }

  Options Opts(std::shared_ptr<devlink::Clock> c) {
    Options o;
    o.clock = std::move(c);
    o.log = [this](std::string_view l) { log.Add(l); };
    o.openSerial = [this](const std::string& device, const platform::SerialConfig& sc)
        -> Result<std::unique_ptr<platform::ByteLink>> {
      // Noted before the open is tried, so failed attempts count too; the missing-device test
      // relies on that.
      opened.push_back(sc.baud);
      auto port = platform::SerialPort::Open(device, sc);
      if (!port) return std::unexpected(port.error());
      return std::make_unique<RecordingPort>(std::move(*port), lines);
    };
    return o;
  }
  // A baud of 0 leaves the choice to the client, which then opens at 115200.
  Config Serial(int baud = 0) { return Config{.Transport = "serial", .ComPort = amp.Path(), .Baud = baud}; }
  Config TCP(int port) { return Config{.Transport = "tcp", .Host = "127.0.0.1", .Port = port}; }

  // A client on a clock the test steps.
  void Make(Config cfg) {
    client = std::make_unique<Client>(std::move(cfg), Opts(clock));
    client->Start();
    poll = std::make_unique<PollSteps>(*clock, kPollPeriod);
  }
  // A client on real time, for the waits of the power level.
  void MakeRealTime(Config cfg) {
    client = std::make_unique<Client>(std::move(cfg), Opts(devlink::SystemClock()));
    client->Start();
  }
  // The fatal assertion leaves only this helper: the test is marked failed, but its body runs on
  // after the call.
  void Tick() { ASSERT_TRUE(poll->Tick()) << "poll did not end"; }
  // Silent: the poll waits for a reply that does not come; its 3 s pass.
  void TickIntoSilence() {
    // The client counts its 3 s from the moment the poll starts reading, and the fake clock stands
    // still there. A poll due at 1600 ms therefore gives up at 4600 ms.
    auto deadline = poll->Next() + kIODeadline;
    ASSERT_TRUE(clock->StepTo(poll->Next()));
    ASSERT_TRUE(clock->StepTo(deadline)) << "no read waited for the reply deadline";
    // The silent read outlasts the 800 ms period, so this poll ends after the next one was already
    // due.
    ASSERT_TRUE(poll->Late()) << "poll did not end";
  }
  spe::Status Now() const { return client->GetStatus(); }

  FakeSPE amp;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<platform::testing::LineRecord> lines = std::make_shared<platform::testing::LineRecord>();
  // Filled on the poll task without a lock, so read it only once a poll has ended.
  std::vector<int> opened;
  karvex::testing::LogLines log;
  std::unique_ptr<Client> client;
  // Stays null after MakeRealTime, so Tick and TickIntoSilence work only with Make.
  std::unique_ptr<PollSteps> poll;
};

TEST(SpeStatus, BandsAndTheRecordThePageGets) {
  struct Case {
    const char* code;
    const char* band;
  } cases[] = {{"00", "160m"}, {"05", "20m"}, {" 10 ", "6m"}, {"11", "11"}, {"7", "7"}, {"", ""}, {"xy", "xy"}};
  // " 10 " is trimmed and picks index 10, the last of the eleven bands; "11" lies past the end and
  // "7" has one digit, so both come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(bandName(c.code), c.band) << c.code;

  // Empty texts are left out while numbers and flags stay even at zero. Comparing the dumped
  // string also fixes the key order, which ordered_json keeps as inserted.
  EXPECT_EQ(ToJSON(spe::Status{}).dump(),
            R"({"connected":false,"operate":false,"tx":false,"output_w":0,"swr_atu":0.0,"swr_ant":0.0,)"
            R"("volt_pa":0.0,"curr_pa":0.0,"temp_c":0})");
  spe::Status full{.Connected = true, .LastError = "x", .Model = "13K", .Operate = true, .TX = true, .Input = "1",
                   .Band = "20m", .PowerLevel = "M", .OutputW = 500, .SWRATU = 1.1, .SWRAnt = 1.25, .VoltPA = 48.6,
                   .CurrPA = 12.5, .TempC = 34, .Warnings = "W", .Alarms = "A"};
  EXPECT_EQ(ToJSON(full).dump(),
            R"({"connected":true,"last_error":"x","model":"13K","operate":true,"tx":true,"input":"1","band":"20m",)"
            R"("power_level":"M","output_w":500,"swr_atu":1.1,"swr_ant":1.25,"volt_pa":48.6,"curr_pa":12.5,)"
            R"("temp_c":34,"warnings":"W","alarms":"A"})");
}

TEST_F(SpeClient, DecodesEachKindOfStatusBody) {
  spe::Status normal{.Connected = true, .Model = "13K", .Input = "1", .Band = "20m", .PowerLevel = "L",
                     .OutputW = 500, .SWRATU = 1.1, .SWRAnt = 1.25, .VoltPA = 48.6, .CurrPA = 12.5, .TempC = 34};
  auto with = [&](auto change) {
    spe::Status s = normal;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    std::string reply;
    spe::Status want;
  } cases[] = {
      {"a plain status", Frame(Body()), normal},
      {"junk ahead of the sync, and AA AA 00 that is no sync",
       std::string("\x11\xAA\xAA\x00\xAA\xAA\xAA", 7) + Frame(Body("O", "H", "00")).substr(3),
       with([](spe::Status& s) {
         // Over the seven bytes put in place of the frame's own sync, the reader's run goes 0, 1,
         // 2, 0, 1, 2, 3: the 00 resets it. The explicit length 7 keeps that zero byte from ending
         // the string.
         s.Operate = true;
         s.PowerLevel = "H";
         s.Band = "160m";
       })},
      {"warnings and alarms given", Frame(Body("S", "L", "05", "W3", "A1")), with([](spe::Status& s) {
         s.Warnings = "W3";
         s.Alarms = "A1";
       })},
      {"an empty band and an unknown code", Frame(Body("S", "L", "")), with([](spe::Status& s) { s.Band = ""; })},
      {"band code 11 as it came", Frame(Body("S", "L", "11")), with([](spe::Status& s) { s.Band = "11"; })},
      {"numbers that are not numbers read 0",
       Frame("\xAA,13K,S,R,A,1,05,1a,0r,L,5W,nan,1.2.3,inf, ,-3,000,000,N,N,padding......"),
       with([](spe::Status& s) {
         // "5W" and "1.2.3" parse only in part and the blank field is empty, so they read 0; nan
         // and inf do parse but are refused as not finite. "-3" is a whole integer and stays.
         s.OutputW = 0;
         s.SWRATU = 0;
         s.SWRAnt = 0;
         s.VoltPA = 0;
         s.CurrPA = 0;
         s.TempC = -3;
       })},
      {"fewer than twenty fields", Frame("\xAA,2K,O,T,A,2,09,1a,0r,M,1500,1.5 ...................."),
       spe::Status{.Connected = true, .Model = "2K", .Operate = true, .TX = true, .Input = "2", .Band = "10m",
                   .PowerLevel = "M", .OutputW = 1500}},
  };
  Make(Serial());
  EXPECT_EQ(amp.Count(kRequest), 0);  // nothing before the first period
  // A decode sets every status field, so nothing leaks from one case into the next. The last body
  // ends in its twelfth piece, "1.5 ....", which is no whole number, and the fields past it read
  // as empty.
  for (const auto& c : cases) {
    amp.Reply(c.reply);
    Tick();
    EXPECT_EQ(Now(), c.want) << c.what;
  }
  EXPECT_EQ(opened, std::vector<int>{115200});  // one link the whole time, at the default rate
  EXPECT_EQ(ToJSON(Now()).count("warnings") + ToJSON(Now()).count("alarms"), 0u);
}

TEST_F(SpeClient, ShortRepliesChangeNothingAndABodyIsLoggedOnceUntilItChanges) {
  Make(Serial(9600));
  Tick();
  const spe::Status first = Now();
  ASSERT_TRUE(first.Connected);
  // An acknowledgement (length 1), then a body under 40 bytes.
  for (const std::string& reply : {Frame("\x06"), Frame("\xAA,13K,O,R,A,1,05")}) {
    amp.Reply(reply);
    Tick();
    EXPECT_EQ(Now(), first);
  }
  amp.Reply(std::nullopt);
  Tick();
  Tick();
  // Short replies return before decodeCSV and leave the last logged body alone, so the two later
  // polls still match it and log nothing.
  EXPECT_EQ(log.CountContaining("spe: status raw="), 1);
  EXPECT_EQ(log.CountContaining("fields=21"), 1);
  amp.SetOperate(true);
  Tick();
  EXPECT_EQ(log.CountContaining("spe: status raw="), 2);
  EXPECT_EQ(opened, std::vector<int>{9600});
}

TEST_F(SpeClient, OperateTogglesOnlyWhenTheStateDiffersAndOnceUntilTheNextStatus) {
  Make(Serial());
  // The failed send records no pending state; otherwise the Operate(true) after the first poll
  // would take the toggle as done and send nothing.
  EXPECT_EQ(client->Operate(true).error().text, "not connected");
  Tick();
  ASSERT_FALSE(Now().Operate);
  ASSERT_TRUE(client->Operate(false));  // standby already
  ASSERT_TRUE(client->Operate(true));
  ASSERT_TRUE(amp.WaitFor('\x0D', 1));
  // The status still says standby until the next poll: no second toggle.
  ASSERT_TRUE(client->Operate(true));
  Tick();
  EXPECT_TRUE(Now().Operate);
  EXPECT_EQ(amp.Count('\x0D'), 1);
  ASSERT_TRUE(client->Operate(true));
  // The last poll showed operate, so this sends the second toggle; the repeat below finds standby
  // pending and sends none.
  ASSERT_TRUE(client->Operate(false));
  ASSERT_TRUE(client->Operate(false));
  ASSERT_TRUE(amp.WaitFor('\x0D', 2));
  Tick();
  EXPECT_FALSE(Now().Operate);
  EXPECT_EQ(amp.Count('\x0D'), 2);
  ASSERT_TRUE(client->ToggleOperate());
  ASSERT_TRUE(client->PowerOff());
  // The off command follows the toggle on the same link, so once it has arrived the third toggle
  // can be counted.
  ASSERT_TRUE(amp.WaitFor('\x0A', 1));
  EXPECT_EQ(amp.Count('\x0D'), 3);
}

// A port without modem lines (a pseudo-terminal, an adapter without them)
// refuses the pulse: the power-on that moved nothing says so.
TEST_F(SpeClient, PowerOnOnAPortWithoutModemLinesFails) {
  Options o = Opts(clock);
  o.openSerial = [](const std::string& device, const platform::SerialConfig& sc)
      -> Result<std::unique_ptr<platform::ByteLink>> {
    auto port = platform::SerialPort::Open(device, sc);
    if (!port) return std::unexpected(port.error());
    return std::unique_ptr<platform::ByteLink>(std::move(*port));
  };
  client = std::make_unique<Client>(Serial(), std::move(o));
  client->Start();
  poll = std::make_unique<PollSteps>(*clock, kPollPeriod);
  Tick();  // the first poll opens the port
  // The refused DTR change returns before the pulse's wait, so the call needs no step of the fake
  // clock.
  auto st = client->PowerOn();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "serial: set DTR: Inappropriate ioctl for device");
}

TEST_F(SpeClient, PowerOnPulsesDTRAndHoldsOffEveryCommandMeanwhile) {
  Make(Serial());
  EXPECT_EQ(client->PowerOn().error().text, kNoDTRText);  // no link yet
  Tick();
  auto start = clock->Now();
  // Runs on its own thread because PowerOn sleeps on the fake clock until this test moves it. The
  // sleeper must be registered before the time is advanced.
  auto pulse = std::async(std::launch::async, [&] { return client->PowerOn(); });
  ASSERT_TRUE(WaitUntil([&] { return clock->HasSleeper(start + kPowerOnPulse); }));
  auto off = std::async(std::launch::async, [&] { return client->PowerOff(); });
  // PowerOff blocks on the link lock that PowerOn holds through its sleep; the 200 ms here are
  // real time, while the fake clock stands still.
  EXPECT_FALSE(amp.WaitFor('\x0A', 1, 200ms));
  EXPECT_TRUE(lines->Level("DTR"));
  // Stops at 1199 ms, one short of the end. The next poll falls due on the way and has to wait for
  // the same lock.
  clock->Advance(kPowerOnPulse - 1ms);
  EXPECT_FALSE(amp.WaitFor('\x0A', 1, 50ms));
  ASSERT_TRUE(clock->StepTo(start + kPowerOnPulse));
  ASSERT_TRUE(pulse.get());
  ASSERT_TRUE(off.get());
  EXPECT_TRUE(amp.WaitFor('\x0A', 1));
  auto changes = lines->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].on);
  EXPECT_FALSE(changes[1].on);
}

TEST_F(SpeClient, PowerLevelStepsToTheWantedOneAndSaysSoWhenItNeverGetsThere) {
  MakeRealTime(Serial());
  ASSERT_TRUE(WaitUntil([&] { return Now().Connected; }));
  ASSERT_TRUE(client->SetPowerLevel(""));
  // Trimmed and upper-cased to "L", the level already shown, so no step is sent.
  ASSERT_TRUE(client->SetPowerLevel(" l "));
  EXPECT_EQ(amp.Count('\x0B'), 0);
  ASSERT_TRUE(client->SetPowerLevel(" m "));
  // One step is enough only because the client waits for a status with a new level before
  // comparing again; without that wait it would step past M.
  EXPECT_EQ(amp.Count('\x0B'), 1);
  EXPECT_EQ(Now().PowerLevel, "M");

  // An amplifier that never changes level: three steps, each waited for.
  amp.Levels(false);
  auto began = std::chrono::steady_clock::now();
  auto stuck = client->SetPowerLevel("h");
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().text, "power level H not reached");
  // One step from the change to M plus three failed attempts. Each attempt rechecks 20 times at
  // 100 ms, so the call takes at least 6 s.
  EXPECT_EQ(amp.Count('\x0B'), 4);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3 * kLevelRecheck * kLevelRechecks);
}

TEST_F(SpeClient, ASilentAmplifierOnSerialIsNoReplyAndTheLinkIsOpenedAgain) {
  Make(Serial());
  Tick();
  ASSERT_TRUE(Now().Connected);
  amp.Reply("");
  TickIntoSilence();
  EXPECT_FALSE(Now().Connected);
  EXPECT_EQ(Now().LastError, "no reply");
  EXPECT_EQ(Now().Model, "13K");  // the rest stays as last decoded
  // The timeout dropped the link, and a command does not open one; the next poll does.
  EXPECT_EQ(client->PowerOff().error().text, "not connected");
  amp.Reply(std::nullopt);
  Tick();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(Now().LastError, "");
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(SpeClient, OverTheNetwork) {
  karvex::testing::SerialBridge bridge(amp.Path());
  Make(TCP(bridge.port()));
  EXPECT_EQ(client->PowerOn().error().text, kNoDTRText);
  Tick();
  EXPECT_TRUE(Now().Connected);
  // Even with a link up, the TCP transport is refused before DTR is touched.
  EXPECT_EQ(client->PowerOn().error().text, kNoDTRText);
  // Bytes left over from an earlier exchange are drained before the request.
  amp.Reply(Frame(Body("O")) + std::string(3000, '\x55'));
  Tick();
  amp.Reply(std::nullopt);
  Tick();
  EXPECT_TRUE(Now().Connected);
  // The reply before said operate, so standby here shows that the status came from the fresh
  // reply.
  EXPECT_FALSE(Now().Operate);
  // A silent bridge: the read deadline's own text.
  amp.Reply("");
  TickIntoSilence();
  EXPECT_FALSE(Now().Connected);
  // The "no reply" wording is kept for serial timeouts; over TCP the error text is passed on as it
  // came.
  EXPECT_EQ(Now().LastError, "i/o timeout");
  amp.Reply(std::nullopt);
  Tick();
  EXPECT_TRUE(Now().Connected);
  EXPECT_EQ(bridge.Connections(), 2);
  EXPECT_TRUE(opened.empty());
}

TEST_F(SpeClient, ARefusedOrMissingLinkIsTriedAgainAtEveryTick) {
  devlink::testing::LoopbackPeer closed;
  closed.StopListening();
  const int port = closed.Port();
  Make(TCP(port));
  Tick();
  EXPECT_FALSE(Now().Connected);
  // Only the prefix is compared, as the rest is the system's own reason.
  EXPECT_EQ(Now().LastError.rfind(fmt::format("connect: dial tcp 127.0.0.1:{}: ", port), 0), 0u) << Now().LastError;
  client.reset();

  Make(Config{.Transport = "serial", .ComPort = "/dev/karvex-no-amp"});
  Tick();
  Tick();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(Now().LastError.rfind("connect: ", 0), 0u) << Now().LastError;
}

TEST_F(SpeClient, StopEndsAReadUnderWayAndLeavesNoLink) {
  Make(Serial());
  Tick();
  ASSERT_TRUE(Now().Connected);
  // The clock stands still past the poll, so its read never reaches the
  // reply deadline: it ends only by the stop.
  amp.Reply("");
  const auto replyDeadline = poll->Next() + kIODeadline;
  ASSERT_TRUE(clock->StepTo(poll->Next()));
  // Without this wait the stop could come before the read had begun, and the test would not
  // exercise a read under way.
  ASSERT_TRUE(WaitUntil([&] { return clock->HasWaiter(replyDeadline); })) << "no read waited for the reply";
  // Run aside so that a hang can be noticed: resetting the client joins the poll task, which
  // returns only if the stop signal ends the read.
  auto stopped = std::async(std::launch::async, [&] {
    client->Stop();
    auto off = client->PowerOff();
    client.reset();
    return off;
  });
  if (stopped.wait_for(60s) != std::future_status::ready) {
    clock->Advance(kIODeadline);  // the read's deadline comes, so the failing test does not wait on it
    FAIL() << "the stop left the read waiting";
  }
  auto off = stopped.get();
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().text, "not connected");
}

}  // namespace
}  // namespace karvex::spe
