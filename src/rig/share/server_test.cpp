/*
 * Runs the sharing server in-process on real loopback sockets and checks what peers receive, what
 * is logged and what reaches the rig. A fixture starts the server on a free port with a recording
 * rig and a kept log; test clients then send raw request lines and read replies of a known length.
 * The server works on its own threads, so effects without a reply are polled for rather than read
 * at once. A finished connect proves only that the kernel queued the connection; tests that need a
 * client admitted first wait for a reply, a log line or the client count.
 */
#include "rig/share/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "rig/share/testing.h"

namespace karvex::rigctld {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::RecordingRig;
using testing::WaitUntil;

// A server on a port the system picks, with its log kept.
struct Fixture {
  // The log callback captures this, so a fixture has to stay where it was built: a copy or move
  // would leave the server logging into the old object.
  explicit Fixture(Options options = {}) {
    rig = std::make_shared<RecordingRig>();
    server = std::make_unique<Server>(0, rig, [this](const std::string& l) { log.Add(l); }, std::move(options));
    auto st = server->Start();
    EXPECT_TRUE(st) << st.error().text;
    port = server->Port();
  }
  // Polls, because server threads write the log. It is satisfied by n or more matching lines, so
  // tests that need an exact number use CountContaining instead.
  bool Logged(const std::string& part, int n = 1) {
    return WaitUntil([&] { return log.CountContaining(part) >= n; });
  }
  std::shared_ptr<RecordingRig> rig;
  karvex::testing::LogLines log;
  // Declared after rig and log, so it is destroyed before them and the callback still has a log to
  // write to while the server shuts down.
  std::unique_ptr<Server> server;
  int port = 0;
};

// Linux lists one entry per live thread in this directory, the calling thread included; the names
// skipped are "." and "..".
int ThreadCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

TEST(Server, AnswersAConversationByteForByte) {
  Fixture f;
  ASSERT_NE(f.port, 0);
  EXPECT_EQ(f.log.CountContaining(fmt::format("rigctld: sharing CAT on port {} (Hamlib NET rigctl)", f.port)), 1);
  Client c(f.port);
  ASSERT_TRUE(c.Connected());
  // The second argument is the reply's exact length: eight digits and the line feed make 9. Too
  // small a number would leave bytes behind to spoil the next reply, too large a one would wait
  // for the time-out.
  EXPECT_EQ(c.Ask("f\n", 9), "14074000\n");
  // Carriage returns and blanks around a line are dropped; two requests in
  // one write get two replies in order.
  EXPECT_EQ(c.Ask("  F VFOA 7074000.5 \r\n+m\r\n", 16), "RPRT 0\nUSB\n2400\n");
  // Blank lines get no reply; if they did, those bytes would come ahead of CHKVFO and break the
  // match.
  EXPECT_EQ(c.Ask("\n   \n\\chk_vfo\n", 9), "CHKVFO 0\n");
  std::string dump = c.Ask("\\dump_state\n", 349);
  EXPECT_EQ(dump, std::string(kDumpState));
  EXPECT_EQ(c.Ask("QUIT\n", 9), "RPRT -11\n");
  ASSERT_TRUE(c.Send("q\n"));
  EXPECT_TRUE(c.WaitClosed());
  // The rig records writes only, so the one F request shows up and the reads do not. Its 7074000.5
  // arrives as whole hertz, with the fraction dropped.
  EXPECT_EQ(f.rig->Calls(), std::vector<std::string>{"freq 7074000"});
  EXPECT_TRUE(f.Logged("rigctld: client connected from 127.0.0.1:"));
  // "q" closes without a line of its own.
  EXPECT_EQ(f.log.CountContaining("disconnected"), 0);
}

TEST(Server, LastLineWithoutLineFeedGoesUnanswered) {
  Fixture f;
  Client c(f.port);
  ASSERT_TRUE(c.Send("f\nf"));
  EXPECT_EQ(c.Read(9), "14074000\n");
  ::shutdown(c.Fd(), SHUT_WR);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(f.Logged("rigctld: client 127.0.0.1:"));
  EXPECT_TRUE(f.Logged(" disconnected"));
}

TEST(Server, StopDisconnectsEveryClientAndTheServerCanListenAgain) {
  Fixture f;
  Client a(f.port), b(f.port);
  // Both clients ask first so that both are admitted before Stop; one still in the listen queue
  // would have no task to log its disconnection.
  EXPECT_EQ(a.Ask("f\n", 9), "14074000\n");
  EXPECT_EQ(b.Ask("f\n", 9), "14074000\n");
  f.server->Stop();
  EXPECT_FALSE(f.server->Listening());
  EXPECT_TRUE(a.WaitClosed());
  EXPECT_TRUE(b.WaitClosed());
  // Counted without polling: Stop returns after the client tasks have ended, so their lines are
  // already there.
  EXPECT_EQ(f.log.CountContaining(" disconnected"), 2);
  Client refused(f.port);
  EXPECT_FALSE(refused.Connected());
  f.server->Stop();  // harmless twice

  ASSERT_TRUE(f.server->Start());
  Client again(f.port);
  EXPECT_EQ(again.Ask("f\n", 9), "14074000\n");
}

TEST(Server, StopOnAServerNeverStartedReturns) {
  Server s(0, std::make_shared<RecordingRig>(), {});
  s.Stop();
  EXPECT_FALSE(s.Listening());
  EXPECT_EQ(s.Port(), 0);
}

TEST(Server, APortHeldElsewhereFailsToListen) {
  Fixture holder;
  karvex::testing::LogLines log;
  // Asks for the holder's actual port, not 0, to force the clash; the holder keeps listening until
  // the test ends.
  Server s(holder.port, std::make_shared<RecordingRig>(), [&](const std::string& l) { log.Add(l); });
  auto st = s.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, fmt::format("rigctld: listen on {}: Address already in use", holder.port));
  EXPECT_FALSE(s.Listening());
  EXPECT_EQ(log.CountContaining("sharing CAT"), 0);
}

// ListeningAddress reads the kernel's table of IPv4 sockets for the one
// listening on `port` and gives its local address as the table writes it
// ("0100007F" for 127.0.0.1); empty when none listens.
std::string ListeningAddress(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  // The table writes ports as four upper-case hex digits after a colon, so 4532 would be sought as
  // ":11B4".
  const std::string wanted = fmt::format(":{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket; the check matters because accepted connections carry the
    // same local port. Cutting the suffix from "0100007F:11B4" leaves "0100007F".
    if (state == "0A" && local.ends_with(wanted)) return local.substr(0, local.size() - wanted.size());
  }
  return "";
}

TEST(Server, ListensOnLoopbackUnlessToldOtherwise) {
  Fixture loopback;
  EXPECT_EQ(ListeningAddress(loopback.port), "0100007F");
  Options o;
  o.bind = "0.0.0.0";
  Fixture everywhere(o);
  EXPECT_EQ(ListeningAddress(everywhere.port), "00000000");
}

TEST(Server, AnOverlongLineClosesThatClientOnly) {
  Fixture f;
  Client other(f.port);
  EXPECT_EQ(other.Ask("f\n", 9), "14074000\n");

  // A line of exactly the limit is answered.
  Client edge(f.port);
  // The line feed does not count towards the limit: 1024 bytes plus the feed still get the reply
  // for an unknown command.
  EXPECT_EQ(edge.Ask(std::string(kMaxLine, 'x') + "\n", 9), "RPRT -11\n");

  Client endless(f.port);
  // No line feed is ever sent, so the server has to close on length alone instead of waiting for
  // the line to end.
  ASSERT_TRUE(endless.Send(std::string(3000, 'x')));
  EXPECT_TRUE(endless.WaitClosed());
  EXPECT_TRUE(f.Logged("sent a request line over 1024 bytes — closing"));

  // The same with the line feed arriving late.
  Client late(f.port);
  ASSERT_TRUE(late.Send(std::string(kMaxLine + 1, 'y') + "\n"));
  EXPECT_TRUE(late.WaitClosed());
  EXPECT_TRUE(f.Logged("over 1024 bytes", 2));

  EXPECT_EQ(other.Ask("f\n", 9), "14074000\n");
}

TEST(Server, BytesThatAreNotUTF8AreAnsweredAndLoggedAsEscapes) {
  Fixture f;
  Client c(f.port);
  using namespace std::string_literals;
  // The s suffix keeps the whole request: as a plain C string it would end at the embedded zero
  // byte and the line feed would never be sent.
  EXPECT_EQ(c.Ask("\xc3\x28\xff\x00\x1b[2J\n"s, 9), "RPRT -11\n");
  EXPECT_TRUE(f.Logged("rigctld: unimplemented command \"\\xc3(\\xff\\x00\\x1b[2J\""));
  // A known command with a bad argument gives -1, unlike the -11 of an unknown command, so this
  // reply is one byte shorter.
  EXPECT_EQ(c.Ask("F \xff\n", 8), "RPRT -1\n");
  EXPECT_EQ(c.Ask("f\n", 9), "14074000\n");
}

TEST(Server, AClientThatNeverReadsIsDroppedWhileOthersAreServed) {
  Options o;
  o.writeTimeout = 300ms;
  Fixture f(o);
  // A small receive window, so the replies back up soon.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(f.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string flood;
  // 20000 requests of 12 bytes ask for 349 bytes each, almost 7 MB of replies that nobody reads,
  // enough to fill the socket buffers and block the server's write.
  for (int i = 0; i < 20000; ++i) flood += "\\dump_state\n";
  // Sends from its own thread because send blocks once the server, stuck on a reply, stops reading
  // requests; meanwhile the test checks that another client is served.
  std::thread sender([&] {
    std::string_view rest = flood;
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the server dropped us
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  });
  Client other(f.port);
  EXPECT_EQ(other.Ask("f\n", 9), "14074000\n");
  EXPECT_TRUE(f.Logged("does not read its replies — closing"));
  EXPECT_EQ(other.Ask("f\n", 9), "14074000\n");
  EXPECT_TRUE(WaitUntil([&] { return f.server->Clients() == 1; }));
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown before this wakes a send that is still blocked, so the join cannot hang. The
  // descriptor is closed only afterwards, so the thread never uses a number that was closed or
  // reused.
  sender.join();
  ::close(fd);
}

TEST(Server, ClientsBeyondTheBoundAreClosedAtOnceAndLoggedOnce) {
  Options o;
  o.maxClients = 2;
  Fixture f(o);
  Client a(f.port), b(f.port);
  EXPECT_EQ(a.Ask("f\n", 9), "14074000\n");
  EXPECT_EQ(b.Ask("f\n", 9), "14074000\n");
  Client c(f.port), d(f.port);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(d.WaitClosed());
  EXPECT_EQ(f.log.CountContaining("rigctld: 2 clients connected already — refused 127.0.0.1:"), 1);

  a.Close();
  // The place comes free only once the server has noticed the hang-up; connecting sooner could get
  // e refused.
  ASSERT_TRUE(WaitUntil([&] { return f.server->Clients() == 1; }));
  Client e(f.port);
  EXPECT_EQ(e.Ask("f\n", 9), "14074000\n");
  EXPECT_EQ(b.Ask("f\n", 9), "14074000\n");
}

// A steady clock the test moves by hand, for the idle times of clients.
struct ManualClock {
  // Shared, so the function handed to the server and the test's copy read one counter, and atomic,
  // because server threads read it while the test advances it.
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
  std::function<std::chrono::steady_clock::time_point()> Source() const {
    return [ns = ns] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
  void Advance(std::chrono::nanoseconds d) const { *ns += d.count(); }
};

// The client's own end of the connection is the peer address the server logs, so this text
// identifies one client in the log.
std::string LocalAddress(const Client& c) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(c.Fd(), reinterpret_cast<sockaddr*>(&a), &len);
  return fmt::format("127.0.0.1:{}", ntohs(a.sin_port));
}

TEST(Server, AFullServerClosesTheClientIdleLongestToAdmitANewOne) {
  ManualClock clock;
  Options o;
  o.maxClients = 3;
  o.now = clock.Source();
  Fixture f(o);
  Client b(f.port);
  // b and c must finish no request, so the log line stands in for a reply as the sign of
  // admission. It also fixes their order: both join at the same clock reading, and the test
  // expects b, the earlier, to go first.
  ASSERT_TRUE(f.Logged("rigctld: client connected from", 1));
  Client c(f.port);
  ASSERT_TRUE(f.Logged("rigctld: client connected from", 2));
  Client a(f.port);
  EXPECT_EQ(a.Ask("f\n", 9), "14074000\n");

  // One second past the default idle limit of 30 s. Only a finishes a request afterwards, so a is
  // at 0 s idle while b and c stay at 31 s.
  clock.Advance(31s);
  // a keeps asking; c trickles bytes without ending a request, as a slow
  // client does, and b says nothing.
  EXPECT_EQ(a.Ask("f\n", 9), "14074000\n");
  ASSERT_TRUE(c.Send("\n \n"));  // blank lines are no request
  ASSERT_TRUE(c.Send("\\get_fr"));

  Client d(f.port);
  EXPECT_EQ(d.Ask("f\n", 9), "14074000\n");
  EXPECT_TRUE(b.WaitClosed());
  EXPECT_EQ(f.log.CountContaining(fmt::format("rigctld: all 3 places taken — closed {} (idle 31 s) to admit 127.0.0.1:",
                                              LocalAddress(b))),
            1);
  Client e(f.port);
  EXPECT_EQ(e.Ask("f\n", 9), "14074000\n");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(f.log.CountContaining("places taken"), 1) << "one line for a run of closings";

  // Every place is held by a client that asked within the limit: the
  // newcomer is refused and none of them loses its place.
  Client g(f.port);
  EXPECT_TRUE(g.WaitClosed());
  EXPECT_TRUE(f.Logged("rigctld: 3 clients connected already — refused 127.0.0.1:"));
  for (Client* active : {&a, &d, &e}) EXPECT_EQ(active->Ask("f\n", 9), "14074000\n");

  // Later a new run of closings is logged again; the one that kept asking stays.
  clock.Advance(40s);
  EXPECT_EQ(a.Ask("f\n", 9), "14074000\n");
  EXPECT_EQ(e.Ask("f\n", 9), "14074000\n");
  Client h(f.port);
  EXPECT_EQ(h.Ask("f\n", 9), "14074000\n");
  // a and e asked after the clock moved, while d last asked 40 s ago, so d is the one to make room
  // for h.
  EXPECT_TRUE(d.WaitClosed());
  EXPECT_EQ(f.log.CountContaining("places taken"), 2);
  EXPECT_EQ(a.Ask("f\n", 9), "14074000\n");
  EXPECT_EQ(e.Ask("f\n", 9), "14074000\n");
}

TEST(Server, OnlyListedPeersAreServedBesidesTheMachineItself) {
  Options o;
  o.allow = {"127.0.0.2", "not an address"};
  Fixture f(o);
  Client listed(f.port, "127.0.0.2");
  EXPECT_EQ(listed.Ask("f\n", 9), "14074000\n");
  Client local(f.port, "127.0.0.1");
  EXPECT_EQ(local.Ask("f\n", 9), "14074000\n");

  Client stranger(f.port, "127.0.0.3");
  EXPECT_TRUE(stranger.WaitClosed());
  Client again(f.port, "127.0.0.3");
  EXPECT_TRUE(again.WaitClosed());
  // The stranger was turned away twice but is logged once.
  EXPECT_EQ(f.log.CountContaining("rigctld: refused client 127.0.0.3:"), 1);
  EXPECT_EQ(f.log.CountContaining("client connected from 127.0.0.3"), 0);
  EXPECT_TRUE(f.rig->Calls().empty());
}

TEST(Server, DroppedPeersLeaveNoThreads) {
  // Later counts are compared with this one, so threads the test process already has do not
  // matter.
  const int before = ThreadCount();
  {
    Fixture f;
    const int listening = ThreadCount();
    EXPECT_EQ(listening, before + 1);
    {
      std::vector<std::unique_ptr<Client>> clients;
      for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<Client>(f.port));
        EXPECT_EQ(clients.back()->Ask("f\n", 9), "14074000\n");
      }
      EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == listening + 20; })) << ThreadCount();
      // Half hang up cleanly, half reset the connection.
      for (std::size_t i = 0; i < clients.size(); i += 2) {
        // Linger switched on with zero seconds makes close send a reset instead of an orderly end.
        // The loop steps by two, so 10 of the 20 clients do this.
        linger l{1, 0};
        ::setsockopt(clients[i]->Fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == listening; })) << ThreadCount();
    EXPECT_EQ(f.server->Clients(), 0u);
    Client idle(f.port);
    ASSERT_TRUE(WaitUntil([&] { return f.server->Clients() == 1; }));
  }
  // Stop ended the accepting task and the idle client's.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; })) << ThreadCount();
}

TEST(Server, AcceptingGoesOnAfterTheDescriptorsRanOut) {
  Options o;
  o.acceptPause = 20ms;
  Fixture f(o);
  // Created before the descriptors run out, since connect needs no new one and the shortage then
  // hits only the server's accept.
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);

  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  // Lowers only the soft limit, which keeps the filling loop short and lets the old value be
  // restored without privileges.
  low.rlim_cur = 512;
  ::setrlimit(RLIMIT_NOFILE, &low);
  std::vector<int> hog;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) hog.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(f.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The handshake completes in the listener's queue; accepting it needs a
  // descriptor that is not there.
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // A few retries pass meanwhile; they add no line.
  const bool failed = WaitUntil([&] { return f.server->FailedAccepts() >= 3; });
  // Descriptors and limit are restored before any ASSERT, which would return at once and leave
  // later tests in this process without descriptors. That is why the two results are held in
  // variables.
  for (int fd : hog) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(failed);
  EXPECT_EQ(f.log.CountContaining("rigctld: accept failed: Too many open files — retrying"), 1);

  const std::string ask = "f\n";
  ASSERT_EQ(::send(client, ask.data(), ask.size(), MSG_NOSIGNAL), 2);
  pollfd p{client, POLLIN, 0};
  // Waits because the queued connection is accepted only at the next retry, after which the
  // request already sent is answered.
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  char buf[16] = {};
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::recv(client, buf, sizeof buf, 0))), "14074000\n");
  ::close(client);
}

}  // namespace
}  // namespace karvex::rigctld
