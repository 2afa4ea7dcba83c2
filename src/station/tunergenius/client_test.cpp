#include "station/tunergenius/client.h"

#include <atomic>
#include <cmath>
#include <utility>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "station/link/fake_clock.h"
#include "station/link/line_server.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::tunergenius {
namespace {

using namespace std::chrono_literals;
using devlink::testing::LineServer;
using karvex::testing::WaitUntil;

// A tuner whose status body and info reply the test sets. It answers each
// line with an "R" reply of its sequence number; "auth" lines get the
// verdict the test chose.
struct Tuner {
  std::mutex mu;
  std::string status = "status active=1 state=1 bypass=0 tuning=0 fwd=50 swr=20 freqA=14.200 antA=2 modeA=2 "
                       "freqB=7.050 antB=3 modeB=7";
  std::string info = "info ver=1.2 3way=0";
  std::string authReply = "R1|0|";
  // Last, so its thread ends before the fields its handler reads go.
  LineServer server;

  Tuner() {
    server.SetGreeting("V1.1.9 TGXL\n");
    server.SetHandler([this](const std::string& line) {
      auto bar = line.find('|');
      std::string seq = line.substr(1, bar - 1), cmd = line.substr(bar + 1);
      std::lock_guard lock(mu);
      if (cmd.starts_with("auth ")) return authReply + "\n";
      if (cmd == "status") return "R" + seq + "|0|" + status + "\n";
      if (cmd == "info") return "R" + seq + "|0|" + info + "\n";
      return "R" + seq + "|0|\n";
    });
  }
  void Set(std::string Tuner::*field, std::string value) {
    std::lock_guard lock(mu);
    this->*field = std::move(value);
  }
  int Count(const std::string& cmd) {
    int n = 0;
    for (const auto& l : server.Lines()) n += l.substr(l.find('|') + 1) == cmd;
    return n;
  }
};

// A client on the test's clock: its polls come only when the test steps the
// time, and each step returns once that poll is over.
struct Rig {
  Tuner tuner;
  karvex::testing::LogLines log;
  std::shared_ptr<devlink::testing::FakeClock> time = std::make_shared<devlink::testing::FakeClock>();
  Timings timings;
  std::optional<devlink::testing::PollSteps> steps;
  std::unique_ptr<Client> client;

  explicit Rig(std::string password = "", Timings t = Fast()) : timings(t) {
    Options o;
    o.timings = t;
    o.log = [this](std::string_view line) { log.Add(line); };
    o.clock = time;
    client = std::make_unique<Client>("127.0.0.1", tuner.server.Port(), std::move(password), o);
  }
  static Timings Fast() {
    Timings t;
    t.poll = 20ms;
    t.io = 2s;
    return t;
  }
  void Start() {
    client->Start();
    steps.emplace(*time, timings.poll);
  }
  // Tick runs one poll.
  bool Tick() { return steps->Tick(); }
  // PollUntil runs polls until the status satisfies `ok`.
  bool PollUntil(const std::function<bool(const Status&)>& ok, int limit = 50) {
    return steps->Until([&] { return ok(client->GetStatus()); }, limit);
  }
};

TEST(TunerGenius, ConversionsAndThePageRecord) {
  struct Case {
    double r, vswr;
  } losses[] = {{20, 1.2222}, {-20, 1.2222}, {10, 1.9250}, {0, 99.9}, {0.0001, 99.9}, {60, 1.002}};
  for (const auto& c : losses) EXPECT_NEAR(returnLossToVswr(c.r), c.vswr, 0.001) << c.r;
  for (int m : {0, 1, 2, 3, 4, 5, 7, -1}) {
    const char* names[] = {"RF Sense", "Flex", "CAT", "P2B", "BCD"};
    EXPECT_EQ(ModeName(m), m >= 0 && m <= 4 ? names[m] : "") << m;
  }
  EXPECT_EQ(ToJSON(Status{}).dump(),
            R"({"connected":false,"fwd_dbm":0.0,"fwd_w":0.0,"swr_db":0.0,"vswr":0.0,"operate":false,"bypass":false,)"
            R"("tuning":false,"active":0,"three_way":false,)"
            R"("a":{"ptt":false,"band":0,"mode":0,"mode_str":"","flex":"","freq_mhz":0.0,"bypass":false,"antenna":0},)"
            R"("b":{"ptt":false,"band":0,"mode":0,"mode_str":"","flex":"","freq_mhz":0.0,"bypass":false,"antenna":0},)"
            R"("relay_c1":0,"relay_l":0,"relay_c2":0,"freq_mhz":0.0,"antenna":0})");
}

TEST(TunerGenius, PortsOutsideTheRangeTakeTheDefault) {
  for (int port : {0, -1, 70000}) {
    auto clock = std::make_shared<devlink::testing::FakeClock>();
    Options o;
    o.log = [](std::string_view) {};
    o.timings.poll = 10ms;
    o.timings.dial = 300ms;
    o.clock = clock;
    Client c("[::1", port, "", o);  // a broken name: nothing is reached
    c.Start();
    devlink::testing::PollSteps steps(*clock, o.timings.poll);
    ASSERT_TRUE(steps.Tick());
    EXPECT_NE(c.GetStatus().LastError.find(":9010"), std::string::npos) << c.GetStatus().LastError;
  }
}

TEST(TunerGenius, StatusBodiesAsTheTunerSendsThem) {
  struct Case {
    const char* what;
    std::string body;
    std::function<void(const Status&)> check;
  } cases[] = {
      {"channel A active by default", "status state=1 fwd=30 swr=20 freqA=14.2 antA=2 freqB=7.05 antB=3 modeA=2 modeB=7",
       [](const Status& s) {
         EXPECT_EQ(s.Active, 1);
         EXPECT_TRUE(s.Operate);
         EXPECT_DOUBLE_EQ(s.FwdW, 1.0);
         EXPECT_NEAR(s.Vswr, 1.222, 0.001);
         EXPECT_DOUBLE_EQ(s.FreqMHz, 14.2);
         EXPECT_EQ(s.Antenna, 2);
         EXPECT_EQ(s.A.ModeStr, "CAT");
         EXPECT_EQ(s.B.ModeStr, "");
       }},
      {"channel B active; 01 and true are standby; no fwd keeps the power",
       "status active=2 state=01 bypass=true freqA=14.2 antA=2 freqB=7.05 antB=3 pttB=1 bypassB=1 flexB= x ",
       [](const Status& s) {
         EXPECT_EQ(s.Active, 2);
         EXPECT_FALSE(s.Operate);
         EXPECT_FALSE(s.Bypass);
         EXPECT_DOUBLE_EQ(s.FwdW, 1.0);
         EXPECT_DOUBLE_EQ(s.FreqMHz, 7.05);
         EXPECT_EQ(s.Antenna, 3);
         EXPECT_TRUE(s.B.PTT);
         EXPECT_TRUE(s.B.Bypass);
         EXPECT_EQ(s.B.Flex, "");
       }},
      {"fwd 60 is 1 kW; a later key wins; bad numbers are 0", "status fwd=60 relayL=3 relayL=9 relayC1=x active=y tuning=1",
       [](const Status& s) {
         EXPECT_DOUBLE_EQ(s.FwdW, 1000.0);
         EXPECT_EQ(s.RelayL, 9);
         EXPECT_EQ(s.RelayC1, 0);
         EXPECT_EQ(s.Active, 1);
         EXPECT_TRUE(s.Tuning);
         EXPECT_EQ(s.A.Antenna, 0);
         EXPECT_EQ(s.A.ModeStr, "RF Sense");  // mode 0 when none is given
       }},
      {"a power beyond a double and a swr that is no number keep the last values", "status fwd=1e308 swr=nan",
       [](const Status& s) {
         EXPECT_DOUBLE_EQ(s.FwdW, 1000.0);
         EXPECT_NEAR(s.Vswr, 1.222, 0.001);
       }},
  };
  Rig rig;
  rig.Start();
  for (const auto& c : cases) {
    rig.tuner.Set(&Tuner::status, c.body);
    ASSERT_TRUE(rig.Tick()) << c.what;
    SCOPED_TRACE(c.what);
    c.check(rig.client->GetStatus());
  }
  EXPECT_EQ(rig.log.CountContaining("tunergenius: status raw="), 4);
  EXPECT_EQ(rig.tuner.Count("info"), 1);
  EXPECT_EQ(rig.log.CountContaining("banner=\"V1.1.9 TGXL\""), 1);
}

TEST(TunerGenius, CommandsAndWhatTheyChangeAtOnce) {
  Rig rig;
  EXPECT_EQ(rig.client->SetOperate(true).error().text, "tunergenius: not connected");
  rig.tuner.Set(&Tuner::status, "status state=0 bypass=0 tuning=0");
  rig.Start();
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));
  // The commands share the poll's connection; each waits for the one before.
  ASSERT_TRUE(rig.client->SetBypass(true));
  ASSERT_TRUE(rig.client->Autotune());
  ASSERT_TRUE(rig.client->Activate(2));
  EXPECT_EQ(rig.client->Activate(0).error().text, "tunergenius: invalid channel 0");
  EXPECT_EQ(rig.tuner.Count("bypass set=1") + rig.tuner.Count("autotune") + rig.tuner.Count("activate ch=2"), 3);

  rig.tuner.Set(&Tuner::info, "info 3way=1");
  rig.tuner.server.CloseConn();  // a new connection asks for the info again
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.ThreeWay && s.Connected; }));
  ASSERT_TRUE(rig.client->Activate(2));
  EXPECT_EQ(rig.tuner.Count("activate ant=2"), 1);

  // Sequence numbers start at 1 and run on across the reconnect (a line
  // written into the closed connection is lost on the way).
  auto lines = rig.tuner.server.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("C1|")) << lines[0];
  long last = 0;
  for (const auto& l : lines) {
    long seq = std::stol(l.substr(1, l.find('|') - 1));
    EXPECT_GT(seq, last) << l;
    last = seq;
  }
}

// A tuner that pushes status lines and messages between a command and its
// reply, answers late, or refuses: only the reply with the command's own
// number ends the exchange, and a refusal is an error that leaves the
// status as it was.
TEST(TunerGenius, OnlyTheCommandsOwnReplyEndsItAndARefusalIsAnError) {
  Rig rig;
  std::mutex mu;
  std::string held;  // a reply kept back, sent with the next line's answer
  rig.tuner.server.SetHandler([&](const std::string& line) -> std::string {
    auto bar = line.find('|');
    std::string seq = line.substr(1, bar - 1), cmd = line.substr(bar + 1);
    std::lock_guard lock(mu);
    if (cmd == "operate set=1") return "S0|status state=1 tuning=1\nM|Tune first\n\nR" + seq + "|0|\n";
    if (cmd == "autotune") {  // answered late: its reply comes with the next line's
      held = "R" + seq + "|1|late\n";
      return "junk\n";
    }
    if (cmd == "bypass set=1") return std::exchange(held, "") + "M|\nR" + seq + "|0|\n";
    if (cmd == "operate set=0") return "R" + seq + "|2|Not in standby\n";
    if (cmd == "bypass set=0") return "R" + seq + "|1|\n";
    if (cmd == "activate ch=1") return std::string(8, '\n');
    return "R" + seq + "|0|status state=1 tuning=0 bypass=1\n";
  });
  rig.Start();
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));

  // The S push and the message are taken in on the way to the reply.
  ASSERT_TRUE(rig.client->SetOperate(true));
  EXPECT_EQ(rig.client->GetStatus().Message, "Tune first");
  // Without its own reply within 8 lines an exchange fails; the reply that
  // comes late is passed over by the next exchange, which waits for its own.
  auto tuned = rig.client->Autotune();
  ASSERT_FALSE(tuned);
  EXPECT_NE(tuned.error().text.find("timeout"), std::string::npos) << tuned.error().text;
  ASSERT_TRUE(rig.client->SetBypass(true));
  EXPECT_EQ(rig.client->GetStatus().Message, "");

  // A non-zero result is the tuner's refusal, with its body; the status
  // keeps what the tuner last reported.
  ASSERT_TRUE(rig.Tick());
  auto refused = rig.client->SetOperate(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "tunergenius: \"operate set=0\" refused: Not in standby");
  auto bare = rig.client->SetBypass(false);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().text, "tunergenius: \"bypass set=0\" refused (code \"1\")");
  EXPECT_EQ(rig.client->Activate(1).error().text, "tunergenius: no reply to \"activate ch=1\"");
  EXPECT_TRUE(rig.client->GetStatus().Operate);
  EXPECT_TRUE(rig.client->GetStatus().Bypass);
}

// While it tunes the tuner pushes status lines many times a second; those
// waiting in the stream are not the exchange's lines and do not use up the
// budget of its reply.
TEST(TunerGenius, PushedStatusLinesDoNotCountAgainstAnExchange) {
  Rig rig;
  rig.tuner.server.SetHandler([&](const std::string& line) -> std::string {
    auto bar = line.find('|');
    std::string seq = line.substr(1, bar - 1), cmd = line.substr(bar + 1);
    std::string pushes;
    for (int i = 0; i < 40; ++i) pushes += fmt::format("S0|status state=1 tuning=1 fwd={}\n", i);
    if (cmd == "operate set=1") return pushes + "M|Tuning\n" + pushes + "R" + seq + "|0|\n";
    return "R" + seq + "|0|status state=1 tuning=0 bypass=0\n";
  });
  rig.Start();
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.client->SetOperate(true)) << i;
  EXPECT_EQ(rig.client->GetStatus().Message, "Tuning");
}

TEST(TunerGenius, RemoteCodeAuthenticationAndItsAbsence) {
  {
    Rig rig("  s3cret ");
    rig.tuner.server.SetGreeting("V1.1.9 AUTH\n");
    rig.Start();
    ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));
    ASSERT_TRUE(rig.tuner.server.WaitCount("C1|auth s3cret", 1));
    EXPECT_EQ(rig.log.CountContaining("tunergenius: authenticated"), 1);
    EXPECT_EQ(rig.log.CountContaining("s3cret"), 0);
  }
  {
    Rig rig("wrong");
    rig.tuner.server.SetGreeting("V1.1.9 AUTH\n");
    rig.tuner.Set(&Tuner::authReply, "R1|1|Unauthorized");
    rig.Start();
    const std::string failed = "dial: tunergenius: authentication failed — check the remote code";
    ASSERT_TRUE(rig.PollUntil([&](const Status& s) { return s.LastError == failed; }));
    ASSERT_TRUE(rig.Tick());
    ASSERT_TRUE(rig.Tick());
    ASSERT_TRUE(rig.tuner.server.WaitConnections(3));  // tried again each tick
    EXPECT_FALSE(rig.client->GetStatus().Connected);
    EXPECT_EQ(rig.log.CountContaining("link DOWN"), 1);
  }
  {
    Rig rig;
    rig.tuner.server.SetGreeting("V1.1.9 AUTH\n");
    rig.Start();
    ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));
    EXPECT_EQ(rig.log.CountContaining("device requires AUTH but no remote code set"), 1);
  }
}

TEST(TunerGenius, AnOutageOfManyTicksIsLoggedDownOnce) {
  Timings t = Rig::Fast();
  t.io = 300ms;
  Rig rig("", t);
  rig.tuner.server.SetGreeting("");  // no banner: connected all the same
  rig.Start();
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));

  rig.tuner.server.StopListening();
  rig.tuner.server.CloseConn();
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.LastError.starts_with("dial: "); }));
  EXPECT_GE(rig.log.CountContaining("cannot reach") + rig.log.CountContaining("poll failed"), 1);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rig.Tick());  // many ticks of the outage
  EXPECT_EQ(rig.log.CountContaining("link DOWN"), 1);
  EXPECT_EQ(rig.client->GetStatus().Host, "127.0.0.1");
}

TEST(TunerGenius, ASilentTunerIsPollFailedAndTheLinkComesBack) {
  Timings t = Rig::Fast();
  t.io = 200ms;
  Rig rig("", t);
  rig.Start();
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));
  rig.tuner.server.SetHandler([](const std::string&) { return std::string{}; });
  ASSERT_TRUE(rig.Tick());
  auto silent = rig.client->GetStatus();
  EXPECT_FALSE(silent.Connected);
  EXPECT_NE(silent.LastError.find("i/o timeout"), std::string::npos) << silent.LastError;
  EXPECT_GE(rig.log.CountContaining("tunergenius: link DOWN — poll failed: "), 1);
  rig.tuner.server.SetHandler([](const std::string& line) {
    return "R" + line.substr(1, line.find('|') - 1) + "|0|status state=1\n";
  });
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected && s.Operate; }));
  EXPECT_EQ(rig.log.CountContaining("tunergenius: link RESTORED after "), 1);
  EXPECT_GE(rig.tuner.server.Connections(), 2);
}

// An outage is timed on the client's clock and written with unit letters;
// a tuner that refuses the poll keeps its connection meanwhile.
TEST(TunerGenius, TheRestoredLineTellsTheOutageInUnits) {
  std::atomic<bool> busy{false};  // before the rig: its handler reads it to the end
  Rig rig;
  rig.Start();
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));
  rig.tuner.server.SetHandler([&](const std::string& line) {
    std::string seq = line.substr(1, line.find('|') - 1);
    return "R" + seq + (busy ? "|1|busy\n" : "|0|status state=1\n");
  });
  busy = true;
  ASSERT_TRUE(rig.Tick());
  EXPECT_EQ(rig.client->GetStatus().LastError, "tunergenius: \"status\" refused: busy");
  EXPECT_FALSE(rig.client->GetStatus().Connected);
  ASSERT_TRUE(rig.Tick());  // refused again: no second DOWN line
  // The next poll comes 65 s on, the ticks passed over meanwhile skipped.
  busy = false;
  ASSERT_TRUE(rig.steps->Jump(65s - rig.timings.poll));
  EXPECT_EQ(rig.log.CountContaining("tunergenius: link RESTORED after 1m5s down"), 1);
  EXPECT_TRUE(rig.client->GetStatus().Connected);
  EXPECT_EQ(rig.log.CountContaining("link DOWN — poll failed"), 1);
  EXPECT_EQ(rig.tuner.server.Connections(), 1);
}

TEST(TunerGenius, StopCutsAnExchangeShortAndOpensNothingAfter) {
  // An exchange that would wait an hour: the test ends only if Stop cuts it.
  Timings t = Rig::Fast();
  t.io = 1h;
  Rig rig("", t);
  rig.Start();
  ASSERT_TRUE(rig.PollUntil([](const Status& s) { return s.Connected; }));
  rig.tuner.server.SetHandler([](const std::string&) { return std::string{}; });
  int polls = rig.tuner.Count("status");
  ASSERT_TRUE(rig.time->StepTo(rig.steps->Next()));  // a poll that gets no answer
  ASSERT_TRUE(WaitUntil([&] { return rig.tuner.Count("status") > polls; }));
  const int connections = rig.tuner.server.Connections();
  rig.client->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !rig.client->GetStatus().Connected; }));
  rig.client.reset();  // its threads are joined: nothing of it runs after
  EXPECT_EQ(rig.log.CountContaining("poll failed"), 1);
  EXPECT_EQ(rig.tuner.server.Connections(), connections);
}

}  // namespace
}  // namespace karvex::tunergenius
