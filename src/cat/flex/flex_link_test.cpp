// The FlexRadio command link against a fake radio on loopback: the dial,
// the opening commands, the framing both ways, replies and the end of the
// link.
#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "applog/log_tail.h"
#include "cat/flex/flex_testing.h"
#include "cat/manager.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeFlex;
using karvex::testing::HangingListener;
using testing::LinkedRadio;
using testing::LogCapture;
using testing::OpeningCommands;
using testing::WaitUntil;

// The expected lines are built from the shared command list, so both the wording and the numbering
// of the opening commands are held fixed here.
TEST(FlexLink, OpensWithTheTenCommandsNumberedFromOneAndConnectsOnce) {
  FakeFlex radio({.ip = "127.0.0.58"});
  auto flex = NewFlex("127.0.0.58", radio.Port(), false);
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(radio.WaitLines(10));
  std::vector<std::string> want;
  for (std::size_t i = 0; i < OpeningCommands().size(); ++i) {
    // Numbers start at 1, so list entry 0 is expected as "C1|..." and entry 9 as "C10|...".
    want.push_back(fmt::format("C{}|{}", i + 1, OpeningCommands()[i]));
  }
  auto lines = radio.Lines();
  // Later commands may have arrived before the snapshot was taken, so it is cut to the ten under
  // test.
  lines.resize(10);
  EXPECT_EQ(lines, want);

  // The meter stream's commands follow; then, linked already, a second
  // Connect succeeds with no second link and nothing more written.
  ASSERT_TRUE(radio.WaitText("sub meter all"));
  // This count is the baseline: a second Connect that ran the opening again would make it grow.
  const auto written = radio.Lines().size();
  ASSERT_TRUE(flex->Connect());
  FlexProbe probe{*flex};
  ASSERT_TRUE(WaitUntil([&] { return probe.HasHandle(); }));
  EXPECT_EQ(radio.Links(), 1);
  EXPECT_EQ(radio.Lines().size(), written);
  flex->Disconnect();
}

TEST(FlexLink, DialsTheAddressItWasGiven) {
  {
    // Port 0 stands for the radio's own port; blanks around the host go.
    FakeFlex radio({.ip = "127.0.0.59", .port = 4992});
    // The fake radio has to listen on 4992 itself, because a port of 0 leaves no way to steer the
    // dial to a free port.
    auto flex = NewFlex(" 127.0.0.59 ", 0, false);
    ASSERT_TRUE(flex->Connect());
    EXPECT_TRUE(radio.WaitLinks(1));
    flex->Disconnect();
  }
  // An IPv6 literal is dialled in brackets; nothing listens there.
  auto v6 = NewFlex("::1", 1, false);
  auto err = v6->Connect();
  ASSERT_FALSE(err);
  // Only the front of the message is compared, since the tail is the system's own error text. The
  // first address is the plain host and port, the second the bracketed form that was dialled.
  EXPECT_TRUE(err.error().text.starts_with("flex: connect ::1:1: dial tcp [::1]:1: ")) << err.error().text;

  // A host of nothing but blanks is empty once trimmed, so Connect reports missing configuration
  // even though a port is given.
  auto none = NewFlex("  ", 4992, false);
  EXPECT_EQ(none->Connect().error().text, "flex: no radio IP configured");
}

TEST(FlexLink, InterruptEndsAHangingDialAtOnce) {
  HangingListener silent("127.0.0.60");
  auto flex = NewFlex("127.0.0.60", silent.Port(), false);
  auto started = std::chrono::steady_clock::now();
  // Connect blocks while it dials, so it runs on a thread of its own and the future shows whether
  // it has returned.
  auto dial = std::async(std::launch::async, [&] { return flex->Connect(); });
  // The dial is running once its cancel switch is set; Interrupt fires it.
  std::this_thread::sleep_for(200ms);
  // A zero wait only polls: timeout here means that Connect is still dialling and there is
  // something for Interrupt to end.
  ASSERT_EQ(dial.wait_for(0ms), std::future_status::timeout) << "the listener answered the dial";
  flex->Interrupt();
  ASSERT_EQ(dial.wait_for(2s), std::future_status::ready);
  auto err = dial.get();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().text.starts_with(fmt::format("flex: connect 127.0.0.60:{}: ", silent.Port())))
      << err.error().text;
  // The clock was started before the dial, so the 4 s include the 200 ms pause above.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(flex->ReadState().error().text, "flex: not connected");
}

TEST(FlexLink, ReadsHandleVersionAndMessageLinesWhateverTheirEnding) {
  LogCapture log;
  // With an empty greeting the radio sends no handle by itself, so the state can be looked at both
  // before and after the handle line.
  FakeFlex radio({.ip = "127.0.0.61", .greeting = {}});
  auto flex = NewFlex("127.0.0.61", radio.Port(), false);
  FlexProbe probe{*flex};
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(radio.WaitText("sub client all"));

  auto st = flex->ReadState();
  ASSERT_TRUE(st);
  // An open link is enough for ReadState to succeed, but Connected stays false until the radio has
  // sent its handle.
  EXPECT_FALSE(st->Connected);

  // The text mixes CRLF and bare LF endings with two blank lines. The handle goes last: once
  // HasHandle turns true, the reader has been through the version, message and status lines before
  // it.
  radio.Send("V1.4.0.0\r\n\r\n\nM10000001|hello\nS0|radio model=FLEX-6600\r\nS0 no bar here\nH1A2B\r\n");
  ASSERT_TRUE(WaitUntil([&] { return probe.HasHandle(); }));
  st = flex->ReadState();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Connected);
  EXPECT_EQ(st->Rig, "FLEX-6600");
  EXPECT_EQ(log.Count("cat: Flex: handshake ok, handle=\"1A2B\""), 1);
  EXPECT_EQ(log.Count("cat: Flex: radio \"V1.4.0.0\""), 1);
  EXPECT_EQ(log.Count("cat: Flex: msg \"M10000001|hello\""), 1);
  // A status line without a bar after its handle is dropped, and leaves no log entry either.
  EXPECT_EQ(log.CountContaining("no bar"), 0);
  flex->Disconnect();
}

TEST(FlexLink, HostileRadioLinesStayOneLogEntryEach) {
  // The program's own log behind the rig layer's hook, as at start-up.
  applog::testing::FileLog file;
  karvex::testing::LogLines handed;
  // Each line goes both to the plain record and to the file log, so the two can be compared entry
  // for entry afterwards.
  SetLogHook([&](std::string_view line) {
    handed.Add(line);
    file.log.Print(line);
  });
  LinkedRadio r("127.0.0.64");
  // A line feed ends the radio's line; a carriage return inside one does not.
  const std::string forged = "\r15:44:00.000 cat: Flex: FORGED";
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\x07bell" would be read as "\x07be" followed by "ll".
  const std::vector<std::string> lines = {
      "M10000001|hello\x1b[2J\x07" "bell" + forged,
      "V1.4.0.0\x1b]0;title\x07",
      "H1A2B\x1b[31m\r",
      "R3|5000\x1b[K0015|",
      "S0|slice 0 RF_frequency=14.025 mode=CW\x1b[2J\x07 active=1 in_use=1",
      "S0|transmit rfpower=50\r\x1b[1A\x01" "end",
      "S0|cwx wpm=20\x07",
      "S0|amplifier 0x1A2B state=STANDBY\xc2\x9b" "2J",
      "S0|profile tx current=Bad\x1b[Kname",
      "M10000002|last",
  };
  for (const auto& line : lines) r.radio.SendLine(line);
  // The last message acts as a marker. Lines are handled in order, so once it has been logged the
  // hostile ones before it have been dealt with.
  ASSERT_TRUE(WaitUntil([&] { return handed.CountContaining("M10000002|last") == 1; }, std::chrono::seconds(20)));
  // The hook refers to locals of this test and must not outlive them. Removing it before the
  // counting also keeps later lines out of the comparison.
  SetLogHook(nullptr);

  const auto entries = file.Entries();
  EXPECT_EQ(entries.size(), handed.Lines().size()) << "one entry per line logged";
  for (const auto& e : entries) {
    EXPECT_EQ(applog::testing::FileLog::Flaw(e), "") << e;
    // The entry's own time stamp and the blank after it take 13 characters. If the carriage return
    // had split the radio's line, the forged stamp would stand right behind them.
    EXPECT_FALSE(e.substr(13).starts_with("15:44:00.000")) << e;
  }
  // The doubled backslashes are meant: the log must hold the visible characters \x1b or \r, not
  // the control byte itself.
  for (std::string_view part : {"msg \"M10000001|hello\\x1b[2J\\x07bell\\r15:44:00.000 cat: Flex: FORGED\"",
                                "radio \"V1.4.0.0\\x1b]0;title\\x07\"", "code=\"5000\\x1b[K0015\"",
                                "mode=CW\\x1b[2J\\x07 active=1", "rfpower=50\\r\\x1b[1A\\x01end"}) {
    EXPECT_TRUE(std::ranges::any_of(entries, [&](const std::string& e) { return e.find(part) != e.npos; })) << part;
  }
}

TEST(FlexLink, ALineOverOneMebibyteEndsTheLinkLikeABrokenOne) {
  LinkedRadio r("127.0.0.62");
  // A long line within the limit is read whole.
  r.radio.SendLine("S0|radio model=" + std::string(Flex::kMaxLine - 20, 'x'));
  // "S0|radio model=" has 15 characters, so the whole line is kMaxLine - 5 long and just fits.
  ASSERT_TRUE(WaitUntil([&] { return r.probe.Model().size() == Flex::kMaxLine - 20; }, 10s));
  // This text is 25 bytes over the limit and carries no line ending, so the link has to end on the
  // length alone and not wait for the end of the line.
  r.radio.Send("S0|radio model=" + std::string(Flex::kMaxLine + 10, 'y'));
  ASSERT_TRUE(WaitUntil([&] { return !r.probe.Linked(); }, 10s));
  EXPECT_EQ(r.flex->ReadState().error().text, "flex: not connected");
}

TEST(FlexLink, RepliesAreMatchedToTheirCommands) {
  LogCapture log;
  LinkedRadio r("127.0.0.63");
  auto& p = r.probe;
  const auto sent = p.SentCmds();
  // The cases below answer opening commands by number, so these must still be waiting for a reply.
  ASSERT_TRUE(sent.contains(3));

  struct Case {
    std::string reply;      // after the "R"
    std::string logged;     // the error line, or empty for none
  };
  // A code other than zero is logged with the command it answers. "0" and "00000000" both mean
  // success, and further bars after the code do no harm. An unknown number is logged with an empty
  // command, and a number that cannot be read, such as "x", counts as 0.
  const std::vector<Case> cases = {
      {"3|50000015|", "cat: Flex: cmd error R3 code=\"50000015\" cmd=\"sub tx all\""},
      {"4|0|", ""},
      {"6|00000000|some|data", ""},
      {"5", ""},  // no bar: ignored, entry stays
      {"999|1|", "cat: Flex: cmd error R999 code=\"1\" cmd=\"\""},
      {"x|2|", "cat: Flex: cmd error R0 code=\"2\" cmd=\"\""},
  };
  for (const auto& c : cases) {
    // Emptying the log first leaves each case with only its own lines.
    log.Take();
    r.radio.SendLine("R" + c.reply);
    // The reader works on its own thread, so the log is looked at only after Sync.
    r.Sync();
    auto lines = log.Take();
    std::erase_if(lines, [](const std::string& l) { return l.find("cmd error") == std::string::npos; });
    EXPECT_EQ(lines, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged}) << c.reply;
  }
  // A reply removes its command whether it reports success or an error. Command 5 stays because
  // its reply had no bar and was ignored.
  auto left = p.SentCmds();
  EXPECT_FALSE(left.contains(3));
  EXPECT_FALSE(left.contains(4));
  EXPECT_FALSE(left.contains(6));
  EXPECT_TRUE(left.contains(5));
}

TEST(FlexLink, PendingSplitAndSpotFollowTheirReplies) {
  LinkedRadio r("127.0.0.64");
  auto& p = r.probe;
  p.SetPendingSplit(500);
  p.SetPendingSplit(501);
  p.SetPendingSpot(502, "w1aw");
  p.SetPendingSpot(503, "K1ABC");
  r.radio.SendLine("R501|50000001|1");  // refused: nothing follows
  // The reply's text is the number of the new slice: "1" leads to the command "slice s 1 tx=1".
  r.radio.SendLine("R500|0|1");
  // The blanks around the spot number are dropped, so " 3 " files the spot under 3. The call is
  // kept as given by number, but in upper case in the map by call.
  r.radio.SendLine("R502|0| 3 ");
  // The code is not zero, so spot 4 must not appear in either map.
  r.radio.SendLine("R503|1|4");
  ASSERT_TRUE(r.radio.WaitText("slice s 1 tx=1"));
  r.Sync();
  int follows = 0;
  for (const auto& t : r.radio.Texts()) follows += t.starts_with("slice s ");
  // Exactly one follow-up shows that the refused split 501 sent nothing.
  EXPECT_EQ(follows, 1);
  EXPECT_EQ(p.SpotCall(), (std::map<int, std::string>{{3, "w1aw"}}));
  EXPECT_EQ(p.SpotByCall(), (std::map<std::string, int>{{"W1AW", 3}}));
  // Refused requests leave the pending lists just as the accepted ones do.
  EXPECT_EQ(p.PendingCount(), 0u);
}

TEST(FlexLink, UnansweredCommandsAreForgottenAfterTheReplyWindow) {
  LogCapture log;
  auto flex = NewFlex("127.0.0.65", 1, false);
  FlexProbe p{*flex};
  p.SetPendingSplit(1);
  p.SetPendingSpot(2, "W1AW");
  // Without a link Send returns 0, yet the command still takes a number and is recorded, which is
  // what fills the window here.
  for (int i = 0; i < Flex::kReplyWindow + 100; ++i) EXPECT_EQ(p.Send("sub meter all"), 0);  // no link
  auto sent = p.SentCmds();
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(Flex::kReplyWindow));
  // The commands are numbered 1 to kReplyWindow + 100 and the newest kReplyWindow are kept, so 1
  // to 100 are gone and 101 is the oldest.
  EXPECT_EQ(sent.begin()->first, 101);
  // The pending split 1 and spot 2 go together with the forgotten commands of the same numbers.
  EXPECT_EQ(p.PendingCount(), 0u);
  // A reply this late is still logged as an error, but the command's text is no longer known.
  p.Reply("1|7|");
  EXPECT_EQ(log.Count("cat: Flex: cmd error R1 code=\"7\" cmd=\"\""), 1);
}

TEST(FlexLink, ACommandWithALineBreakOrControlByteIsNotWritten) {
  LogCapture log;
  LinkedRadio r("127.0.0.66");
  const auto before = r.radio.Lines().size();
  // The NUL case needs its explicit length of 3, otherwise the string would end after "x".
  for (const std::string& bad : std::vector<std::string>{"cwx send \"A\"\nxmit 1", "slice t 0 1.0\r", std::string("x\0y", 3), "a\x1b", "a\tb"}) {
    log.Take();
    EXPECT_EQ(r.probe.Send(bad), 0) << Quote(bad);
    EXPECT_EQ(log.Lines().size(), 1u) << Quote(bad);
  }
  EXPECT_GT(r.probe.Send("xmit 0"), 0);
  ASSERT_TRUE(r.radio.WaitText("xmit 0"));
  // The valid command was sent last, so a count of exactly one more shows that none of the refused
  // ones reached the radio before it.
  EXPECT_EQ(r.radio.Lines().size(), before + 1);
}

TEST(FlexLink, TheRadioClosingLeavesNoLinkAndNoLogLine) {
  LogCapture log;
  LinkedRadio r("127.0.0.67");
  // The handshake's own line may come a moment after the link is up.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& l : log.Lines())
      if (l.starts_with("cat: Flex: handshake ok")) return true;
    return false;
  }));
  // Drops the lines of the opening, so that the checks below see only what the closing logs.
  log.Take();
  r.radio.Close();
  ASSERT_TRUE(WaitUntil([&] { return !r.probe.Linked(); }));
  EXPECT_TRUE(log.Lines().empty()) << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(r.flex->ReadState().error().text, "flex: not connected");
  r.flex->Disconnect();  // the link is gone already: nothing to log
  EXPECT_TRUE(log.Lines().empty()) << ::testing::PrintToString(log.Lines());

  // The same driver object can connect again after the radio has closed the link.
  ASSERT_TRUE(r.flex->Connect());
  ASSERT_TRUE(r.radio.WaitLinks(2));
  r.flex->Disconnect();
  // Ending a live link on purpose logs one line, unlike the two silent cases above.
  EXPECT_EQ(log.Count("cat: Flex: disconnected"), 1);
}

TEST(FlexLink, ASpotTriggeredOnTheRadioCallsBackOnATaskOfItsOwn) {
  LinkedRadio r("127.0.0.68");
  std::promise<void> release;
  // A shared future can be copied, which the callback needs because std::function stores only
  // copyable callables.
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::pair<std::string, std::int64_t>> clicks;
  r.flex->SetOnSpotClick([&, released](const std::string& call, std::int64_t hz) {
    {
      // The callback runs on another thread than the test, so both take the lock around clicks.
      std::lock_guard lock(mu);
      clicks.emplace_back(call, hz);
    }
    released.wait();  // the application is slow; the reader must go on
  });
  r.probe.SetSpotCall(3, "W1AW");
  r.radio.SendLine("M10000003|spot 3 triggered");
  r.radio.SendLine("S0|spot 4 triggered");  // no callsign stored for 4
  r.Sync();                                 // the reader went past the blocked callback
  release.set_value();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return !clicks.empty();
  }));
  // Leaves time for a wrong second callback, such as one for spot 4, to show up.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(mu);
  // The trigger line names no frequency, so the callback gets 0.
  EXPECT_EQ(clicks, (std::vector<std::pair<std::string, std::int64_t>>{{"W1AW", 0}}));
}

TEST(FlexLink, TheManagerReconnectsALostLinkNoSoonerThanEveryFiveSeconds) {
  FakeFlex radio({.ip = "127.0.0.69"});
  // With a clock moved by hand, the five seconds between dials can be tested to the tenth without
  // waiting for them.
  auto clock = std::make_shared<testing::FakeClock>();
  Manager m(nullptr, clock);
  m.SetPollInterval(50ms);
  m.Start(NewFlex("127.0.0.69", radio.Port(), false));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 10s));
  EXPECT_EQ(m.State().Backend, "flex");

  radio.Close();
  ASSERT_TRUE(WaitUntil([&] { return !m.State().Connected; }, 10s));
  EXPECT_EQ(m.State().Error, "flex: not connected");
  // At 4.9 s the manager must not dial yet. The real pause that follows gives its poll thread time
  // to do so wrongly.
  clock->Advance(4900ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(radio.Links(), 1);
  // This brings the total to 5.0 s, at which the second dial is due.
  clock->Advance(100ms);
  ASSERT_TRUE(radio.WaitLinks(2));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 10s));
  m.Stop();
}

}  // namespace
}  // namespace karvex::cat
