/*
 * Runs the client against a line server on the loopback address that plays the switch, and checks
 * the commands sent, the status and the log. A test usually sets the greeting, starts the client,
 * waits for the first queries and then pushes lines or lets a handler answer. Results arrive on
 * the client's own thread, so the tests poll for them with a limit; a fixed sleep serves only to
 * show that nothing more is sent. The times under test are cut to milliseconds, the others
 * stretched out of the way.
 */
#include "station/antgenius/client.h"

#include <gtest/gtest.h>

#include "station/link/line_server.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::antgenius {
namespace {

using namespace std::chrono_literals;
using devlink::testing::LineServer;
using karvex::testing::WaitUntil;

// The order is that of sendInit, and the tests compare the whole list, so a query added, dropped
// or moved there must be changed here too.
const std::vector<std::string> kInit = {"C1|antenna list", "C1|sub port all", "C1|port get 1", "C1|port get 2"};

// The client comes last so that it is destroyed first: its worker still logs into `log` and talks
// to `sw` while it ends. The log function holds `this`, so a Rig has to stay where it was built.
struct Rig {
  LineServer sw;
  karvex::testing::LogLines log;
  std::unique_ptr<Client> client;

  explicit Rig(std::string password = "", Timings t = Fast()) {
    Options o;
    o.timings = t;
    o.log = [this](std::string_view line) { log.Add(line); };
    client = Client::New("127.0.0.1", sw.Port(), std::move(password), o);
  }
  // Idle and keepalive are too long to interfere with a short test, and the short pause makes a
  // reconnect quick. The dial, write and reply times keep their defaults.
  static Timings Fast() {
    Timings t;
    t.idle = 10s;
    t.pause = 50ms;
    t.keepalive = 10s;
    return t;
  }
  // Each poll looks at a fresh copy of the status, so a condition over several fields sees them as
  // they were at one moment.
  bool WaitStatus(const std::function<bool(const Status&)>& ok) {
    return WaitUntil([&] { return ok(client->GetStatus()); });
  }
  // Gives "index:name:bands" for each antenna. A list not yet received and an empty one both come
  // out empty, so tests that care look at Antennas itself.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    auto s = client->GetStatus();
    if (s.Antennas) {
      for (auto& a : *s.Antennas) out.push_back(fmt::format("{}:{}:{}", a.Index, a.Name, a.Bands));
    }
    return out;
  }
};

// The rows fix the edges of the search: a key matched inside a longer word ("xband"), a key that
// is only the start of another ("tx" in "txant"), a blank after the equals sign, and a number
// beyond int, which gives 0.
TEST(Values, KvIntAndPlaceholderNames) {
  struct KV {
    const char* line;
    const char* key;
    int want;
  } kvs[] = {
      {"port 1 rxant=4 txant=5", "rxant", 4},   {"port 1 rxant=4 txant=5", "txant", 5},
      {"port 1 txant=5", "rxant", 0},           {"port 1 rxant=x", "rxant", 0},
      {"antenna 1 xband=3", "band", 3},         {"port 1 rxant=+7", "rxant", 7},
      {"port 1 rxant= 5", "rxant", 0},          {"antenna 2 band=-2", "band", -2},
      {"port 1 txant=5 rxant=3", "tx", 0},      {"port 1 rxant=99999999999", "rxant", 0},
  };
  for (const auto& c : kvs) EXPECT_EQ(kvInt(c.line, c.key), c.want) << c.line << " / " << c.key;

  // A sign is allowed in the number, but a third word or a missing number makes it a real name.
  struct P {
    const char* name;
    bool placeholder;
  } names[] = {{"Antenna 3", true},  {"antenna -1", true}, {"ANTENNA +2", true}, {"antenna 3 x", false},
               {"antenna", false},   {"antenna x", false}, {"My Beam", false},   {"", false}};
  for (const auto& c : names) EXPECT_EQ(isPlaceholderName(c.name), c.placeholder) << c.name;
}

TEST(Client, PortsOutsideTheRangeTakeTheDefaultAndTheStatusStartsEmpty) {
  // The host is in the status before any connection, while an empty LastError is left out of the
  // JSON.
  auto c = Client::New("switch.local", 70000, " pw ");
  EXPECT_EQ(ToJSON(c->GetStatus()).dump(),
            R"({"connected":false,"host":"switch.local","port_a":0,"port_b":0,"tx_a":false,"tx_b":false,"antennas":null})");
  // Without a connection the command fails at the write, so the reply time is not waited out.
  EXPECT_EQ(c->Activate(1, 2).error().text, "antgenius: not connected");
  c->Stop();  // never started: nothing happens
}

TEST(Greeting, OnlyAnAGGreetingStartsTheQueries) {
  Rig r;
  r.sw.SetGreeting("V4.0.22 XYZ\r\n");
  ASSERT_TRUE(r.client->Start());
  // The TCP connection alone sets Connected; the greeting is not needed for that.
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.Connected; }));
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("antgenius: rx[1] \"V4.0.22 XYZ\"") == 1; }));
  EXPECT_TRUE(r.sw.Lines().empty());
  // The same connection is used: a proper greeting on a later line still starts the queries.
  r.sw.Push("V4.0.22 AG\r\n");
  ASSERT_TRUE(r.sw.WaitLines(4));
  EXPECT_EQ(r.sw.Lines(), kInit);
  EXPECT_EQ(r.log.CountContaining("antgenius: TCP connected 127.0.0.1:"), 1);
  EXPECT_EQ(r.log.CountContaining(fmt::format(" → 127.0.0.1:{}", r.sw.Port())), 1);
}

TEST(Greeting, AuthWithoutAPasswordIsLoggedAndTheQueriesGoOutAnyway) {
  // New trims the password, so blanks count as none and nothing is sent for the authentication.
  Rig r("   ");
  r.sw.SetGreeting("V4.0.22 AG AUTH\n");
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(r.sw.WaitLines(4));
  EXPECT_EQ(r.sw.Lines(), kInit);
  EXPECT_EQ(r.log.CountContaining(
                "antgenius: device requires AUTH but no remote password set (Settings → Antenna Genius)"),
            1);
}

TEST(Auth, AcceptedPasswordLeadsToTheQueriesAndIsNeverLogged) {
  Rig r(" s3cret ");
  r.sw.SetGreeting("V4.0.22 AG AUTH\n");
  // The handler accepts only the trimmed password; the empty body after the second bar marks the
  // reply as the answer to it.
  r.sw.SetHandler([](const std::string& line) { return line == "C1|auth code=s3cret" ? "R1|0|\n" : ""; });
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(r.sw.WaitLines(5));
  auto lines = r.sw.Lines();
  EXPECT_EQ(lines[0], "C1|auth code=s3cret");
  // The queries follow the accepted password; none of them may come before it.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), kInit);
  EXPECT_EQ(r.log.CountContaining("antgenius: AUTH required — authenticating"), 1);
  EXPECT_EQ(r.log.CountContaining("antgenius: authenticated"), 1);
  // Stopped first, and the last log line awaited, so that the search for the password covers the
  // connection's whole log.
  r.client->Stop();
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("antgenius: read ended after") == 1; }));
  EXPECT_EQ(r.log.CountContaining("s3cret"), 0);
  EXPECT_EQ(r.log.CountContaining("auth code"), 0);
}

TEST(Auth, FourRejectionsThenNoMoreTriesAndDataStillCounts) {
  Timings t = Rig::Fast();
  // Short enough for a keepalive that ignored the failed authentication to show up: the 300 ms
  // below hold about six periods.
  t.keepalive = 50ms;
  Rig r("wrong", t);
  // A reply with a body while the answer is awaited is data, not the answer.
  r.sw.SetGreeting("V4.0.22 AG AUTH\nR9|0|port 1 rxant=3 txant=0\n");
  r.sw.SetHandler([](const std::string& line) { return line.starts_with("C1|auth") ? "R1|1|\n" : ""; });
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("antgenius: auth failed after") == 1; }));
  // This value comes from the R9 line, read while the password was still pending.
  EXPECT_EQ(r.client->GetStatus().PortA, 3);
  // The first send is try 1, so the first three rejections announce tries 2, 3 and 4 and the
  // fourth gives up.
  for (int n : {2, 3, 4}) {
    EXPECT_EQ(r.log.CountContaining(fmt::format("antgenius: auth rejected (R|1|) — retry {}", n)), 1) << n;
  }
  EXPECT_EQ(r.log.CountContaining("antgenius: auth failed after 4 tries (R|1|) — check the remote password"), 1);
  // Not ready: several keepalive periods pass without queries, and no fifth try.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.sw.Count("C1|auth code=wrong"), 4);
  // The four password commands are all that was sent, so neither the first queries nor a keepalive
  // went out.
  EXPECT_EQ(r.sw.Lines().size(), 4u);
  EXPECT_EQ(r.log.CountContaining("wrong"), 0);
}

TEST(Antennas, PlaceholdersAndNamelessLinesLeaveTheListAndRealNamesComeBack) {
  Rig r;
  r.sw.SetGreeting("V4 AG\r\n");
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(r.sw.WaitLines(4));
  // The server answers no query here, so no antenna line has arrived yet.
  EXPECT_FALSE(r.client->GetStatus().Antennas);
  // Antenna 3 carries a placeholder name and is left out, and antenna 2 loses the blanks its outer
  // underscores turn into. Both S lines and R lines with a body are read.
  r.sw.Push("S0|antenna 1 name=My_Beam tx=0000 band=3\r\n"
            "R1|0|antenna 3 name=Antenna_3 tx=0000 band=1\r\n"
            "R1|0|antenna 2 name=_Dipole_ tx=0000 band=12\r\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Names().size() == 2; }));
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"1:My Beam:3", "2:Dipole:12"}));
  // Taken before antenna 3 gets its real name, to be compared after the list has been replaced.
  auto copy = r.client->GetStatus();
  r.sw.Push("S0|antenna 3 name=Vertical tx=0001 band=5\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Names().size() == 3; }));
  EXPECT_EQ(r.Names()[2], "3:Vertical:5");
  EXPECT_EQ(copy.Antennas->size(), 2u);  // an earlier copy is not changed under its holder
  // The first line has no name and removes antenna 1; the second has no number and changes
  // nothing.
  r.sw.Push("S0|antenna 1 tx=0000 band=3\nS0|antenna x name=Bad\n");
  ASSERT_TRUE(WaitUntil([&] { return r.Names().size() == 2; }));
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"2:Dipole:12", "3:Vertical:5"}));
  auto j = ToJSON(r.client->GetStatus());
  EXPECT_EQ(j["antennas"].dump(), R"([{"index":2,"name":"Dipole","bands":12},{"index":3,"name":"Vertical","bands":5}])");
  EXPECT_EQ(r.log.CountContaining("antgenius: antenna raw #1: \"antenna 1 name=My_Beam tx=0000 band=3\" (parsed band mask=3/0x3)"), 1);
  EXPECT_EQ(r.log.CountContaining("(parsed band mask=12/0xC)"), 1);
  // Lines ended by CR LF give no empty lines.
  EXPECT_EQ(r.log.CountContaining("antgenius: rx["), 7);
  // An empty line that reached the log would be quoted as two bare quotation marks.
  EXPECT_EQ(r.log.CountContaining("\"\""), 0);
}

TEST(Antennas, OnlyPlaceholdersGiveAnEmptyListAndOnlyEightAreLogged) {
  Rig r;
  std::string lines = "V4 AG\n";
  // With the greeting these make eleven lines, enough to pass both limits: ten received lines and
  // eight antenna lines are logged.
  for (int i = 1; i <= 10; ++i) lines += fmt::format("S0|antenna {} name=Antenna_{} tx=0000 band=0\n", i, i);
  r.sw.SetGreeting(lines);
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("antgenius: antenna raw #8:") == 1; }));
  // The list exists from the first antenna line on, even if that line adds no antenna.
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.Antennas != nullptr; }));
  EXPECT_EQ(ToJSON(r.client->GetStatus())["antennas"].dump(), "[]");
  // The tenth line is handled too; it is not logged as raw.
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("antgenius: rx[10]") == 1; }));
  EXPECT_EQ(r.log.CountContaining("antgenius: antenna raw #"), 8);
}

TEST(Ports, ShownAntennaAndTransmitFlag) {
  Rig r;
  r.sw.SetGreeting("V4 AG\n");
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(r.sw.WaitLines(4));
  // The rows build on each other: each expects what the earlier ones left on the port it does not
  // name, and rows for port 3 or port x change nothing.
  struct Case {
    const char* line;
    int a, b;
    bool txA, txB;
  } cases[] = {
      {"S0|port 1 rxant=0 txant=5 tx=1", 5, 0, true, false},
      {"S0|port 2 rxant=2 txant=5", 5, 2, true, false},
      {"S0|port 3 rxant=7 txant=7 tx=1", 5, 2, true, false},
      {"S0|port 1 rxant=0 txant=5", 5, 2, false, false},
      {"R1|0|port 2 rxant=0 txant=0 tx=1", 5, 0, false, true},
      {"S0|port x rxant=4", 5, 0, false, true},
  };
  int marker = 0;
  for (const auto& c : cases) {
    // A trailing antenna line tells when the port line before it was handled.
    ++marker;
    // Marker antennas are numbered 91, 92 and so on, so the newest is the last in the list sorted
    // by index.
    r.sw.Push(fmt::format("{}\r\nS0|antenna 9{} name=Mark band=0\r\n", c.line, marker));
    ASSERT_TRUE(WaitUntil([&] { return !r.Names().empty() && r.Names().back().starts_with(fmt::format("9{}:", marker)); }));
    auto s = r.client->GetStatus();
    EXPECT_EQ(s.PortA, c.a) << c.line;
    EXPECT_EQ(s.PortB, c.b) << c.line;
    EXPECT_EQ(s.TxA, c.txA) << c.line;
    EXPECT_EQ(s.TxB, c.txB) << c.line;
  }
  EXPECT_EQ(r.log.CountContaining("antgenius: port 1 → antenna 5 (rxant=0 txant=5) raw=\"port 1 rxant=0 txant=5 tx=1\""), 1);
  // The fourth row names antenna 5 again and only drops the transmit flag, which changes the
  // status but gives no log line.
  EXPECT_EQ(r.log.CountContaining("antgenius: port 1 → antenna"), 1);  // the same antenna again is not logged
  // Port 2 goes to antenna 2 and then to 0, two changes and so two lines.
  EXPECT_EQ(r.log.CountContaining("antgenius: port 2 → antenna"), 2);
}

TEST(Activate, SendsTheSelectionAndReadsItBackOrRefusesBadArguments) {
  Rig r;
  r.sw.SetGreeting("V4 AG\n");
  // The switch answers each selection under its sequence number: 0 taken,
  // anything else refused; "rxant=9" it leaves unanswered.
  r.sw.SetHandler([](const std::string& line) -> std::string {
    const auto bar = line.find('|');
    if (!line.starts_with('C') || bar == std::string::npos) return "";
    // In "C100|port set 2 rxant=4" the bar is at 4, so three characters from 1 on give "100",
    // which the reply must repeat to be matched.
    const std::string seq = line.substr(1, bar - 1);
    // The special antennas are tested before the general "port set" rule, which would accept them.
    if (line.ends_with("rxant=9")) return "";
    if (line.ends_with("rxant=7")) return "R" + seq + "|31|port set: antenna not allowed on this band\n";
    if (line.find("port set") != std::string::npos) return "R" + seq + "|0|\n";
    return "";
  });
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(r.sw.WaitLines(4));
  struct Case {
    int port, antenna;
    const char* error;  // nullptr: taken
  };
  // The first three rows fail on their arguments before anything is sent, so they are missing from
  // the commands expected below. The last one takes the full default reply time of 3 s.
  const Case cases[] = {
      {0, 1, "antgenius: invalid port 0 (1=A, 2=B)"},
      {3, 1, "antgenius: invalid port 3 (1=A, 2=B)"},
      {1, -1, "antgenius: invalid antenna -1"},
      {2, 4, nullptr},
      {1, 0, nullptr},
      {1, 7, "antgenius: port set refused (R|31|port set: antenna not allowed on this band)"},
      {2, 9, "antgenius: no reply to \"port set\""},
  };
  for (const auto& c : cases) {
    auto st = r.client->Activate(c.port, c.antenna);
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << c.port << " " << c.antenna << ": " << st.error().text;
    } else {
      ASSERT_FALSE(st) << c.port << " " << c.antenna;
      EXPECT_EQ(st.error().text, c.error);
    }
  }
  // Cuts off the "C<number>" part, leaving the commands in the order the server got them.
  auto selections = [&] {
    std::vector<std::string> out;
    for (const auto& l : r.sw.Lines()) {
      if (l.find("|port set") != std::string::npos) out.push_back(l.substr(l.find('|') + 1));
    }
    return out;
  };
  const std::vector<std::string> want = {"port set 2 rxant=4", "port set 1 rxant=0", "port set 1 rxant=7",
                                         "port set 2 rxant=9"};
  // The last selection is never answered, so nothing else tells that the server has recorded it;
  // hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return selections() == want; })) << ::testing::PrintToString(selections());
}

TEST(Timing, SilenceEndsTheConnectionAndTheNextDialComesAfterThePause) {
  Timings t = Rig::Fast();
  t.idle = 300ms;
  t.pause = 400ms;
  Rig r("", t);
  r.sw.SetGreeting("V4 AG\n");
  // Both the silence and the pause pass after the start, however late this
  // thread sees them.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(r.sw.WaitHangup());
  ASSERT_TRUE(r.sw.WaitConnections(2));
  // At least 700 ms: 300 of silence end the first connection and 400 of pause come before the
  // second.
  EXPECT_GE(std::chrono::steady_clock::now() - started, t.idle + t.pause);
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("antgenius: read ended after") >= 1; }));
  auto ended = r.log.Lines();
  auto it = std::find_if(ended.begin(), ended.end(), [](auto& l) { return l.starts_with("antgenius: read ended after"); });
  // The greeting "V4 AG" with its line feed is the one line and the six bytes counted.
  EXPECT_NE(it->find(" — 1 line(s), 6 byte(s): read tcp 127.0.0.1:"), std::string::npos) << *it;
  EXPECT_NE(it->find("i/o timeout"), std::string::npos) << *it;
  r.client->Stop();
  auto s = r.client->GetStatus();
  // Stop does not wait for the worker, so the status turns only once readLoop has returned.
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return !s.Connected; }));
  s = r.client->GetStatus();
  EXPECT_EQ(s.LastError.rfind("read: ", 0), 0u) << s.LastError;
}

TEST(Timing, OnceReadyThePortsAreAskedForEveryPeriod) {
  Timings t = Rig::Fast();
  t.keepalive = 60ms;
  Rig r("", t);
  r.sw.SetGreeting("V4 AG\n");
  ASSERT_TRUE(r.client->Start());
  // One of the four comes from the first queries, the other three from the keepalive.
  ASSERT_TRUE(r.sw.WaitCount("C1|port get 1", 4));
  ASSERT_TRUE(r.sw.WaitCount("C1|port get 2", 4));
  // The list is asked for once per connection; the keepalive repeats only the ports.
  EXPECT_EQ(r.sw.Count("C1|antenna list"), 1);
}

TEST(Failures, ARefusedDialIsReportedAndStopEndsAConnectionAtOnce) {
  {
    Rig r;
    // The client has the port number already, so its dial meets a port where nobody listens.
    r.sw.StopListening();
    ASSERT_TRUE(r.client->Start());
    ASSERT_TRUE(r.WaitStatus([](const Status& s) { return !s.LastError.empty(); }));
    EXPECT_EQ(r.client->GetStatus().LastError.rfind("dial: dial tcp 127.0.0.1:", 0), 0u);
  }
  // Left alone, the connection would stay up for an hour: the hang-up is Stop's.
  Timings t = Rig::Fast();
  t.idle = std::chrono::hours(1);
  t.keepalive = std::chrono::hours(1);
  Rig r("", t);
  r.sw.SetGreeting("V4 AG\n");
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(r.sw.WaitLines(4));
  r.client->Stop();
  // A second Stop finds nothing left to do and must not fail.
  r.client->Stop();
  EXPECT_TRUE(r.sw.WaitHangup());
  // The destructor waits for the workers, so a reconnect after Stop would already be in the count
  // below.
  r.client.reset();
  EXPECT_EQ(r.sw.Connections(), 1);
}

TEST(Failures, AFloodWithoutLineEndsIsCutAndTheNextLineStillCounts) {
  Rig r;
  r.sw.SetGreeting("V4 AG\n");
  ASSERT_TRUE(r.client->Start());
  ASSERT_TRUE(r.sw.WaitLines(4));
  // The line is cut at the reader's limit and the rest dropped up to the line feed; had the rest
  // been kept as a new line, the port line behind it could be lost.
  r.sw.Push("S0|antenna 4 name=" + std::string(200'000, 'W') + "\nS0|port 1 rxant=4\n");
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.PortA == 4; }));
  auto names = r.client->GetStatus().Antennas;
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  // The name is bounded on its own, far below the limit for a line.
  EXPECT_LE((*names)[0].Name.size(), 64u);
  // Logged lines quote what the switch sent only in part, so the flood cannot fill the log either.
  for (const auto& l : r.log.Lines()) EXPECT_LE(l.size(), 600u);
  // The switch hangs up: the reason is kept beside the last values.
  r.sw.CloseConn();
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return !s.Connected; }));
  EXPECT_NE(r.client->GetStatus().LastError.find("EOF"), std::string::npos);
  // Losing the connection changes only Connected and LastError; the ports keep their last
  // antennas.
  EXPECT_EQ(r.client->GetStatus().PortA, 4);
}

}  // namespace
}  // namespace karvex::antgenius
