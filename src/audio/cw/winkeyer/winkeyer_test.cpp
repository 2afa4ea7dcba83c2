/*
 * Runs the keyer Manager against a fake WinKeyer and against a recorded serial line, and checks
 * the pure encoding helpers on their own. Text and status bytes pass through the Manager's
 * background tasks, so a test first waits for a count of bytes, echoes or reports and only then
 * compares. Managed gathers what the callbacks deliver, under one lock, and catches the log. The
 * fake keyer or line record is declared before Managed, so it outlives the connection that uses
 * it.
 */
#include "audio/cw/winkeyer/winkeyer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/serial/recording_line_control.h"
#include "testsupport/log_lines.h"
#include "audio/cw/winkeyer/fake_winkeyer.h"
#include "audio/cw/winkeyer/log.h"

namespace karvex::winkeyer {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
using testing::FakeWinKeyer;

// The Config the settings give with nothing stored, on a port.
Config Defaults(const std::string& port) {
  // These values fix the settings bytes checked below: a lead-in of 10 ms goes out as 1, a tail of
  // 50 ms as 5. Farnsworth is not set, so no 0D command follows the seven fixed ones.
  return Config{.Port = port, .Baud = 1200, .WPM = 25, .Weight = 50, .LeadInMs = 10, .TailMs = 50, .Ratio = 50,
                .Sidetone = 600, .Mode = "iambic_b", .AutoSpace = true, .SerialEcho = true};
}

// A Manager whose reports the test reads back, with the log caught.
class Managed {
 public:
  // The callbacks capture this and use the lock and vectors, which are constructed after manager.
  // That works because the Manager's constructor calls neither callback; the first report comes
  // from Connect.
  explicit Managed(Manager::OpenLine openLine = {})
      : manager([this](const Status& s) { add(s); },
                [this](const std::string& e) {
                  std::lock_guard lock(mu_);
                  echoes_.push_back(e);
                  cv_.notify_all();
                },
                std::move(openLine)) {
    SetLogf([this](const std::string& l) { log.Add(l); });
  }
  ~Managed() {
    // Must come first, while the lock and vectors still exist: they are declared after manager and
    // so destroyed before it. Disconnect joins both tasks, so no callback can come later, and the
    // one in ~Manager finds nothing left to report.
    manager.Disconnect();
    // The log hook and the trace flag belong to no Manager. They are reset here so that the hook
    // does not keep a pointer to this object and the next test starts with the trace off.
    SetLogf({});
    SetTrace(false);
  }
  std::vector<Status> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::vector<std::string> Echoes() {
    std::lock_guard lock(mu_);
    return echoes_;
  }
  // Counts from construction, so the report of a successful Connect is number one. It is false
  // when the limit runs out first.
  bool WaitReports(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
  }
  bool WaitEchoes(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return echoes_.size() >= n; });
  }

  karvex::testing::LogLines log;
  Manager manager;

 private:
  void add(const Status& s) {
    std::lock_guard lock(mu_);
    reports_.push_back(s);
    cv_.notify_all();
  }
  // Guards both vectors: the callbacks add to them from the read task or the caller's thread while
  // the test reads copies.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Status> reports_;
  std::vector<std::string> echoes_;
};

// The bytes after Host Open and the settings of a default connection.
constexpr std::size_t kDefaultConnectBytes = 2 + 2 + 2 + 2 + 3 + 2 + 2 + 2;

// The bytes from position n on. The clamp gives an empty result, not an iterator past the end,
// when fewer than n bytes have come.
Bytes After(const Bytes& all, std::size_t n) { return Bytes(all.begin() + static_cast<long>(std::min(n, all.size())), all.end()); }

TEST(WinKeyerConnect, SendsHostOpenThenTheSettingsOfTheDefaults) {
  FakeWinKeyer keyer(30);
  Managed m;
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes));
  // Host Open, then the commands in configCommands order. Mode 06 is serial echo 04 plus
  // auto-space 02, 19 is 25 wpm, and 32 is 50 for both weight and ratio.
  EXPECT_EQ(keyer.Received(), (Bytes{0x00, 0x02, 0x0E, 0x06, 0x02, 0x19, 0x03, 0x32, 0x04, 0x01, 0x05, 0x17, 0x32,
                                     0x11, 0x00, 0x01, 0x87}));
  const Status want{.Connected = true, .WPM = 25, .Version = 30, .Port = keyer.Path()};
  EXPECT_EQ(m.manager.Snapshot(), want);
  // No wait is needed: Connect calls the status callback on this thread before it returns.
  EXPECT_THAT(m.Reports(), ElementsAre(want));
  EXPECT_THAT(m.log.Lines(), Contains("winkeyer: connected on " + keyer.Path() + " — WK3 (v30)"));

  // Connecting again first ends this connection: Host Close, one zero report.
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  // Two connections of 17 bytes each and the two bytes of Host Close between them.
  ASSERT_TRUE(keyer.WaitReceived(2 * kDefaultConnectBytes + 2));
  const Bytes again = After(keyer.Received(), kDefaultConnectBytes);
  EXPECT_EQ(Bytes(again.begin(), again.begin() + 4), (Bytes{0x00, 0x03, 0x00, 0x02}));
  EXPECT_THAT(m.Reports(), ElementsAre(want, Status{}, want));
}

TEST(WinKeyerConnect, AKeyerThatDoesNotAnswerIsConnectedWithVersionZero) {
  FakeWinKeyer keyer(0);
  Managed m;
  // Connect gives the answer one second; without one the version keeps its initial 0 and the
  // connection is made all the same.
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  EXPECT_TRUE(m.manager.Snapshot().Connected);
  EXPECT_EQ(m.manager.Snapshot().Version, 0);
  EXPECT_THAT(m.log.Lines(), Contains("winkeyer: connected on " + keyer.Path() +
                                      " — no reply — the keyer did not answer Host Open"));
}

TEST(WinKeyerConnect, FailuresLeaveTheManagerDisconnected) {
  Managed m;
  struct Case {
    Config config;
    std::string error;
  };
  // The port is trimmed and checked before the engine is chosen, so a blank one gives the same
  // error for both types.
  Config serialBlank = Defaults(" \t");
  serialBlank.Type = "serial";
  Config serialAbsent = Defaults("/dev/karvex-none");
  serialAbsent.Type = "serial";
  const Case cases[] = {
      {Defaults(""), "winkeyer: no serial port selected"},
      {serialBlank, "winkeyer: no serial port selected"},
      {Defaults("/dev/karvex-none"), "winkeyer: open /dev/karvex-none: No such file or directory"},
      {serialAbsent, "winkeyer: open /dev/karvex-none: open /dev/karvex-none: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto st = m.manager.Connect(c.config);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, c.error);
    EXPECT_EQ(m.manager.Snapshot(), Status{});
  }
  EXPECT_TRUE(m.Reports().empty());
  // Nothing connected: the keyer operations say so; a disconnect is quiet.
  for (auto st : {m.manager.Send("CQ"), m.manager.Stop(), m.manager.Backspace(), m.manager.SetSpeed(20)}) {
    // SetSpeed returns the write error before it stores or reports the speed, which is why the
    // list of reports is still empty below.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "winkeyer: not connected");
  }
  m.manager.Disconnect();
  EXPECT_TRUE(m.Reports().empty());
}

TEST(WinKeyerCommands, ValuesAreNormalisedAndEncoded) {
  EXPECT_EQ(sidetoneByte(0), 0x00);
  EXPECT_EQ(sidetoneByte(-1), 0x00);
  // 4000/7 is 571, 29 away from 600, while 4000/6 is 666, 66 away: n is 7, and 80 | 7 gives 87.
  EXPECT_EQ(sidetoneByte(600), 0x87);
  // The divisor stops at 10, so a pitch below 400 Hz gets the lowest one there is.
  EXPECT_EQ(sidetoneByte(300), 0x8A);
  EXPECT_EQ(sidetoneByte(900), 0x84);  // as far from 1000 as from 800: the first wins
  EXPECT_EQ(sidetoneByte(4000), 0x81);
  EXPECT_EQ(sidetoneByte(9000), 0x81);

  Config c = Defaults("x");
  c.LeadInMs = 15;
  c.TailMs = 9;
  // Index 3 is the PTT command. Its times are divided as integers, so 15 ms becomes 1 and 9 ms
  // becomes 0.
  EXPECT_EQ(configCommands(c)[3], (Bytes{0x04, 1, 0}));
  c.LeadInMs = 2570;  // a tenth of 257 goes out as its low byte
  EXPECT_EQ(configCommands(c)[3][1], 1);

  c = Defaults("x");
  c.Mode = "bug";
  c.Swap = true;
  c.SerialEcho = false;
  c.AutoSpace = false;
  c.Farnsworth = 15;
  auto cmds = configCommands(c);
  // Bug 30 plus swap 08; echo and auto-space are off and add nothing.
  EXPECT_EQ(cmds.front(), (Bytes{0x0E, 0x38}));
  // A Farnsworth speed above zero adds an eighth command at the end, so the indexes of the others
  // stay as they are.
  ASSERT_EQ(cmds.size(), 8u);
  EXPECT_EQ(cmds.back(), (Bytes{0x0D, 15}));
  for (auto [mode, bits] : {std::pair{"iambic_a", 0x10}, std::pair{"ultimatic", 0x20}, std::pair{"iambic_b", 0x00}}) {
    c.Mode = mode;
    c.Swap = false;
    EXPECT_EQ(configCommands(c).front()[1], bits) << mode;
  }
}

TEST(WinKeyerCommands, NamesForTheTrace) {
  EXPECT_EQ(firmwareFamily(0), "no reply — the keyer did not answer Host Open");
  EXPECT_EQ(firmwareFamily(19), "WK1 (v19)");
  EXPECT_EQ(firmwareFamily(20), "WK2 (v20)");
  EXPECT_EQ(firmwareFamily(29), "WK2 (v29)");
  EXPECT_EQ(firmwareFamily(30), "WK3 (v30)");
  // Only 20 to 7E are shown as characters, so 7F stays bare while the space appears in its
  // parentheses.
  EXPECT_EQ(hexBytes(Bytes{0x43, 0x51, 0x00, 0x7F, 0x20}), "43(C) 51(Q) 00 7F 20( )");
  EXPECT_EQ(cmdName(0x0A), "clear buffer");
  EXPECT_EQ(cmdName(0x08), "cmd 0x08");
  EXPECT_EQ(cmdName(0x1F), "cmd 0x1F");
  EXPECT_EQ(cmdName(0x20), "(text)");
  // A write is named by its first byte alone, and 20 or above counts as text, even beyond the
  // printable range.
  EXPECT_EQ(cmdName(0xC0), "(text)");
  // The é, # and % are dropped but the spaces on both sides of them stay, hence the two spaces in
  // a row.
  EXPECT_EQ(sendableText("cq test? é#% \"a'@(b);"), "CQ TEST?  \"A'@(B);");
}

TEST(WinKeyerConnect, SpeedIsBoundedAtConnectAndAtSetSpeed) {
  FakeWinKeyer keyer(23);
  Managed m;
  Config c = Defaults(keyer.Path());
  c.WPM = 3;
  c.Weight = 95;
  c.Ratio = 70;
  c.Mode = "Bug";
  ASSERT_TRUE(m.manager.Connect(c));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes));
  auto got = keyer.Received();
  // Connect replaces these values rather than clamping them: speed 3 becomes 20, weight 95 becomes
  // 50, and the mode "Bug" in this spelling ends as iambic B.
  EXPECT_EQ(Bytes(got.begin() + 2, got.begin() + 8), (Bytes{0x0E, 0x06, 0x02, 20, 0x03, 50}));
  EXPECT_EQ(got[12], 50);  // ratio
  EXPECT_EQ(m.manager.Snapshot().WPM, 20);

  ASSERT_TRUE(m.manager.SetSpeed(3));
  ASSERT_TRUE(m.manager.SetSpeed(150));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes + 4));
  // SetSpeed clamps to the nearest bound, so the same 3 that became 20 at connect is 5 here.
  EXPECT_EQ(After(keyer.Received(), kDefaultConnectBytes), (Bytes{0x02, 5, 0x02, 99}));
  EXPECT_EQ(m.manager.Snapshot().WPM, 99);
  ASSERT_TRUE(m.WaitReports(3));
  EXPECT_EQ(m.Reports()[1].WPM, 5);
  EXPECT_EQ(m.Reports()[2].WPM, 99);

  c.WPM = 150;
  ASSERT_TRUE(m.manager.Connect(c));
  EXPECT_EQ(m.manager.Snapshot().WPM, 99);
}

TEST(WinKeyerSending, TextIsFilteredAndTheKeyerBytesAreRead) {
  FakeWinKeyer keyer(23);
  Managed m;
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes));
  // Send returns as soon as the filter leaves nothing, before it looks at the connection.
  ASSERT_TRUE(m.manager.Send("#%"));  // nothing to send, no error
  ASSERT_TRUE(m.manager.Send("cq dx?é"));
  // A short text goes as it is, with no status request of its own.
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes + 6));
  ASSERT_TRUE(m.manager.Stop());
  // With the queue empty there is nothing to take back here, so the 08 goes to the keyer itself.
  ASSERT_TRUE(m.manager.Backspace());
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes + 8));
  EXPECT_EQ(After(keyer.Received(), kDefaultConnectBytes), (Bytes{'C', 'Q', ' ', 'D', 'X', '?', 0x0A, 0x08}));

  // The first C4 sets busy and the second changes nothing, so it gives no report; 85 is a speed
  // pot value and 7F is not printable, so both are passed over; C0 clears busy. The echo comes
  // last: once it has arrived, the read task has handled all the bytes before it.
  keyer.Send({0xC4, 0xC4, 0x85, 0x7F, 0xC0, 0x41});
  ASSERT_TRUE(m.WaitEchoes(1));
  EXPECT_THAT(m.Echoes(), ElementsAre("A"));
  const auto reports = m.Reports();
  ASSERT_EQ(reports.size(), 3u);  // connect, busy, not busy
  EXPECT_TRUE(reports[1].Busy);
  EXPECT_FALSE(reports[2].Busy);
  EXPECT_TRUE(reports[2].Connected);
}

TEST(WinKeyerSending, TheTraceLogsEveryByte) {
  FakeWinKeyer keyer(23);
  Managed m;
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes));
  EXPECT_EQ(m.log.CountContaining("winkeyer: TX"), 0);  // off at start
  // Switched on only after the settings have gone out, so the lines below come from the text and
  // commands of this test.
  SetTrace(true);
  ASSERT_TRUE(m.manager.Send("cq"));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes + 2));
  ASSERT_TRUE(m.manager.Stop());
  ASSERT_TRUE(m.manager.Backspace());
  keyer.Send({0xC4, 0x43});
  ASSERT_TRUE(m.WaitEchoes(1));
  // A write is traced before it is made, and a read before its bytes are handled, so the waits
  // above ensure that these lines are present.
  const auto lines = m.log.Lines();
  EXPECT_THAT(lines, Contains("winkeyer: TX 43(C) 51(Q) (text)"));
  EXPECT_THAT(lines, Contains("winkeyer: TX 0A clear buffer"));
  EXPECT_THAT(lines, Contains("winkeyer: TX 08 cmd 0x08"));
  EXPECT_THAT(lines, Contains("winkeyer: RX C4 43(C)"));
  // Host Close is the connection itself: not traced.
  m.manager.Disconnect();
  EXPECT_EQ(m.log.CountContaining("winkeyer: TX 00"), 0);
}

TEST(WinKeyerDisconnect, SendsHostCloseAndReportsZeroOnce) {
  FakeWinKeyer keyer(23);
  Managed m;
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes));
  m.manager.Disconnect();
  // The first call cleared the status and took the port, so this one writes and reports nothing.
  m.manager.Disconnect();
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes + 2));
  EXPECT_EQ(After(keyer.Received(), kDefaultConnectBytes), (Bytes{0x00, 0x03}));
  ASSERT_EQ(m.Reports().size(), 2u);
  EXPECT_EQ(m.Reports()[1], Status{});
  EXPECT_EQ(m.log.CountContaining("winkeyer: disconnected"), 1);
}

TEST(WinKeyerDisconnect, AnUnpluggedKeyerEndsTheConnection) {
  FakeWinKeyer keyer(23);
  Managed m;
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes));
  keyer.Unplug();
  // The read task notices the loss by its failed read. It logs before it reports, so the log line
  // is there once the second report is.
  ASSERT_TRUE(m.WaitReports(2));
  EXPECT_EQ(m.Reports()[1], Status{});
  EXPECT_EQ(m.manager.Snapshot(), Status{});
  // Once, even if both tasks see the port fail: the second finds that port_ no longer holds its
  // port and returns.
  EXPECT_EQ(m.log.CountContaining("winkeyer: connection lost on " + keyer.Path()), 1);
  auto st = m.manager.Send("CQ");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "winkeyer: not connected");
  m.manager.Disconnect();  // nothing left to report
  EXPECT_EQ(m.Reports().size(), 2u);
}

// The keyer's buffer is small (128 characters on the older ones): text
// written at once beyond it is lost on the air. It waits here while the
// keyer reports XOFF, in a queue of its own that refuses what it cannot hold.
TEST(WinKeyerFlowControl, TextWaitsWhileTheKeyerReportsItsBufferFull) {
  FakeWinKeyer keyer(23);
  keyer.SetBuffer(128, 4);
  Managed m;
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  std::string text;
  // Upper-case letters, digits and spaces only, so the filter leaves the text unchanged and Taken
  // can be compared with it directly.
  for (int i = 0; text.size() < 319; ++i) text += fmt::format("CQ TEST DE K1ABC {} ", i);
  text.resize(319);
  ASSERT_TRUE(m.manager.Send(text));
  ASSERT_TRUE(keyer.WaitTaken(text.size()));
  EXPECT_EQ(keyer.Lost(), 0u);
  EXPECT_EQ(keyer.Taken(), text);

  // One character over the limit is refused even by an empty queue, and none of it is queued: a
  // text is taken whole or not at all.
  const std::string tooMuch(Manager::kSendQueueLimit + 1, 'E');
  auto refused = m.manager.Send(tooMuch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "winkeyer: send queue full (0 characters waiting)");
}

// The text between two status requests stays within the window the last
// status left room for; a keyer that answers no request is waited for once,
// then gets the rest as it comes, in order.
TEST(WinKeyerFlowControl, StatusRequestsComeBetweenWindowsAndASilentKeyerIsNotWaitedFor) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the keyer answers" : "the keyer stays silent");
    FakeWinKeyer keyer(23);
    keyer.AnswerStatus(answers);
    Managed m;
    ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
    ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes));
    const std::string text = "CQ CQ CQ DE K1ABC K1ABC K1ABC PSE K ";  // 36 characters
    ASSERT_TRUE(m.manager.Send(text));
    ASSERT_TRUE(m.manager.Send("TU"));
    // The last 1 is the single status request. Of 38 characters 20 go first and 18 remain, which
    // fit one window, so an answering keyer is not asked again. A silent one gets the rest after
    // half a second without a window, and the bytes are the same.
    ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes + text.size() + 2 + 1));
    const Bytes wire = After(keyer.Received(), kDefaultConnectBytes);
    Bytes want(text.begin(), text.begin() + Manager::kUnconfirmedLimit);
    want.push_back(0x15);
    want.insert(want.end(), text.begin() + Manager::kUnconfirmedLimit, text.end());
    want.push_back('T');
    want.push_back('U');
    EXPECT_EQ(wire, want);
  }
}

// A keyer that stops reading fills the terminal's buffer: the write that no
// longer goes gives up, the connection is dropped and said so, and neither
// a send nor the disconnect hangs behind it.
TEST(WinKeyerFlowControl, AKeyerThatStopsReadingIsDropped) {
  FakeWinKeyer keyer(23);
  Managed m;
  ASSERT_TRUE(m.manager.Connect(Defaults(keyer.Path())));
  ASSERT_TRUE(keyer.WaitReceived(kDefaultConnectBytes));
  // The keyer no longer answers either, so after one unanswered status request the send task hands
  // over the whole queue at a time and can fill the terminal's buffer.
  keyer.StopReading();
  // Text until the terminal's buffer (some tens of kilobytes) is full and
  // the queue with it: then the next write waits, and gives up.
  const std::string line(512, 'E');
  // Bounds the loop, so a connection that is never dropped fails the test instead of hanging it.
  auto until = std::chrono::steady_clock::now() + 120s;
  while (m.manager.Snapshot().Connected && std::chrono::steady_clock::now() < until) {
    if (m.manager.Send(line)) continue;  // taken
    // The result does not matter: this is a pause that ends early when the loss is reported.
    m.WaitReports(2, 100ms);             // the queue is full: the lost connection, or room again
  }
  ASSERT_FALSE(m.manager.Snapshot().Connected);
  EXPECT_EQ(m.Reports().back(), Status{});
  // The cause is the port's write error, so it was the send task, not the read task, that ended
  // the connection.
  EXPECT_EQ(m.log.CountContaining("winkeyer: connection lost on " + keyer.Path() + ": serial: write " + keyer.Path() +
                                  ": the port takes no more (timed out)"),
            1);
  EXPECT_EQ(m.manager.Send("CQ").error().text, "winkeyer: not connected");
  m.manager.Disconnect();
}

TEST(SerialEngine, TheManagerKeysTheLineAndFollowsSavedSettings) {
  auto record = std::make_shared<platform::testing::LineRecord>();
  std::vector<std::string> opened;
  // Stands in for the real port: it notes the name asked for and returns a line whose changes go
  // into record, which the test still holds after the keyer has closed the line.
  Managed m([&](const std::string& port) -> Result<std::unique_ptr<lineCtl>> {
    opened.push_back(port);
    return std::unique_ptr<lineCtl>(new platform::testing::RecordingLineControl(record));
  });
  Config c = Defaults("ttyUSB3");
  c.Type = "serial";
  c.WPM = 3;
  c.UsePTT = true;
  c.TailMs = 0;
  ASSERT_TRUE(m.manager.Connect(c));
  EXPECT_THAT(opened, ElementsAre("ttyUSB3"));
  // The speed is normalised from 3 to 20 as for a WinKeyer, and the version stays 0 because a
  // plain line has no firmware to ask.
  const Status want{.Connected = true, .WPM = 20, .Port = "ttyUSB3"};
  EXPECT_EQ(m.manager.Snapshot(), want);
  EXPECT_THAT(m.log.Lines(),
              Contains("winkeyer: serial CW keyer on ttyUSB3 — DTR (CW) / RTS (PTT), PTT=true (ioctl line ctl)"));

  // Saved settings reach the running keyer at once: the key line moves.
  Config saved = c;
  saved.CWKeyLine = "RTS";
  saved.WPM = 99;
  // Reports nothing and leaves the status as it was, so the next two reports are the busy changes
  // of the text below.
  m.manager.ApplySerialConfig(saved);
  record->Clear();
  ASSERT_TRUE(m.manager.Send("e#"));
  ASSERT_TRUE(m.WaitReports(3));  // busy, then not busy
  auto reports = m.Reports();
  EXPECT_TRUE(reports[1].Busy);
  EXPECT_FALSE(reports[2].Busy);
  int rtsDowns = 0;
  for (const auto& ch : record->Changes()) rtsDowns += ch.line == "RTS" && ch.on ? 1 : 0;
  // The # is filtered out and E is a single dit, so the key goes down once. PTT has moved to DTR
  // and adds nothing to this count.
  EXPECT_EQ(rtsDowns, 1);

  ASSERT_TRUE(m.manager.Backspace());  // nothing to take back on a line
  ASSERT_TRUE(m.manager.Stop());
  ASSERT_TRUE(m.manager.SetSpeed(150));
  EXPECT_EQ(m.manager.Snapshot().WPM, 99);
  m.manager.Disconnect();
  EXPECT_TRUE(record->Closed());
  EXPECT_EQ(m.Reports().back(), Status{});
  EXPECT_EQ(m.log.CountContaining("winkeyer: serial CW keyer disconnected"), 1);
}

}  // namespace
}  // namespace karvex::winkeyer
