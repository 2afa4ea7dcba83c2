// FlexRadio panadapter spots: the command, one spot per callsign, the
// replies and removals, the clearing of each new link.
#include <gtest/gtest.h>

#include "rig/cat/flex/flex_testing.h"
#include "rig/cat/manager.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeFlex;
using testing::LinkedRadio;
using testing::LogCapture;
using testing::WaitUntil;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// SpotAdd: the "spot add" command sent, with its timestamp checked against
// the clock and replaced by "<unix>".
std::string WithoutTime(const std::string& cmd, std::int64_t from, std::int64_t to) {
  auto at = cmd.find("timestamp=");
  if (at == std::string::npos) return cmd;
  auto end = cmd.find(' ', at);
  const std::int64_t t = std::stoll(cmd.substr(at + 10, end - at - 10));
  EXPECT_GE(t, from);
  EXPECT_LE(t, to);
  return cmd.substr(0, at) + "timestamp=<unix>" + (end == std::string::npos ? "" : cmd.substr(end));
}

TEST(FlexSpots, TheSpotCommandCarriesItsFieldsEncoded) {
  struct Case {
    std::string name;
    SpotInfo spot;
    std::string command;  // empty: nothing sent
  };
  const std::vector<Case> cases = {
      {"defaults",
       {14'025'000, "W1AW", "CW", "", "TWO WORDS", 0},
       "spot add rx_freq=14.025000 callsign=W1AW color=#FFFFA500 source=Karvex lifetime_seconds=1800 "
       "trigger_action=Tune timestamp=<unix> mode=CW comment=TWO\x7FWORDS"},
      {"own colour and lifetime",
       {7'074'000, "K1ABC", "FT8", "#FF00FF00", "", 120},
       "spot add rx_freq=7.074000 callsign=K1ABC color=#FF00FF00 source=Karvex lifetime_seconds=120 "
       "trigger_action=Tune timestamp=<unix> mode=DIGU"},
      {"unknown mode, padded call, control bytes in the comment",
       {21'074'123, " DL1XYZ ", "SSTV", "red lifetime_seconds=1", "a\tb\r\nc", -5},
       "spot add rx_freq=21.074123 callsign=DL1XYZ color=#FFFFA500 source=Karvex lifetime_seconds=1800 "
       "trigger_action=Tune timestamp=<unix> comment=a\x7F" "b\x7F\x7F" "c"},
      {"empty call", {14'025'000, "", "CW", "", "", 0}, ""},
      {"blank call", {14'025'000, "   ", "CW", "", "", 0}, ""},
      {"no frequency", {0, "W1AW", "CW", "", "", 0}, ""},
  };
  LinkedRadio r("127.0.0.130");
  for (const Case& c : cases) {
    r.radio.Clear();
    const auto from = Now();
    ASSERT_TRUE(r.flex->SendSpot(c.spot)) << c.name;
    r.Sync();
    auto texts = r.radio.Texts();
    if (c.command.empty()) {
      EXPECT_TRUE(texts.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(texts.size(), 1u) << c.name;
    EXPECT_EQ(WithoutTime(texts[0], from, Now()), c.command) << c.name;
  }
}

TEST(FlexSpots, OneSpotPerCallsign) {
  LinkedRadio r("127.0.0.131");
  auto adds = [&] {
    std::vector<std::string> out;
    for (const auto& t : r.radio.Texts()) {
      if (t.starts_with("spot remove")) out.push_back(t);
      if (t.starts_with("spot add")) out.push_back("add " + t.substr(t.find("callsign=") + 9, 4));
    }
    return out;
  };
  // Two spots before the first reply: both added, no remove between.
  ASSERT_TRUE(r.flex->SendSpot({14'025'000, "W1AW", "", "", "", 0}));
  ASSERT_TRUE(r.flex->SendSpot({14'026'000, "W1AW", "", "", "", 0}));
  auto cmds = r.radio.Commands();
  r.Sync();
  cmds = r.radio.Commands();
  ASSERT_GE(cmds.size(), 2u);
  EXPECT_EQ(adds(), (std::vector<std::string>{"add W1AW", "add W1AW"}));
  const int first = cmds[cmds.size() - 2].number, second = cmds.back().number;
  r.radio.SendLine(fmt::format("R{}|0|2", first));
  r.radio.SendLine(fmt::format("R{}|0|3", second));  // the last reply wins
  r.Sync();
  EXPECT_EQ(r.probe.SpotByCall(), (std::map<std::string, int>{{"W1AW", 3}}));

  // Later spots of that station, however written, replace spot 3 — also
  // after the radio removed it, and also with blanks around the call.
  r.radio.Clear();
  ASSERT_TRUE(r.flex->SendSpot({14'027'000, "w1aw", "", "", "", 0}));
  r.Sync();
  EXPECT_EQ(adds(), (std::vector<std::string>{"spot remove 3", "add w1aw"}));
  r.radio.SendLine(fmt::format("R{}|0|3", r.radio.Commands().back().number));
  r.radio.SendLine("S0|spot 3 removed");
  r.Sync();
  r.radio.Clear();
  ASSERT_TRUE(r.flex->SendSpot({14'028'000, " W1AW ", "", "", "", 0}));
  r.Sync();
  EXPECT_EQ(adds(), (std::vector<std::string>{"spot remove 3", "add W1AW"}));

  // An error reply drops the pending spot and remembers nothing.
  r.radio.SendLine(fmt::format("R{}|50000001|", r.radio.Commands().back().number));
  r.Sync();
  EXPECT_TRUE(r.probe.SpotByCall().empty());
  EXPECT_EQ(r.probe.PendingCount(), 0u);
}

TEST(FlexSpots, BeforeTheHandleNoSpotGoes) {
  FakeFlex radio({.ip = "127.0.0.132", .greeting = {}});
  auto flex = NewFlex("127.0.0.132", radio.Port(), true);
  EXPECT_EQ(flex->SendSpot({14'025'000, "W1AW", "", "", "", 0}).error().text, "flex: not connected");
  ASSERT_TRUE(flex->Connect());
  EXPECT_EQ(flex->SendSpot({14'025'000, "W1AW", "", "", "", 0}).error().text, "flex: not connected");
  flex->Disconnect();
}

TEST(FlexSpots, EachNewLinkClearsTheRadiosSpotsOnceTheHandleCame) {
  LogCapture log;
  FakeFlex radio({.ip = "127.0.0.133", .greeting = {}});
  auto flex = NewFlex("127.0.0.133", radio.Port(), true);
  FlexProbe p{*flex};
  p.SetSpotCall(9, "OLD");
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(radio.WaitText("sub spot all"));
  radio.SendLine("H1A2B");
  ASSERT_TRUE(radio.WaitText("spot clear"));
  // The line is written once the command has gone, a moment after the radio read it.
  ASSERT_TRUE(WaitUntil([&] { return log.Count("cat: Flex: spot clear sent") >= 1; }));
  EXPECT_TRUE(p.SpotCall().empty());
  EXPECT_EQ(log.Count("cat: Flex: spot clear sent"), 1);
  // The clearing waited for the handle: the log took them in that order.
  const auto lines = log.Lines();
  const auto handshake = std::find(lines.begin(), lines.end(), "cat: Flex: handshake ok, handle=\"1A2B\"");
  const auto cleared = std::find(lines.begin(), lines.end(), "cat: Flex: spot clear sent");
  EXPECT_LT(handshake, cleared);
  flex->Disconnect();

  // A link replaced before its handle: its task stops, sending nothing.
  radio.Clear();
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(radio.WaitText("sub spot all"));
  flex->Disconnect();
  // The new link's connect waits for the replaced link's task to end, so
  // a handle on the new link is cleared for once, by the new link's task.
  ASSERT_TRUE(flex->Connect());
  ASSERT_TRUE(radio.WaitLinks(3));
  EXPECT_FALSE(radio.WaitText("spot clear", 0ms));
  radio.SendLine("H1A2C");
  ASSERT_TRUE(radio.WaitText("spot clear"));
  flex->Disconnect();
  ASSERT_TRUE(flex->Connect());  // every task of the earlier links has ended
  EXPECT_EQ(log.Count("cat: Flex: spot clear sent"), 2);
  auto texts3 = radio.Texts();
  EXPECT_EQ(std::count(texts3.begin(), texts3.end(), "spot clear"), 1);
  flex->Disconnect();

  // Spots off: neither the subscription nor the clearing.
  FakeFlex quiet({.ip = "127.0.0.134"});
  auto off = NewFlex("127.0.0.134", quiet.Port(), false);
  ASSERT_TRUE(off->Connect());
  ASSERT_TRUE(quiet.WaitText("sub meter all"));
  // Everything the connect and a handle set off is read before a later command.
  quiet.SendLine("H1A2D");
  ASSERT_TRUE(WaitUntil([&] { return log.Count("cat: Flex: handshake ok, handle=\"1A2D\"") == 1; }));
  ASSERT_TRUE(off->SetTune(true));
  ASSERT_TRUE(quiet.WaitText("transmit tune on"));
  auto texts = quiet.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "sub spot all"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "spot clear"), 0);
  off->Disconnect();
}

TEST(FlexSpots, ASpotThroughTheManagerComesBackAsAClick) {
  FakeFlex radio({.ip = "127.0.0.135"});
  radio.Answer("spot add", {.code = "0", .data = "5"});
  auto flex = NewFlex("127.0.0.135", radio.Port(), true);
  std::mutex mu;
  std::vector<std::string> clicks;
  flex->SetOnSpotClick([&](const std::string& call, std::int64_t hz) {
    std::lock_guard lock(mu);
    clicks.push_back(fmt::format("{} {}", call, hz));
  });
  Manager m(nullptr);
  m.SetPollInterval(50ms);
  m.Start(flex);
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 10s));
  ASSERT_TRUE(radio.WaitText("spot clear"));
  m.SendSpot({14'025'000, "W1AW", "CW", "", "", 0});
  ASSERT_TRUE(radio.WaitCommand([](const std::string& t) { return t.starts_with("spot add rx_freq=14.025000"); }));
  FlexProbe p{*flex};
  ASSERT_TRUE(WaitUntil([&] { return p.SpotCall().contains(5); }));
  radio.SendLine("M10000005|spot 5 triggered");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return !clicks.empty();
  }));
  m.Stop();
  std::lock_guard lock(mu);
  EXPECT_EQ(clicks, std::vector<std::string>{"W1AW 0"});
}

}  // namespace
}  // namespace karvex::cat
