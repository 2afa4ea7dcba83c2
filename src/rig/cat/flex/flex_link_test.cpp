// The FlexRadio command link against a fake radio on loopback: the dial,
// the opening commands, the framing both ways, replies and the end of the
// link.
#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/applog/log_tail.h"
#include "rig/cat/flex/flex_testing.h"
#include "rig/cat/manager.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeFlex;
using karvex::testing::HangingListener;
using testing::LinkedRadio;
using testing::LogCapture;
using testing::OpeningCommands;
using testing::WaitUntil;

TEST(FlexLink, OpensWithTheTenCommandsNumberedFromOneAndConnectsOnce) {
  FakeFlex radio({.ip = "127.0.0.58"});
  auto flex = NewFlex("127.0.0.58", radio.Port(), false);
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(radio.WaitLines(10));
  std::vector<std::string> want;
  for (std::size_t i = 0; i < OpeningCommands().size(); ++i) {
    want.push_back(fmt::format("C{}|{}", i + 1, OpeningCommands()[i]));
  }
  auto lines = radio.Lines();
  lines.resize(10);
  EXPECT_EQ(lines, want);

  // The meter stream's commands follow; then, linked already, a second
  // Connect succeeds with no second link and nothing more written.
  ASSERT_TRUE(radio.WaitText("sub meter all"));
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
    auto flex = NewFlex(" 127.0.0.59 ", 0, false);
    ASSERT_TRUE(flex->Connect());
    EXPECT_TRUE(radio.WaitLinks(1));
    flex->Disconnect();
  }
  // An IPv6 literal is dialled in brackets; nothing listens there.
  auto v6 = NewFlex("::1", 1, false);
  auto err = v6->Connect();
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().text.starts_with("flex: connect ::1:1: dial tcp [::1]:1: ")) << err.error().text;

  auto none = NewFlex("  ", 4992, false);
  EXPECT_EQ(none->Connect().error().text, "flex: no radio IP configured");
}

TEST(FlexLink, InterruptEndsAHangingDialAtOnce) {
  HangingListener silent("127.0.0.60");
  auto flex = NewFlex("127.0.0.60", silent.Port(), false);
  auto dial = std::async(std::launch::async, [&] { return flex->Connect(); });
  // An interrupt that comes before the dial has set its cancel switch finds
  // nothing to fire, so it is repeated until the dial returns.
  ASSERT_TRUE(WaitUntil(
      [&] {
        flex->Interrupt();
        return dial.wait_for(10ms) == std::future_status::ready;
      },
      20s));
  auto err = dial.get();
  ASSERT_FALSE(err);
  // Ended by the interrupt, not by the listener or the dial limit.
  EXPECT_EQ(err.error().text, fmt::format("flex: connect 127.0.0.60:{0}: dial tcp 127.0.0.60:{0}: operation was canceled",
                                          silent.Port()));
  EXPECT_EQ(flex->ReadState().error().text, "flex: not connected");
}

TEST(FlexLink, ReadsHandleVersionAndMessageLinesWhateverTheirEnding) {
  LogCapture log;
  FakeFlex radio({.ip = "127.0.0.61", .greeting = {}});
  auto flex = NewFlex("127.0.0.61", radio.Port(), false);
  FlexProbe probe{*flex};
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(radio.WaitText("sub client all"));

  auto st = flex->ReadState();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->Connected);

  radio.Send("V1.4.0.0\r\n\r\n\nM10000001|hello\nS0|radio model=FLEX-6600\r\nS0 no bar here\nH1A2B\r\n");
  ASSERT_TRUE(WaitUntil([&] { return probe.HasHandle(); }));
  st = flex->ReadState();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Connected);
  EXPECT_EQ(st->Rig, "FLEX-6600");
  EXPECT_EQ(log.Count("cat: Flex: handshake ok, handle=\"1A2B\""), 1);
  EXPECT_EQ(log.Count("cat: Flex: radio \"V1.4.0.0\""), 1);
  EXPECT_EQ(log.Count("cat: Flex: msg \"M10000001|hello\""), 1);
  EXPECT_EQ(log.CountContaining("no bar"), 0);
  flex->Disconnect();
}

TEST(FlexLink, HostileRadioLinesStayOneLogEntryEach) {
  // The program's own log behind the rig layer's hook, as at start-up.
  applog::testing::FileLog file;
  karvex::testing::LogLines handed;
  SetLogHook([&](std::string_view line) {
    handed.Add(line);
    file.log.Print(line);
  });
  LinkedRadio r("127.0.0.64");
  // A line feed ends the radio's line; a carriage return inside one does not.
  const std::string forged = "\r15:44:00.000 cat: Flex: FORGED";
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
  ASSERT_TRUE(WaitUntil([&] { return handed.CountContaining("M10000002|last") == 1; }, std::chrono::seconds(20)));
  SetLogHook(nullptr);

  // A line of the link's own tasks (the spots' clearing after the handle)
  // may still be on its way into the file as the hook is taken away.
  EXPECT_TRUE(WaitUntil([&] { return file.Entries().size() >= handed.Lines().size(); }, std::chrono::seconds(20)));
  const auto entries = file.Entries();
  EXPECT_EQ(entries.size(), handed.Lines().size()) << "one entry per line logged";
  for (const auto& e : entries) {
    EXPECT_EQ(applog::testing::FileLog::Flaw(e), "") << e;
    EXPECT_FALSE(e.substr(13).starts_with("15:44:00.000")) << e;
  }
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
  ASSERT_TRUE(WaitUntil([&] { return r.probe.Model().size() == Flex::kMaxLine - 20; }, 10s));
  r.radio.Send("S0|radio model=" + std::string(Flex::kMaxLine + 10, 'y'));
  ASSERT_TRUE(WaitUntil([&] { return !r.probe.Linked(); }, 10s));
  EXPECT_EQ(r.flex->ReadState().error().text, "flex: not connected");
}

TEST(FlexLink, RepliesAreMatchedToTheirCommands) {
  LogCapture log;
  LinkedRadio r("127.0.0.63");
  auto& p = r.probe;
  const auto sent = p.SentCmds();
  ASSERT_TRUE(sent.contains(3));

  struct Case {
    std::string reply;      // after the "R"
    std::string logged;     // the error line, or empty for none
  };
  const std::vector<Case> cases = {
      {"3|50000015|", "cat: Flex: cmd error R3 code=\"50000015\" cmd=\"sub tx all\""},
      {"4|0|", ""},
      {"6|00000000|some|data", ""},
      {"5", ""},  // no bar: ignored, entry stays
      {"999|1|", "cat: Flex: cmd error R999 code=\"1\" cmd=\"\""},
      {"x|2|", "cat: Flex: cmd error R0 code=\"2\" cmd=\"\""},
  };
  for (const auto& c : cases) {
    log.Take();
    r.radio.SendLine("R" + c.reply);
    r.Sync();
    auto lines = log.Take();
    std::erase_if(lines, [](const std::string& l) { return l.find("cmd error") == std::string::npos; });
    EXPECT_EQ(lines, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged}) << c.reply;
  }
  auto left = p.SentCmds();
  EXPECT_FALSE(left.contains(3));
  EXPECT_FALSE(left.contains(4));
  EXPECT_FALSE(left.contains(6));
  EXPECT_TRUE(left.contains(5));
}

TEST(FlexLink, PendingSplitAndSpotFollowTheirReplies) {
  LinkedRadio r("127.0.0.78");
  auto& p = r.probe;
  p.SetPendingSplit(500);
  p.SetPendingSplit(501);
  p.SetPendingSpot(502, "w1aw");
  p.SetPendingSpot(503, "K1ABC");
  r.radio.SendLine("R501|50000001|1");  // refused: nothing follows
  r.radio.SendLine("R500|0|1");
  r.radio.SendLine("R502|0| 3 ");
  r.radio.SendLine("R503|1|4");
  ASSERT_TRUE(r.radio.WaitText("slice s 1 tx=1"));
  r.Sync();
  int follows = 0;
  for (const auto& t : r.radio.Texts()) follows += t.starts_with("slice s ");
  EXPECT_EQ(follows, 1);
  EXPECT_EQ(p.SpotCall(), (std::map<int, std::string>{{3, "w1aw"}}));
  EXPECT_EQ(p.SpotByCall(), (std::map<std::string, int>{{"W1AW", 3}}));
  EXPECT_EQ(p.PendingCount(), 0u);
}

TEST(FlexLink, UnansweredCommandsAreForgottenAfterTheReplyWindow) {
  LogCapture log;
  auto flex = NewFlex("127.0.0.65", 1, false);
  FlexProbe p{*flex};
  p.SetPendingSplit(1);
  p.SetPendingSpot(2, "W1AW");
  for (int i = 0; i < Flex::kReplyWindow + 100; ++i) EXPECT_EQ(p.Send("sub meter all"), 0);  // no link
  auto sent = p.SentCmds();
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(Flex::kReplyWindow));
  EXPECT_EQ(sent.begin()->first, 101);
  EXPECT_EQ(p.PendingCount(), 0u);
  p.Reply("1|7|");
  EXPECT_EQ(log.Count("cat: Flex: cmd error R1 code=\"7\" cmd=\"\""), 1);
}

TEST(FlexLink, ACommandWithALineBreakOrControlByteIsNotWritten) {
  LogCapture log;
  LinkedRadio r("127.0.0.66");
  const auto before = r.radio.Lines().size();
  for (const std::string& bad : std::vector<std::string>{"cwx send \"A\"\nxmit 1", "slice t 0 1.0\r", std::string("x\0y", 3), "a\x1b", "a\tb"}) {
    log.Take();
    EXPECT_EQ(r.probe.Send(bad), 0) << Quote(bad);
    EXPECT_EQ(log.Lines().size(), 1u) << Quote(bad);
  }
  EXPECT_GT(r.probe.Send("xmit 0"), 0);
  ASSERT_TRUE(r.radio.WaitText("xmit 0"));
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
  log.Take();
  r.radio.Close();
  ASSERT_TRUE(WaitUntil([&] { return !r.probe.Linked(); }));
  EXPECT_TRUE(log.Lines().empty()) << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(r.flex->ReadState().error().text, "flex: not connected");
  r.flex->Disconnect();  // the link is gone already: nothing to log
  EXPECT_TRUE(log.Lines().empty()) << ::testing::PrintToString(log.Lines());

  ASSERT_TRUE(r.flex->Connect());
  ASSERT_TRUE(r.radio.WaitLinks(2));
  r.flex->Disconnect();
  EXPECT_EQ(log.Count("cat: Flex: disconnected"), 1);
}

TEST(FlexLink, ASpotTriggeredOnTheRadioCallsBackOnATaskOfItsOwn) {
  LogCapture log;
  LinkedRadio r("127.0.0.68");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::pair<std::string, std::int64_t>> clicks;
  r.flex->SetOnSpotClick([&, released](const std::string& call, std::int64_t hz) {
    {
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
  // The reader hands out a click as it logs the trigger; both triggers were
  // read before the Sync, and only the stored one went out.
  EXPECT_EQ(log.CountContaining("triggered →"), 1);
  EXPECT_EQ(log.Count("cat: Flex: spot 3 triggered → \"W1AW\""), 1);
  std::lock_guard lock(mu);
  EXPECT_EQ(clicks, (std::vector<std::pair<std::string, std::int64_t>>{{"W1AW", 0}}));
}

TEST(FlexLink, TheManagerReconnectsALostLinkNoSoonerThanEveryFiveSeconds) {
  FakeFlex radio({.ip = "127.0.0.69"});
  auto clock = std::make_shared<testing::FakeClock>();
  Manager m(nullptr, clock);
  m.SetPollInterval(50ms);
  m.Start(NewFlex("127.0.0.69", radio.Port(), false));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 10s));
  EXPECT_EQ(m.State().Backend, "flex");

  radio.Close();
  ASSERT_TRUE(WaitUntil([&] { return !m.State().Connected; }, 10s));
  EXPECT_EQ(m.State().Error, "flex: not connected");
  clock->Advance(4900ms);
  // Each tick of a lost link looks at the clock; a few ticks at 4.9 s try nothing.
  const int reads = clock->Reads();
  ASSERT_TRUE(WaitUntil([&] { return clock->Reads() >= reads + 3; }, 20s));
  EXPECT_EQ(radio.Links(), 1);
  EXPECT_FALSE(m.State().Connected);
  clock->Advance(100ms);
  ASSERT_TRUE(radio.WaitLinks(2));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 10s));
  m.Stop();
}

// A radio that stops reading: the program's writes back up behind a small
// receive buffer until one finds no room within the write limit.
TEST(FlexLink, ARadioThatStopsReadingIsDroppedAndItsCommandsFailInsteadOfHanging) {
  LogCapture log;
  LinkedRadio r("127.0.0.75", false, {.receiveBuffer = 4096});
  r.radio.Stall(true);
  const std::string text(64 * 1024, 'E');
  auto flood = std::async(std::launch::async, [&]() -> Status {
    for (int i = 0; i < 4096; ++i) {
      if (auto st = r.flex->SendCW(text); !st) return st;
    }
    return {};
  });
  ASSERT_EQ(flood.wait_for(120s), std::future_status::ready) << "a write to the stuck radio never returned";
  const Status stuck = flood.get();
  ASSERT_FALSE(stuck) << "the radio never stopped taking lines";
  EXPECT_EQ(stuck.error().text, "flex: not connected");
  EXPECT_EQ(log.Count("cat: Flex: link dropped: the radio took nothing for 3 s"), 1);
  EXPECT_FALSE(r.probe.Linked());
  EXPECT_EQ(r.flex->ReadState().error().text, "flex: not connected");

  // Every command after it fails at once: nothing waits on the old link.
  const std::vector<std::pair<std::string, std::function<Status()>>> commands = {
      {"SetFrequency", [&] { return r.flex->SetFrequency(14'074'000); }},
      {"SetRFPower", [&] { return r.flex->SetRFPower(50); }},
      {"SendCW", [&] { return r.flex->SendCW("TEST"); }},
      {"SetPTT", [&] { return r.flex->SetPTT(true); }},
  };
  for (const auto& [name, run] : commands) {
    auto done = std::async(std::launch::async, run);
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << name;
    auto st = done.get();
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().text, "flex: not connected") << name;
  }
}

TEST(FlexLink, TheManagerShowsAStuckRadioDisconnectedAndRedialsIt) {
  FakeFlex radio({.ip = "127.0.0.76", .receiveBuffer = 4096});
  auto clock = std::make_shared<testing::FakeClock>();
  Manager m(nullptr, clock);
  m.SetPollInterval(50ms);
  m.Start(NewFlex("127.0.0.76", radio.Port(), false));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 20s));

  radio.Stall(true);
  const std::string text(64 * 1024, 'E');
  auto flood = std::async(std::launch::async, [&]() -> Status {
    for (int i = 0; i < 4096; ++i) {
      if (auto st = m.FlexDo([&](FlexController& c) { return c.SendCW(text); }); !st) return st;
    }
    return {};
  });
  ASSERT_EQ(flood.wait_for(120s), std::future_status::ready);
  const Status stuck = flood.get();
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().text, "flex: not connected");
  ASSERT_TRUE(WaitUntil([&] { return !m.State().Connected; }, 20s));
  EXPECT_EQ(m.State().Error, "flex: not connected");

  // The radio reads again; the next attempt links anew and commands reach it.
  radio.Stall(false);
  clock->Advance(Manager::kReconnectEvery);
  ASSERT_TRUE(radio.WaitLinks(2, 20s));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 20s));
  ASSERT_TRUE(m.SetFrequency(14'074'000));
  EXPECT_TRUE(radio.WaitText("slice t 0 14.074000", 20s));
  m.Stop();
}

TEST(FlexLink, SpotsToARadioThatIsBehindAreDroppedAndTheOperatorsCommandsStillGoThrough) {
  LogCapture log;
  LinkedRadio r("127.0.0.77", true, {.receiveBuffer = 4096});
  ASSERT_TRUE(r.radio.WaitText("spot clear", 20s));
  r.radio.Stall(true);
  constexpr int kFlood = 30'000;
  auto flood = std::async(std::launch::async, [&] {
    for (int i = 0; i < kFlood; ++i) {
      SpotInfo spot;
      spot.FreqHz = 14'000'000 + i;
      spot.Callsign = fmt::format("K{}AB", i);
      spot.Mode = "CW";
      spot.Comment = "cq de flood";
      r.flex->SendSpot(spot);
    }
  });
  ASSERT_EQ(flood.wait_for(120s), std::future_status::ready) << "a spot waited on the stuck radio";
  EXPECT_TRUE(r.probe.Linked());
  EXPECT_EQ(log.Count("cat: Flex: the radio is behind; spots are dropped until it catches up"), 1);

  r.radio.Stall(false);
  ASSERT_TRUE(r.flex->SetFrequency(14'074'000));
  ASSERT_TRUE(r.radio.WaitText("slice t 0 14.074000", 30s));
  int spots = 0;
  for (const auto& t : r.radio.Texts()) spots += t.starts_with("spot add ");
  EXPECT_GT(spots, 0);
  EXPECT_LT(spots, kFlood / 10) << "what waited for the radio was not bounded";

  // Caught up: the next spot is written and the run of drops is reported.
  SpotInfo last;
  last.FreqHz = 7'010'000;
  last.Callsign = "W1AW";
  last.Mode = "CW";
  r.flex->SendSpot(last);
  EXPECT_TRUE(r.radio.WaitCommand([](const std::string& t) { return t.find("callsign=W1AW") != std::string::npos; },
                                  30s));
  EXPECT_EQ(log.CountContaining("cat: Flex: the radio takes lines again; "), 1);
}

}  // namespace
}  // namespace karvex::cat
