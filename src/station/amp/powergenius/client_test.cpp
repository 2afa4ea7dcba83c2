#include "station/amp/powergenius/client.h"

#include <atomic>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "station/link/fake_clock.h"
#include "station/link/line_server.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::powergenius {
namespace {

using namespace std::chrono_literals;
using devlink::testing::LineServer;
using karvex::testing::WaitUntil;

// An amplifier whose status body the test sets, answering every command
// with its sequence number; commands other than the poll get an empty body.
struct Amp {
  std::mutex mu;
  std::string body = "state=IDLE fanmode=standard operate=0 temp=31.5";
  // Last, so its thread ends before the fields its handler reads go.
  LineServer server;

  Amp() {
    server.SetGreeting("V1.2.3 PGXL\n");
    server.SetHandler([this](const std::string& line) {
      auto bar = line.find('|');
      std::string seq = line.substr(1, bar - 1);
      if (line.substr(bar + 1) != "status") return "R" + seq + "|0|\n";
      std::lock_guard lock(mu);
      return "R" + seq + "|0|" + body + "\n";
    });
  }
  void SetBody(std::string b) {
    std::lock_guard lock(mu);
    body = std::move(b);
  }
};

// A client on the test's clock: its polls come only when the test steps the
// time, and each step returns once that poll is over.
struct Rig {
  Amp amp;
  std::shared_ptr<devlink::testing::FakeClock> time = std::make_shared<devlink::testing::FakeClock>();
  karvex::testing::LogLines log;
  Timings timings;
  std::optional<devlink::testing::PollSteps> steps;
  std::unique_ptr<Client> client;

  explicit Rig(Timings t = Fast()) : timings(t) {
    Options o;
    o.timings = t;
    o.log = [this](std::string_view line) { log.Add(line); };
    o.clock = time;
    client = std::make_unique<Client>("127.0.0.1", amp.server.Port(), o);
  }
  static Timings Fast() {
    Timings t;
    t.poll = 30ms;
    t.io = 2s;
    return t;
  }
  void Start() {
    ASSERT_TRUE(client->Start());
    steps.emplace(*time, timings.poll);
  }
  // Tick runs one poll.
  bool Tick() { return steps->Tick(); }
  // PollUntil runs polls until the status satisfies `ok`.
  bool PollUntil(const std::function<bool(const Status&)>& ok, int limit = 50) {
    return steps->Until([&] { return ok(client->GetStatus()); }, limit);
  }
  int Polls() {
    int n = 0;
    for (auto& l : amp.server.Lines()) n += l.ends_with("|status");
    return n;
  }
};

TEST(Client, PortsOutsideTheRangeTakeTheDefault) {
  for (int port : {0, -1, 70000, 65536}) {
    LineServer never;  // never dialled: the client is not started
    Client c("amp.example", port);
    EXPECT_EQ(c.GetStatus().Host, "amp.example");
    auto j = ToJSON(c.GetStatus());
    EXPECT_EQ(j.dump(), R"({"connected":false,"host":"amp.example","temperature":0.0,"operate":false})");
  }
}

TEST(Client, PollsAfterTheFirstTickAndAppliesTheReply) {
  Timings t = Rig::Fast();
  t.poll = 300ms;
  Rig r(t);
  // The first line is dropped unread, even one that looks like a reply, so
  // each later reply pairs with its own command.
  r.amp.server.SetGreeting("R0|0|state=GREETING\n");
  r.Start();
  // Until the first tick the client only waits: nothing is dialled.
  ASSERT_TRUE(WaitUntil([&] { return r.time->HasSleeper(r.steps->Next()); }));
  EXPECT_EQ(r.amp.server.Connections(), 0);
  ASSERT_TRUE(r.Tick());
  ASSERT_EQ(r.amp.server.Lines().size(), 1u);
  EXPECT_EQ(r.amp.server.Lines()[0], "C1|status");
  auto s = r.client->GetStatus();
  EXPECT_TRUE(s.Connected);
  EXPECT_EQ(s.State, "IDLE");
  EXPECT_EQ(s.FanMode, "STANDARD");
  EXPECT_DOUBLE_EQ(s.Temperature, 31.5);
  EXPECT_FALSE(s.Operate);
  EXPECT_EQ(r.log.CountContaining("GREETING"), 0);
  EXPECT_EQ(ToJSON(s).dump(),
            R"({"connected":true,"host":"127.0.0.1","state":"IDLE","fan_mode":"STANDARD","temperature":31.5,"operate":false})");
}

TEST(Client, SequenceNumbersRunOnWhicheverSideSends) {
  Timings t = Rig::Fast();
  t.poll = 200ms;
  Rig r(t);
  r.amp.SetBody("state=IDLE");  // says nothing of operate, so only SetOperate sets it
  r.Start();
  ASSERT_TRUE(r.Tick());
  ASSERT_TRUE(r.Tick());
  ASSERT_TRUE(r.client->SetOperate(true));
  EXPECT_TRUE(r.client->GetStatus().Operate);  // shown at once, before a poll says so
  ASSERT_TRUE(r.Tick());
  r.client->Stop();
  ASSERT_EQ(r.amp.server.Lines().size(), 4u);
  auto lines = r.amp.server.Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(fmt::format("C{}|", i + 1))) << lines[i];
  }
  EXPECT_EQ(r.amp.server.Count(fmt::format("C{}|operate=1", 3)), 1);
}

TEST(Client, FanModeIsCheckedSentAndOutweighsReportsForAWhile) {
  Rig r;
  r.client->Stop();  // not started: no connection, and Stop does nothing
  EXPECT_EQ(r.client->SetFanMode("contest").error().text, "powergenius: not connected");

  Timings slow = Rig::Fast();
  slow.poll = 150ms;
  Rig f(slow);
  f.amp.SetBody("fanmode=STANDARD");
  f.Start();
  ASSERT_TRUE(f.PollUntil([](const Status& s) { return s.FanMode == "STANDARD"; }));
  EXPECT_EQ(f.client->SetFanMode("AUTO").error().text, "powergenius: invalid fan mode \"AUTO\"");
  EXPECT_EQ(f.client->SetFanMode(" turbo ").error().text, "powergenius: invalid fan mode \" turbo \"");
  const int before = static_cast<int>(f.amp.server.Lines().size());
  ASSERT_TRUE(f.client->SetFanMode(" contest "));
  auto lines = f.amp.server.Lines();
  ASSERT_GT(static_cast<int>(lines.size()), before);
  EXPECT_TRUE(lines[before].ends_with("|setup fanmode=CONTEST")) << lines[before];
  for (std::size_t i = 0; i < static_cast<std::size_t>(before); ++i) {
    EXPECT_EQ(lines[i].find("fanmode"), std::string::npos) << "the invalid modes sent nothing";
  }
  EXPECT_EQ(f.client->GetStatus().FanMode, "CONTEST");

  // Polls still report STANDARD: within the window the set mode stays.
  const int polls = f.Polls();
  ASSERT_TRUE(f.Tick());
  ASSERT_TRUE(f.Tick());
  EXPECT_EQ(f.Polls(), polls + 2);
  EXPECT_EQ(f.client->GetStatus().FanMode, "CONTEST");
  // Past the window the report is taken: the late poll runs once, and the
  // ticks passed over meanwhile are skipped.
  ASSERT_TRUE(f.steps->Jump(3001ms));
  EXPECT_EQ(f.Polls(), polls + 3);
  EXPECT_EQ(f.client->GetStatus().FanMode, "STANDARD");

  // A report of the mode just set ends the window at once.
  ASSERT_TRUE(f.client->SetFanMode("broadcast"));
  f.amp.SetBody("fanmode=broadcast");
  ASSERT_TRUE(f.Tick());
  f.amp.SetBody("fanmode=STANDARD");
  ASSERT_TRUE(f.Tick());
  EXPECT_EQ(f.client->GetStatus().FanMode, "STANDARD");
}

TEST(Client, RepliesChangeOnlyWhatTheyName) {
  Rig r;
  r.amp.SetBody("state=OPERATE fanmode=contest operate=1 temp=40");
  r.Start();
  ASSERT_TRUE(r.PollUntil([](const Status& s) { return s.Operate; }));
  struct Case {
    const char* body;
    bool operate;
    double temp;
    const char* state;
  } cases[] = {
      {"operate=0", false, 40, "OPERATE"},
      {"operate=1 temp=hot", true, 0, "OPERATE"},
      {"operate=true temp=41.25", false, 41.25, "OPERATE"},
      {"operate= state=STANDBY", false, 41.25, "STANDBY"},
      {"temp=nan operate=1 junk x=", true, 0, "STANDBY"},
      {"temp=-3e1", true, -30, "STANDBY"},
  };
  for (const auto& c : cases) {
    r.amp.SetBody(c.body);
    ASSERT_TRUE(r.Tick()) << c.body;
    auto s = r.client->GetStatus();
    EXPECT_EQ(s.Operate, c.operate) << c.body;
    EXPECT_EQ(s.Temperature, c.temp) << c.body;
    EXPECT_EQ(s.State, c.state) << c.body;
    EXPECT_EQ(s.FanMode, "CONTEST") << c.body;
  }
}

TEST(Client, RawBodiesAreLoggedOncePerChangeAndValuesOutliveTheConnection) {
  Rig r;
  r.amp.SetBody("state=A temp=1");
  r.Start();
  ASSERT_TRUE(r.PollUntil([](const Status& s) { return s.State == "A"; }));
  ASSERT_TRUE(r.Tick());
  ASSERT_TRUE(r.Tick());
  EXPECT_EQ(r.log.CountContaining("pgxl: status raw=\"state=A temp=1\""), 1);
  r.amp.SetBody("state=B temp=1");
  ASSERT_TRUE(r.Tick());
  EXPECT_EQ(r.client->GetStatus().State, "B");
  r.amp.SetBody("state=A temp=1");
  ASSERT_TRUE(r.Tick());
  EXPECT_EQ(r.client->GetStatus().State, "A");
  EXPECT_EQ(r.log.CountContaining("pgxl: status raw=\"state=A temp=1\""), 2);
  EXPECT_EQ(r.log.CountContaining("pgxl: status raw="), 3);

  // The amplifier goes away: the last values stay beside the failure.
  r.amp.server.StopListening();
  r.amp.server.CloseConn();
  ASSERT_TRUE(r.PollUntil([](const Status& s) { return !s.Connected; }));
  auto failed = r.client->GetStatus();
  EXPECT_FALSE(failed.LastError.empty());
  EXPECT_EQ(failed.State, "A");
  EXPECT_DOUBLE_EQ(failed.Temperature, 1);
}

TEST(Client, TwoPartAndVersionLinesDoNotSetConnected) {
  for (int mode : {1, 2}) {
    Rig r;
    r.amp.server.SetHandler([mode](const std::string& line) -> std::string {
      auto seq = line.substr(1, line.find('|') - 1);
      return mode == 1 ? "R" + seq + "|0\n" : "V1 PGXL state=B\n";
    });
    r.Start();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.Tick()) << mode;
    EXPECT_EQ(r.Polls(), 3) << mode;
    auto s = r.client->GetStatus();
    EXPECT_FALSE(s.Connected) << mode;
    EXPECT_EQ(s.State, "") << mode;
    EXPECT_EQ(r.log.CountContaining("pgxl: status raw="), 0) << mode;
  }
  // A status line's body counts like a reply's.
  Rig r;
  r.amp.server.SetHandler([](const std::string&) -> std::string { return "S0|state=C temp=2\n"; });
  r.Start();
  ASSERT_TRUE(r.Tick());
  EXPECT_TRUE(r.client->GetStatus().Connected);
  EXPECT_EQ(r.client->GetStatus().State, "C");
}

TEST(Client, FailuresAreReportedAndTheNextTickDialsAgain) {
  // Nothing listens: the dial fails.
  {
    Rig r;
    r.amp.server.StopListening();
    r.Start();
    ASSERT_TRUE(r.Tick());
    EXPECT_EQ(r.client->GetStatus().LastError.rfind("dial: dial tcp 127.0.0.1:", 0), 0u)
        << r.client->GetStatus().LastError;
    EXPECT_EQ(r.client->SetOperate(true).error().text, "powergenius: not connected");
  }
  // The amplifier stops answering: the poll times out, the connection goes,
  // and the next tick dials again.
  Timings t = Rig::Fast();
  t.io = 200ms;
  std::atomic<bool> mute{false};  // before the rig: its handler reads it to the end
  Rig r(t);
  r.amp.server.SetHandler([&](const std::string& line) -> std::string {
    if (mute) return "";
    auto seq = line.substr(1, line.find('|') - 1);
    return "R" + seq + "|0|state=ON\n";
  });
  r.Start();
  ASSERT_TRUE(r.Tick());
  ASSERT_TRUE(r.client->GetStatus().Connected);
  mute = true;
  ASSERT_TRUE(r.Tick());
  auto s = r.client->GetStatus();
  EXPECT_FALSE(s.Connected);
  EXPECT_NE(s.LastError.find("i/o timeout"), std::string::npos) << s.LastError;
  EXPECT_EQ(s.State, "ON");
  mute = false;
  ASSERT_TRUE(r.Tick());
  EXPECT_EQ(r.amp.server.Connections(), 2);
  EXPECT_TRUE(r.client->GetStatus().Connected);
}

TEST(Client, ASilentGreetingIsNoFailureAndStopEndsAnExchangeAtOnce) {
  Timings t = Rig::Fast();
  t.io = std::chrono::hours(1);  // the exchange would wait this long for its line
  Rig r(t);
  r.amp.server.SetGreeting("");  // the first line never comes
  r.amp.server.SetHandler([](const std::string&) { return std::string(); });
  r.Start();
  ASSERT_TRUE(r.time->StepTo(r.steps->Next()));  // the first poll, which never ends by itself
  ASSERT_TRUE(r.amp.server.WaitConnections(1));
  auto stopped = std::async(std::launch::async, [&] {
    r.client->Stop();
    r.client.reset();
  });
  EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready) << "Stop waited for the exchange's deadline";
  EXPECT_TRUE(r.amp.server.WaitHangup());
}

TEST(Client, AFloodOfGarbageIsBoundedAndSurvived) {
  std::atomic<int> n{0};  // before the rig: its handler reads it to the end
  Rig r;
  r.amp.server.SetHandler([&](const std::string& line) -> std::string {
    auto seq = line.substr(1, line.find('|') - 1);
    if (n++ == 0) return std::string(100'000, 'x');  // no line end within the limit
    return "R" + seq + "|0|state=" + std::string(300, 'Q') + " fanmode=" + std::string(200, 'z') + "\n";
  });
  r.Start();
  ASSERT_TRUE(r.PollUntil([](const Status& s) { return s.Connected; }));
  auto s = r.client->GetStatus();
  EXPECT_LE(s.State.size(), 64u);
  EXPECT_LE(s.FanMode.size(), 64u);
  for (const auto& l : r.log.Lines()) EXPECT_LE(l.size(), 400u);
}

}  // namespace
}  // namespace karvex::powergenius
