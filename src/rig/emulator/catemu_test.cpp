#include "rig/emulator/catemu.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/childrun/childrun.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::catemu {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The amplifier: the master side of a pseudo-terminal pair whose slave the
// emulator opens as its serial port. The test keeps a slave descriptor of
// its own, so the pair stays up while the emulator reopens the port, and
// counts its descriptors on the port.
class Amplifier {
 public:
  Amplifier() {
    char name[64];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
    path_ = name;
  }
  ~Amplifier() {
    Hangup();
    if (slave_ >= 0) ::close(slave_);
  }
  const std::string& Path() const { return path_; }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // TrySend writes what the terminal takes now; false when it took nothing.
  bool TrySend(std::string_view bytes) {
    pollfd p{master_, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    ::fcntl(master_, F_SETFL, flags);
    return n > 0;
  }
  // Read gives exactly n bytes, or what came within the limit.
  std::string Read(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Ask sends a poll and reads an answer of the expected length.
  std::string Ask(std::string_view poll, std::size_t answerBytes) {
    Send(poll);
    return Read(answerBytes);
  }
  // Unread: answers the amplifier has not read.
  int Unread() const {
    int n = 0;
    ::ioctl(master_, FIONREAD, &n);
    return n;
  }
  // Quiet: nothing arrives within the time.
  bool Quiet(std::chrono::milliseconds d) {
    pollfd p{master_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
  }
  // Hangup closes the master, as an unplugged adapter ends the port.
  void Hangup() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }
  // Opened counts this process's descriptors on the slave, the test's own
  // included.
  int Opened() const {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d)) {
      char target[256] = {};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && path_ == target) ++n;
    }
    ::closedir(d);
    return n;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

struct Emulator {
  explicit Emulator(const std::string& port, int broadcastMs = 0, Options options = {})
      : server(Server::New(port, 0, broadcastMs, [this](const std::string& l) { log.Add(l); }, options)) {}
  bool Serving() {
    return WaitUntil([&] { return server->GetStatus().Connected; });
  }
  karvex::testing::LogLines log;
  std::unique_ptr<Server> server;
};

TEST(Emulator, AnswersPollsFromTheStoredFrequencyAndMode) {
  Amplifier amp;
  Emulator e(amp.Path());
  e.server->SetFrequency(14074000);
  e.server->SetMode(" usb ");
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  // The line follows the opening of the port, which Serving sees first.
  EXPECT_TRUE(WaitUntil([&] {
    return e.log.CountContaining(fmt::format("catemu: serving Kenwood-format polls on {} at 9600 baud", amp.Path())) ==
           1;
  }));

  EXPECT_EQ(amp.Ask("fa;", 14), "FA00014074000;");
  // The answer is counted once written.
  ASSERT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == 1; }));
  EXPECT_EQ(e.server->GetStatus().LastCmd, "FA;");
  EXPECT_EQ(amp.Ask("FB;", 14), "FB00014074000;");
  EXPECT_EQ(amp.Ask(" if ;", 38), "IF000140740000000+0000000000020000000;");
  EXPECT_EQ(amp.Ask("ID;", 6), "ID019;");
  ASSERT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == 4; }));
  EXPECT_EQ(e.server->GetStatus().LastCmd, "ID;");

  // Set commands are ignored and not counted: the identity poll behind
  // them gets the first answer.
  EXPECT_EQ(amp.Ask("FA00014074000;AI0;XX;;ID;", 6), "ID019;");
  ASSERT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == 5; }));

  // Two polls in one write, in order; one poll split over two reads.
  EXPECT_EQ(amp.Ask("FA;IF;", 52), "FA00014074000;IF000140740000000+0000000000020000000;");
  amp.Send("F");
  EXPECT_EQ(amp.Ask("A;", 14), "FA00014074000;");
  EXPECT_TRUE(amp.Quiet(50ms));

  // The next answer follows a new frequency and mode.
  e.server->SetFrequency(7074000);
  e.server->SetMode("CW-R");
  EXPECT_EQ(amp.Ask("IF;", 38), "IF000070740000000+0000000000030000000;");
  EXPECT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == 9; }));
  e.server->Stop();
}

TEST(Framing, CommandsEndAtSemicolonsAndLongNoiseIsDropped) {
  struct C {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> commands;
    std::size_t left;  // pending bytes after the last read
  };
  const std::string x512(512, 'X'), x513(513, 'X');
  for (const C& c : std::vector<C>{
           {"one", {"fa;"}, {"FA"}, 0},
           {"two_in_one_read", {"FA;IF;"}, {"FA", "IF"}, 0},
           {"split_over_reads", {"F", "A;"}, {"FA"}, 0},
           {"blanks_and_case", {" i", "d ;"}, {"ID"}, 0},
           {"empty_commands", {";;"}, {"", ""}, 0},
           {"rest_kept", {"FA;I"}, {"FA"}, 1},
           {"512_kept", {x512, "ID;"}, {x512 + "ID"}, 0},
           {"513_dropped", {x512, "X", "ID;"}, {"ID"}, 0},
           {"dropped_in_one_read", {x513, "ID;"}, {"ID"}, 0},
           {"cut_is_at_the_read", {x512 + "XID;"}, {x513 + "ID"}, 0},
       }) {
    std::string pending;
    std::vector<std::string> got;
    for (const std::string& r : c.reads) {
      for (auto& cmd : takeCommands(pending, r)) got.push_back(cmd);
    }
    EXPECT_EQ(got, c.commands) << c.name;
    EXPECT_EQ(pending.size(), c.left) << c.name;
  }
}

TEST(Emulator, NoiseOnTheLineDoesNoHarm) {
  Amplifier amp;
  Emulator e(amp.Path());
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  amp.Send(std::string(3000, 'x') + ";");
  amp.Send(std::string("\xff\x00\x80;\xc3;", 6));
  EXPECT_EQ(amp.Ask("fa;", 14), "FA00000000000;");
  EXPECT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == 1; }));
}

TEST(Emulator, ModeDigitOfTheInformationFrame) {
  struct C {
    const char* mode;
    char digit;
  };
  for (const C& c : {C{"CW", '3'}, C{"CW-R", '3'}, C{"CWR", '3'}, C{"LSB", '1'}, C{"USB", '2'}, C{"SSB", '2'},
                     C{"FM", '4'}, C{"AM", '5'}, C{"RTTY", '6'}, C{"FSK", '6'}, C{"FSKR", '6'}, C{"RTTYR", '2'},
                     C{"FT8", '2'}, C{"", '2'}, C{"DATA", '2'}}) {
    EXPECT_EQ(modeDigit(c.mode), c.digit) << c.mode;
    std::string frame = ifFrame(14074000, c.mode);
    EXPECT_EQ(frame.size(), 38u) << c.mode;
    EXPECT_EQ(frame[29], c.digit) << c.mode;
  }
  EXPECT_EQ(ifFrame(0, ""), "IF000000000000000+0000000000020000000;");
  EXPECT_EQ(ifFrame(1296000000, "FM"), "IF012960000000000+0000000000040000000;");
}

// The polls a transceiver program sends as it opens the port, before it
// reads a frequency or mode: each answered, whatever the stored mode.
TEST(Emulator, AnswersTheOpeningPollsOfTransceiverPrograms) {
  Amplifier amp;
  Emulator e(amp.Path());
  e.server->SetFrequency(7'030'000);
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  struct Case {
    const char* mode;
    const char* poll;
    const char* answer;
  };
  const Case cases[] = {
      {"", "PS;", "PS1;"},      {"", "ps;", "PS1;"},      {"", "AI;", "AI0;"},     {"", "MD;", "MD2;"},
      {"CW", "MD;", "MD3;"},    {"LSB", "MD;", "MD1;"},   {"FM", "md;", "MD4;"},   {"AM", "MD;", "MD5;"},
      {"RTTY", "MD;", "MD6;"},  {"FT8", "MD;", "MD2;"},   {"USB", "PS;", "PS1;"},
  };
  std::int64_t polls = 0;
  for (const Case& c : cases) {
    e.server->SetMode(c.mode);
    EXPECT_EQ(amp.Ask(c.poll, 4), c.answer) << c.mode << " " << c.poll;
    ++polls;
    EXPECT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == polls; })) << c.poll;
  }
  // Their set forms change nothing and get no answer; the poll behind
  // them is answered first.
  EXPECT_EQ(amp.Ask("PS0;AI2;MD3;ID;", 6), "ID019;");
  EXPECT_EQ(amp.Ask("MD;", 4), "MD2;");
}

// Two pseudo-terminals joined master to master, as a null-modem cable
// joins two serial ports: the emulator opens one slave, a transceiver
// program the other.
class NullModem {
 public:
  NullModem() {
    for (End& e : ends_) {
      char name[64];
      if (::openpty(&e.master, &e.slave, name, nullptr, nullptr) != 0) std::abort();
      e.path = name;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    pump_ = std::thread([this] { pump(); });
  }
  ~NullModem() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
    pump_.join();
    for (End& e : ends_) {
      ::close(e.master);
      ::close(e.slave);
    }
    ::close(stop_);
  }
  const std::string& Left() const { return ends_[0].path; }
  const std::string& Right() const { return ends_[1].path; }

 private:
  struct End {
    int master = -1, slave = -1;
    std::string path;
  };
  void pump() {
    for (;;) {
      pollfd p[3] = {{ends_[0].master, POLLIN, 0}, {ends_[1].master, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) continue;
      if (p[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        char buf[256];
        ssize_t got = ::read(ends_[i].master, buf, sizeof buf);
        if (got > 0) [[maybe_unused]] auto n = ::write(ends_[1 - i].master, buf, static_cast<std::size_t>(got));
      }
    }
  }
  std::array<End, 2> ends_;
  int stop_ = -1;
  std::thread pump_;
};

std::string FindRigctl() {
  for (const char* p : {"/usr/bin/rigctl", "/usr/local/bin/rigctl"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

// Hamlib's transceiver client, with its model of this radio family, opens
// the port as a transceiver and reads the mode and frequency.
TEST(Emulator, HamlibsTransceiverClientReadsModeAndFrequency) {
  const std::string rigctl = FindRigctl();
  KARVEX_REQUIRE_PEER(!rigctl.empty(), "rigctl (Debian package libhamlib-utils)");
  NullModem cable;
  Emulator e(cable.Left());
  e.server->SetFrequency(7'030'000);
  e.server->SetMode("CW");
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  auto run = childrun::Run(rigctl, {"-m", "2014", "-r", cable.Right(), "-s", "9600", "m", "f"}, {.limit = 60s});
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exitCode, 0) << run->output;
  EXPECT_TRUE(run->output.starts_with("CW\n")) << run->output;
  EXPECT_NE(run->output.find("\n7030000\n"), std::string::npos) << run->output;
}

// Gaps gives the times between frames, read one frame of n bytes at a time.
std::vector<std::chrono::milliseconds> FrameGaps(Amplifier& amp, int frames, std::size_t n, std::string* first) {
  std::vector<std::chrono::milliseconds> gaps;
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    std::string f = amp.Read(n, 5s);
    if (i == 0 && first) *first = f;
    auto now = std::chrono::steady_clock::now();
    if (i > 0) gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
    last = now;
  }
  return gaps;
}

TEST(Emulator, BroadcastsTheFrequencyAtItsPeriod) {
  struct C {
    int broadcastMs;
    std::chrono::milliseconds period;
  };
  for (const C& c : {C{50, 100ms}, C{1000, 1000ms}}) {
    Amplifier amp;
    Emulator e(amp.Path(), c.broadcastMs);
    e.server->Start();
    ASSERT_TRUE(e.Serving());
    // Nothing while the frequency is 0.
    EXPECT_TRUE(amp.Quiet(c.period + 100ms)) << c.broadcastMs;
    e.server->SetFrequency(14074000);
    std::string frame;
    auto gaps = FrameGaps(amp, 4, 14, &frame);
    EXPECT_EQ(frame, "FA00014074000;");
    // Never faster than the period: a busy machine may only make a frame
    // late, and the reader's own delay is allowed for.
    std::chrono::milliseconds total{0};
    for (auto g : gaps) total += g;
    EXPECT_GE(total, c.period * 3 - c.period / 2) << c.broadcastMs;
    // Broadcasts are no answers.
    EXPECT_EQ(e.server->GetStatus().Polls, 0);
  }
}

TEST(Emulator, SendsNothingUnaskedWithoutABroadcastPeriod) {
  Amplifier amp;
  Emulator e(amp.Path(), 0);
  e.server->SetFrequency(14074000);
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  EXPECT_TRUE(amp.Quiet(400ms));
  EXPECT_EQ(amp.Ask("FA;", 14), "FA00014074000;");
}

TEST(Emulator, AnEmptyPortNameRetriesAfterTheWait) {
  Emulator defaults("");
  Options fast;
  fast.retryWait = 30ms;
  Emulator e(" ", 0, fast);
  e.server->Start();
  ASSERT_TRUE(WaitUntil([&] { return e.log.CountContaining("open failed") >= 3; }));
  EXPECT_EQ(e.log.Lines().front(), "catemu:   open failed: no COM port configured (retry in 5s)");
  auto st = e.server->GetStatus();
  EXPECT_FALSE(st.Connected);
  EXPECT_EQ(st.Error, "no COM port configured");
  EXPECT_EQ(st.Polls, 0);
  e.server->Stop();

  // The first try comes at once, the next only after the 5 s wait.
  defaults.server->Start();
  ASSERT_TRUE(WaitUntil([&] { return defaults.log.CountContaining("open failed") == 1; }));
  EXPECT_EQ(defaults.log.Lines().front(), "catemu:  open failed: no COM port configured (retry in 5s)");
  EXPECT_EQ(Options{}.retryWait, 5000ms);
  defaults.server->Stop();
  EXPECT_EQ(defaults.log.CountContaining("open failed"), 1);

  // Stop ends the wait at once: with a wait far longer than the test, it
  // still returns well within the ceiling.
  Options patient;
  patient.retryWait = 10min;
  Emulator waiting("", 0, patient);
  waiting.server->Start();
  ASSERT_TRUE(WaitUntil([&] { return waiting.log.CountContaining("open failed") == 1; }));
  auto stopped = std::async(std::launch::async, [&] { waiting.server->Stop(); });
  EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready) << "Stop waited out the retry wait";
  stopped.get();
  EXPECT_EQ(waiting.log.CountContaining("open failed"), 1);
}

TEST(Emulator, AClosedMasterIsReportedAndThePortReopenedAtOnce) {
  Options slow;
  slow.retryWait = std::chrono::hours(1);  // only a reopen without waiting shows up
  Amplifier amp;
  Emulator e(amp.Path(), 0, slow);
  e.server->SetFrequency(14074000);
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  EXPECT_EQ(amp.Ask("FA;", 14), "FA00014074000;");
  ASSERT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == 1; }));
  const std::string port = amp.Path();
  amp.Hangup();
  ASSERT_TRUE(WaitUntil([&] { return e.log.CountContaining(fmt::format("catemu: {} read failed: ", port)) == 1; }));
  EXPECT_EQ(e.log.CountContaining(" — reopening"), 1);
  // Opened again straight away; the device is gone, so that fails and the
  // emulator waits.
  ASSERT_TRUE(WaitUntil([&] { return e.log.CountContaining(fmt::format("catemu: {} open failed: ", port)) == 1; }));
  auto st = e.server->GetStatus();
  EXPECT_FALSE(st.Connected);
  EXPECT_FALSE(st.Error.empty());
  EXPECT_EQ(st.Polls, 1);  // never reset
  EXPECT_EQ(st.LastCmd, "FA;");
  // Stop ends the hour-long wait at once.
  e.server->Stop();
}

TEST(Emulator, StopEndsTheWorkerAndClosesThePort) {
  Emulator never("/dev/null");
  never.server->Stop();  // never started: returns at once

  Amplifier amp;
  const int own = amp.Opened();
  Emulator e(amp.Path(), 50);
  e.server->SetFrequency(14074000);
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  EXPECT_EQ(amp.Opened(), own + 1);
  EXPECT_EQ(amp.Ask("ID;", 6), "ID019;");
  ASSERT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == 1; }));
  e.server->Stop();
  EXPECT_EQ(amp.Opened(), own);
  // No "read failed" for the read that Stop interrupted.
  EXPECT_EQ(e.log.CountContaining("read failed"), 0);
  // The status stays as it was, and the emulator starts again.
  EXPECT_EQ(e.server->GetStatus().Polls, 1);
  e.server->Start();
  ASSERT_TRUE(WaitUntil([&] { return amp.Opened() == own + 1; }));
  EXPECT_EQ(amp.Ask("ID;", 6), "ID019;");
  e.server->Stop();
  EXPECT_EQ(amp.Opened(), own);
}

TEST(Emulator, StopReturnsWhileTheAmplifierReadsNothing) {
  Amplifier amp;
  Emulator e(amp.Path(), 100);
  e.server->SetFrequency(14074000);
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  // Polls whose answers nobody reads fill the terminal until the
  // emulator's writes wait.
  // The amplifier's own writes must not wait either once the emulator
  // stops reading, or the test would hang instead of the emulator.
  std::atomic<bool> done{false};
  std::thread flood([&] {
    const std::string polls = "IF;IF;IF;IF;IF;IF;IF;IF;";
    while (!done) {
      if (!amp.TrySend(polls)) std::this_thread::sleep_for(1ms);
    }
  });
  // Until the answers back up: what waits unread stops growing.
  int last = -1;
  ASSERT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(100ms);
    int now = amp.Unread();
    bool stalled = now > 0 && now == last;
    last = now;
    return stalled;
  }));
  // The status never waits on the port.
  for (int i = 0; i < 100; ++i) (void)e.server->GetStatus();
  e.server->Stop();
  done = true;
  flood.join();
}

TEST(Emulator, StatusAsThePageReadsIt) {
  Amplifier amp;
  Emulator e(amp.Path());
  e.server->SetFrequency(14074000);
  e.server->Start();
  ASSERT_TRUE(e.Serving());
  EXPECT_EQ(amp.Ask("FA;", 14), "FA00014074000;");
  ASSERT_TRUE(WaitUntil([&] { return e.server->GetStatus().Polls == 1; }));
  nlohmann::ordered_json j = e.server->GetStatus();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "connected", "port", "polls", "last_cmd", "last_at", "freq_hz",
                                            "error"}));
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["connected"], true);
  EXPECT_EQ(j["port"], amp.Path());
  EXPECT_EQ(j["polls"], 1);
  EXPECT_EQ(j["freq_hz"], 14074000);
  EXPECT_EQ(j["error"], "");
  const std::string at = j["last_at"];
  EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << at;
  e.server->Stop();
}

}  // namespace
}  // namespace karvex::catemu
