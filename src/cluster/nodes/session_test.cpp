/*
 * Drives a Manager, and through it the sessions, against a local fake node and checks what the
 * node received, the recorded lines and spots, the status and the log. The sessions run on threads
 * of their own, so the tests wait for a visible effect before they go on. In all but the last test
 * time stands still until the test moves it: Rig::Step waits until a task sleeps towards the
 * wanted moment and then advances the clock.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/local_time.h"
#include "cluster/nodes/cluster_testing.h"
#include "cluster/nodes/fake_node.h"
#include "cluster/nodes/line_reader.h"
#include "cluster/nodes/manager.h"

namespace karvex::cluster {
namespace {

using namespace testing;

// The one server id these tests start, so Rig::Status can take the first entry of the list.
constexpr std::int64_t kID = 7;

ServerConfig Config(int port, std::string host = "127.0.0.1") {
  ServerConfig c;
  c.ID = kID;
  c.Name = "Node";
  c.Host = std::move(host);
  c.Port = port;
  c.Enabled = true;
  return c;
}

// Rig is a manager on the test clock with its recorder and log capture.
struct Rig {
  // The manager is declared last and so destroyed first, while the clock, recorder and log capture
  // it works with still exist.
  FakeClock clock;
  Recorder rec;
  LogCapture log;
  // The clock is a member of Rig, so the shared pointer gets a deleter that does nothing.
  Manager mgr{rec.Hooks(), std::shared_ptr<Clock>(&clock, [](Clock*) {})};

  ServerStatus Status() {
    auto all = mgr.Status();
    return all.empty() ? ServerStatus{} : all.front();
  }
  bool Connected() { return Status().State == State::Connected; }
  // Step waits until `tasks` tasks wait for Now()+d, then moves the time there.
  void Step(std::chrono::nanoseconds d, int tasks = 1) {
    // Advancing before the task has computed its deadline would put that deadline d after the new
    // time, and the task would sleep on. A failed assertion leaves Step only, not the calling
    // test.
    ASSERT_TRUE(WaitUntil([&] { return clock.WaitersIn(d) >= tasks; }))
        << "no task waits " << d.count() << " ns ahead";
    clock.Advance(d);
  }
};

// Compares the whole text received on that connection so far, so an extra or repeated command
// fails the test too.
bool Receives(FakeNode& node, int conn, const std::string& want) {
  return WaitUntil([&] { return node.Received(conn) == want; });
}

TEST(Session, PromptedLoginPasswordAndInitCommandsOnEveryConnection) {
  FakeNode node;
  Rig r;
  auto cfg = Config(node.Port());
  cfg.Password = "s3cret";
  // Two commands remain of this text: "set/skimmer", and "sh/dx 5" once its blanks and the
  // carriage return are trimmed.
  cfg.InitCommands = "set/skimmer\n\n   \n// a note\r\n  sh/dx 5 \r\n";
  r.mgr.StartServer(cfg, "K1ABC");
  EXPECT_EQ(r.Status().State, State::Connecting);
  EXPECT_EQ(nlohmann::ordered_json(r.Status())["connected_at"], "0001-01-01T00:00:00Z");

  // The second pass shows that the login, the password and the init commands start afresh after a
  // reconnect.
  for (int conn = 1; conn <= 2; ++conn) {
    SCOPED_TRACE(conn);
    ASSERT_TRUE(WaitUntil([&] { return node.Connections() == conn; }));
    node.Send("Node login:\r\n");
    ASSERT_TRUE(Receives(node, conn, "K1ABC\r\n"));
    node.Send("Password:\r\n");
    ASSERT_TRUE(Receives(node, conn, "K1ABC\r\ns3cret\r\n"));
    // An answered prompt does not count as being connected; the greeting sent next does.
    EXPECT_FALSE(r.Connected());
    node.Send("Hello K1ABC, this is the node\r\n");
    ASSERT_TRUE(WaitUntil([&] { return r.Connected(); }));
    auto st = r.Status();
    EXPECT_EQ(st.ConnectedAt, r.clock.Now());
    EXPECT_EQ(st.Error, "");

    // 1.5 s after connecting, then 0.7 s apart; blank and "//" lines skipped.
    // The blind login, due at the same moment, stays quiet after a prompted one.
    r.Step(kInitAfter, 2);
    // The exact match also proves the blind login silent, since it would have added a second
    // "K1ABC".
    ASSERT_TRUE(Receives(node, conn, "K1ABC\r\ns3cret\r\nset/skimmer\r\n"));
    r.Step(kInitGap);
    ASSERT_TRUE(Receives(node, conn, "K1ABC\r\ns3cret\r\nset/skimmer\r\nsh/dx 5\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return r.rec.HasLine("sh/dx 5", true); }));

    node.Drop();
    ASSERT_TRUE(WaitUntil([&] { return r.Status().State == State::Reconnecting; }));
    EXPECT_EQ(r.Status().Error, "read: EOF");
    // The clock moved 1.5 s and 0.7 s on this link, 2.2 s in all and far below the 30 s that clear
    // the count.
    EXPECT_EQ(r.Status().Retries, conn);  // a short link does not reset the back-off
    // The second drop is left in its back-off, as the checks below need no third connection.
    if (conn == 1) r.Step(2s);
  }
  // Answered prompts are not shown; the password is nowhere to be seen.
  EXPECT_FALSE(r.rec.AnyLineContains("login:"));
  EXPECT_FALSE(r.rec.AnyLineContains("Password:"));
  EXPECT_TRUE(r.rec.HasLine("set/skimmer", true));
  for (const auto& l : r.rec.Lines()) EXPECT_EQ(l.Text.find("s3cret"), std::string::npos);
  for (const auto& l : r.log.Lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  EXPECT_EQ(nlohmann::ordered_json(r.Status()).dump().find("s3cret"), std::string::npos);
}

TEST(Session, WelcomeBannerBeforeThePromptConnects) {
  FakeNode node;
  Rig r;
  r.mgr.StartServer(Config(node.Port()), "K1ABC");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  node.Send("Welcome to the test node\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Connected(); }));
  // The welcome alone connected the session. The clock has not moved, so the blind login is not
  // due and nothing was sent.
  EXPECT_EQ(node.Received(1), "");
  // Being connected does not stop a later prompt from being answered, because no prompted login
  // was sent yet.
  node.Send("login:\r\n");
  ASSERT_TRUE(Receives(node, 1, "K1ABC\r\n"));
  EXPECT_TRUE(r.rec.HasLine("Welcome to the test node"));
}

TEST(Session, BlindLoginEarnsNoPassword) {
  FakeNode node;
  Rig r;
  auto cfg = Config(node.Port());
  cfg.Password = "s3cret";
  r.mgr.StartServer(cfg, "K1ABC");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  node.Send("Some node software v1\r\n");
  // Shows that ordinary text neither connects the session nor holds back the blind login.
  ASSERT_TRUE(WaitUntil([&] { return r.rec.HasLine("Some node software v1"); }));
  r.Step(kBlindLoginAfter);
  ASSERT_TRUE(Receives(node, 1, "K1ABC\r\n"));
  node.Send("password:\r\n");
  // The prompt appears on the console because it was not answered; an answered one would be
  // missing there.
  ASSERT_TRUE(WaitUntil([&] { return r.rec.HasLine("password:"); }));
  EXPECT_FALSE(r.Connected());
  node.Send("K1ABC logged in\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Connected(); }));
  // Still the login alone: the password was not sent before or after the session became connected.
  EXPECT_EQ(node.Received(1), "K1ABC\r\n");
}

TEST(Session, WithoutLoginOnlyAWelcomeConnects) {
  FakeNode node;
  Rig r;
  r.mgr.StartServer(Config(node.Port()), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  node.Send("login:\r\nsome text\r\n");
  // Lines are handled in order, so once this one is recorded the prompt before it has been dealt
  // with.
  ASSERT_TRUE(WaitUntil([&] { return r.rec.HasLine("some text"); }));
  EXPECT_TRUE(r.rec.HasLine("login:"));  // not answered, so shown
  EXPECT_FALSE(r.Connected());
  node.Send("Session started\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Connected(); }));
  EXPECT_EQ(node.Received(1), "");
  EXPECT_EQ(r.Status().Login, "");
}

TEST(Session, SpotsListingRowsAndBadLines) {
  FakeNode node;
  Rig r;
  r.mgr.StartServer(Config(node.Port()), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  node.Send("DX de K1ABC:  14025.0  JA1XYZ  cq       1234Z\r\n");
  node.Send("14074.0  PY2XYZ  18-Dec-2026 1200Z FT8 <W3LPL>\r\n");
  node.Send("caf\xff\t\x01ok\r\n");
  // The three lines are all shown, but only the first two hold a spot.
  ASSERT_TRUE(WaitUntil([&] { return r.rec.Spots().size() == 2 && r.rec.Lines().size() == 3; }));
  auto spots = r.rec.Spots();
  EXPECT_EQ(spots[0].SourceID, kID);
  EXPECT_EQ(spots[0].SourceName, "Node");
  EXPECT_EQ(spots[0].DXCall, "JA1XYZ");
  EXPECT_EQ(spots[0].ReceivedAt, r.clock.Now());
  EXPECT_TRUE(spots[1].Historical);
  EXPECT_EQ(spots[1].SourceID, kID);
  EXPECT_EQ(r.Status().SpotsCount, 1);  // listing rows are not counted
  // The invalid byte becomes U+FFFD, the tab a blank, and the control character 0x01 disappears.
  EXPECT_TRUE(r.rec.HasLine("caf\xEF\xBF\xBD ok"));
  EXPECT_EQ(r.rec.Lines()[0].At, FormatLocalClock(r.clock.Now()));

  // At most ten unparsed "DX de" lines reach the log in a session's life.
  for (int i = 0; i < 12; ++i) node.Send("DX de garbage " + std::to_string(i) + "\r\n");
  // Waiting for the last of the twelve lines makes sure the log count below is final.
  ASSERT_TRUE(WaitUntil([&] { return r.rec.HasLine("DX de garbage 11"); }));
  EXPECT_EQ(r.log.CountContaining("cluster[Node] UNPARSED spot: \"DX de garbage"), 10);
  EXPECT_EQ(r.log.CountContaining("UNPARSED spot: \"DX de garbage 0\""), 1);
}

TEST(Session, FloodedEndlessLineIsCutAndTheLinkLives) {
  FakeNode node;
  Rig r;
  r.mgr.StartServer(Config(node.Port()), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  for (int round = 0; round < 2; ++round) {
    node.Send(std::string(300'000, 'x'));
    node.Send("\r\nafter " + std::to_string(round) + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return r.rec.HasLine("after " + std::to_string(round)); }));
  }
  auto lines = r.rec.Lines();
  // Each round gives two lines: the cut one and the "after" line, which shows that the splitter
  // recovers at the next line end.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].Text, std::string(kMaxLineBytes, 'x'));
  // The second cut is not logged, because the notice is given once in a session's life.
  EXPECT_EQ(r.log.CountContaining("cluster[Node] line longer than 8192 bytes cut"), 1);
  // There is no login and no welcome here, so received lines alone leave the state unchanged.
  EXPECT_EQ(r.Status().State, State::Connecting);
}

TEST(Session, PartialTextSurvivesAReadTimeOut) {
  FakeNode node;
  Rig r;
  r.mgr.StartServer(Config(node.Port()), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  // Without a line end this text does not renew the read deadline, so the wait is still due 30 s
  // ahead when Step looks for it.
  node.Send("DX de K1ABC: 14025.0 ");
  r.Step(kReadTimeout);
  // The reader is back at its read with a fresh deadline, text still kept.
  ASSERT_TRUE(WaitUntil([&] { return r.clock.HasWaiterIn(kReadTimeout); }));
  node.Send("JA1XYZ  cq  1234Z\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.rec.Spots().size() == 1; }));
  EXPECT_EQ(r.rec.Spots()[0].Raw, "DX de K1ABC: 14025.0 JA1XYZ  cq  1234Z");
}

TEST(Session, TenMinutesOfSilenceLogOneNotice) {
  FakeNode node;
  Rig r;
  r.mgr.StartServer(Config(node.Port()), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  const std::string notice = "cluster[Node] no traffic for 10m0s — still connected";
  auto silent = [&](int periods) {
    for (int i = 0; i < periods; ++i) r.Step(kReadTimeout);
    // The reader is waiting again only after it has handled the last time-out, so a notice due by
    // then is already logged.
    ASSERT_TRUE(WaitUntil([&] { return r.clock.HasWaiterIn(kReadTimeout); }));
  };
  // 19 waits of 30 s make 570 s, and one more reaches the 600 s of the notice. The next 20 add
  // none, since the total passes 600 s only once.
  silent(19);
  EXPECT_EQ(r.log.CountContaining(notice), 0);
  silent(1);
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining(notice) == 1; }));
  silent(20);
  EXPECT_EQ(r.log.CountContaining(notice), 1);
  // A line sets the silence back to zero, so 20 further waits bring the second notice.
  node.Send("a line\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.rec.HasLine("a line"); }));
  silent(20);
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining(notice) == 2; }));
  EXPECT_EQ(node.PeerClosed(1), false);
  EXPECT_EQ(node.Connections(), 1);
}

TEST(Session, FailingConnectsBackOff) {
  Rig r;
  int port = DeadPort();
  r.mgr.StartServer(Config(port), "K1ABC");
  // The repeated 60 s checks that the delay stays at the last step of the table.
  const std::chrono::seconds delays[] = {2s, 5s, 10s, 30s, 60s, 60s};
  int retries = 0;
  for (auto d : delays) {
    ++retries;
    // Retries rises just before the back-off sleep starts, so Step still has to wait for the
    // sleeper itself.
    ASSERT_TRUE(WaitUntil([&] { return r.Status().Retries == retries; }));
    auto st = r.Status();
    EXPECT_EQ(st.State, State::Reconnecting);
    EXPECT_EQ(st.Error.rfind("dial 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << st.Error;
    EXPECT_FALSE(r.clock.HasWaiterIn(d - 1ms));
    r.Step(d);
  }
}

TEST(Session, FailureAfterAStableLinkRetriesSoon) {
  FakeNode node;
  Rig r;
  r.mgr.StartServer(Config(node.Port()), "");
  // Two short-lived connections: retries 1 and 2.
  for (int conn = 1; conn <= 2; ++conn) {
    ASSERT_TRUE(WaitUntil([&] { return node.Connections() == conn; }));
    node.Drop();
    ASSERT_TRUE(WaitUntil([&] { return r.Status().Retries == conn; }));
    // The first two delays of the back-off; a third failure in a row would wait 10 s.
    r.Step(conn == 1 ? 2s : 5s);
  }
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 3; }));
  node.Send("welcome\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Connected(); }));
  // Ends one read wait at 30 s. That is not yet more than the limit for a stable link, hence the
  // extra second below.
  r.Step(kReadTimeout);
  ASSERT_TRUE(WaitUntil([&] { return r.clock.HasWaiterIn(kReadTimeout); }));
  r.clock.Advance(1s);  // 31 s connected
  node.Drop();
  ASSERT_TRUE(WaitUntil([&] { return r.Status().State == State::Reconnecting; }));
  // The count started again: without the reset this would be 3, and the 2 s step below would find
  // no sleeper.
  EXPECT_EQ(r.Status().Retries, 1);
  // The time of the last connection stays readable while the session is reconnecting.
  EXPECT_FALSE(r.Status().ConnectedAt == std::chrono::system_clock::time_point{});
  r.Step(2s);
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 4; }));
}

TEST(Session, BareIPv6HostIsDialledInBrackets) {
  FakeNode node(true);
  Rig r;
  r.mgr.StartServer(Config(node.Port(), "::1"), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  node.Send("welcome\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Connected(); }));

  int dead = DeadPort(true);
  // Starting the same id again replaces the running session, so its retries count from zero.
  r.mgr.StartServer(Config(dead, "::1"), "");
  ASSERT_TRUE(WaitUntil([&] { return r.Status().Retries == 1; }));
  EXPECT_EQ(r.Status().Error.rfind("dial [::1]:" + std::to_string(dead) + ": ", 0), 0u) << r.Status().Error;
}

TEST(Manager, StartStopAndCommands) {
  FakeNode node;
  Rig r;
  EXPECT_EQ(r.mgr.SendCommand(kID, "sh/dx").error().text, "no active session for server 7");

  r.mgr.StartServer(Config(node.Port()), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  node.Send("welcome\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Connected(); }));
  // The line end given with the command is replaced, not doubled: the node receives a single CR
  // LF.
  ASSERT_TRUE(r.mgr.SendCommand(kID, "sh/dx 10\r\n"));
  ASSERT_TRUE(Receives(node, 1, "sh/dx 10\r\n"));
  EXPECT_TRUE(r.rec.HasLine("sh/dx 10", true));

  // Between connections.
  node.Drop();
  ASSERT_TRUE(WaitUntil([&] { return r.Status().State == State::Reconnecting; }));
  // The session still exists but has no connection, which gives another error than the unknown
  // session at the start of the test.
  EXPECT_EQ(r.mgr.SendCommand(kID, "sh/dx").error().text, "session \"Node\" not connected");

  // A disabled server, or one without a host, ends the running session and starts none.
  auto disabled = Config(node.Port());
  disabled.Enabled = false;
  auto hostless = Config(node.Port(), "");
  int conns = node.Connections();
  for (const auto& cfg : {disabled, hostless}) {
    // Each round starts a running session first, so that the disabled or hostless configuration
    // has one to end.
    r.mgr.StartServer(Config(node.Port()), "");
    ASSERT_TRUE(WaitUntil([&] { return node.Connections() == conns + 1; }));
    ++conns;
    int calls = r.rec.StatusCalls();
    r.mgr.StartServer(cfg, "");
    EXPECT_TRUE(r.mgr.Status().empty());
    EXPECT_GT(r.rec.StatusCalls(), calls);
    ASSERT_TRUE(WaitUntil([&] { return node.PeerClosed(conns); }));
  }

  // StopServer of an unknown id does nothing; StopAll always notifies.
  r.mgr.StopServer(99);
  // No session is left at this point, so the one further call comes from StopAll itself.
  int calls = r.rec.StatusCalls();
  r.mgr.StopAll();
  EXPECT_EQ(r.rec.StatusCalls(), calls + 1);
}

TEST(Manager, CommandToANodeThatStopsReadingTimesOut) {
  FakeNode node;
  Rig r;
  r.mgr.StartServer(Config(node.Port()), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  node.Send("welcome\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Connected(); }));
  node.StopReading();
  // Far more than the socket buffers hold: the write blocks until its deadline.
  std::string big(64 << 20, 'a');
  std::optional<karvex::Status> sent;
  // The send blocks until the clock moves, so it needs a thread of its own while this one advances
  // the time.
  std::thread writer([&] { sent = r.mgr.SendCommand(kID, big); });
  r.Step(kWriteTimeout);
  writer.join();
  ASSERT_TRUE(sent.has_value());
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error().text, "write: i/o timeout");
  // A command is shown as sent only after it was written whole, so the failed one must not appear.
  EXPECT_FALSE(r.rec.AnyLineContains("aaaa"));
}

TEST(Manager, StopEndsABlockedReadAtOnce) {
  // Real time: a stop must not wait out the 30 s read deadline.
  FakeNode node;
  Recorder rec;
  Manager mgr(rec.Hooks());
  mgr.StartServer(Config(node.Port()), "");
  ASSERT_TRUE(WaitUntil([&] { return node.Connections() == 1; }));
  // StopServer returns well within the read deadline: the wait for it ends
  // before that deadline could have passed.
  std::atomic<bool> stopped{false};
  // A jthread joins when it goes out of scope, also when an assertion below returns early.
  std::jthread stopping([&] {
    mgr.StopServer(kID);
    stopped = true;
  });
  // If the stop had to wait for the read deadline, the 20 s wait below would run out first and
  // fail.
  static_assert(20s < kReadTimeout);
  ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }, 20s));
  // StopServer returned: the task has ended and the socket is closed.
  EXPECT_TRUE(mgr.Status().empty());
  ASSERT_TRUE(WaitUntil([&] { return node.PeerClosed(1); }));
}

}  // namespace
}  // namespace karvex::cluster
