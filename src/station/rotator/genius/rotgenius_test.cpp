/*
 * Checks the client at two levels. Tables feed made-up replies straight to parseStatus and
 * checkKF, while the link tests run a client call on a second thread and let the test thread play
 * the controller through a loopback peer. The client dials anew for each operation, so each call
 * needs its own Accept before the peer can read or write. Failures are compared by their text,
 * which makes the messages part of what is tested.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "station/link/test_peer.h"
#include "station/rotator/genius/rotgenius.h"

namespace karvex::rotgenius {
namespace {

using devlink::testing::LoopbackPeer;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Frame builds a status frame with each rotator's three fields at their
// offsets; the rest is filler the client must not read.
std::string Frame(std::string az1, std::string s1, std::string t1, std::string az2 = "180", std::string s2 = "0",
                  std::string t2 = "000") {
  // The dots also catch a wrong offset: a field slice that takes one in no longer reads as a
  // number and gives 0.
  std::string f = "|h" + std::string(kStatusBytes - 2, '.');
  // Replaces as many bytes as it puts in, so the frame stays at 72. Values must fill their field:
  // "7" as an azimuth would leave "7..", which reads as 0.
  auto put = [&](std::size_t at, const std::string& v) { f.replace(at, v.size(), v); };
  put(4, az1);
  put(14, s1);
  put(19, t1);
  put(38, az2);
  put(48, s2);
  put(53, t2);
  return f;
}

// For calls that have to wait out the reply deadline, hence the short io time.
Timeouts Quick() { return Timeouts{.dial = 5000ms, .io = 300ms}; }
// For calls that should end by a full reply or a closed link; 20 seconds keeps a slow machine from
// ending them by the deadline instead.
Timeouts Patient() { return Timeouts{.dial = 5000ms, .io = 20000ms}; }

TEST(RotGenius, StatusFields) {
  struct Case {
    std::string reply;
    int rotator;
    Reading want;
  };
  // Only 999 clears the sensor flag, so the unreadable "x1y" gives azimuth 0 with the sensor still
  // connected. The noise row shows that offsets count from "|h" and not from the start of the
  // reply.
  const Case cases[] = {
      {Frame("045", "1", "123"), 1, {45, true, 1, 123}},
      {Frame("045", "1", "123", "270", "2", "005"), 2, {270, true, 2, 5}},
      {Frame("045", "1", "123", "270", "2", "005"), 3, {45, true, 1, 123}},  // 3 reads rotator 1
      {Frame("999", "0", "999"), 1, {999, false, 0, -1}},
      {Frame(" 7 ", " ", "12 "), 1, {7, true, 0, 12}},
      {Frame("x1y", "?", "abc"), 1, {0, true, 0, 0}},
      {"noise" + Frame("300", "3", "001") + "tail", 1, {300, true, 3, 1}},
  };
  for (const auto& c : cases) {
    auto got = parseStatus(c.reply, c.rotator);
    ASSERT_TRUE(got) << c.reply << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.reply;
  }
  struct Short {
    std::string reply;
    std::size_t length;
  };
  // The second row is 74 bytes long but has just 71 from its marker, so it fails, and the message
  // gives the whole reply's length. The third is long enough but has no marker.
  const Short shorts[] = {{Frame("045", "1", "123").substr(0, 71), 71},
                          {"abc" + Frame("045", "1", "123").substr(0, 71), 74},
                          {std::string(100, 'x'), 100},
                          {"", 0}};
  for (const auto& s : shorts) {
    auto got = parseStatus(s.reply, 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, fmt::format("rotgenius: short |h reply ({} bytes)", s.length));
  }
}

TEST(RotGenius, AcknowledgementJudged) {
  struct Case {
    const char* reply;
    const char* error;  // "" accepted
  };
  // "FK" passes because a K anywhere outweighs an F; "k f" counts as no reply because the match is
  // case-sensitive.
  const Case cases[] = {{"K", ""}, {"FK", ""}, {"|AK\r\n", ""}, {"F", "rotgenius: GoTo rejected by the controller"},
                        {"", "rotgenius: no reply to GoTo"}, {"k f", "rotgenius: no reply to GoTo"}};
  for (const auto& c : cases) {
    auto got = checkKF(c.reply, "GoTo");
    EXPECT_EQ(got ? "" : got.error().text, c.error) << c.reply;
  }
}

TEST(RotGenius, ReadOverTheControlPort) {
  LoopbackPeer peer;
  const Client c = Client::New("127.0.0.1", peer.Port(), Patient());
  {
    auto call = std::async(std::launch::async, [&] { return c.Heading(2); });
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.ReadBytes(2), (std::vector<std::uint8_t>{'|', 'h'}));
    // The frame comes in two pieces.
    const std::string f = Frame("045", "1", "123", "999", "0", "999");
    // The first piece stops short of rotator 2's azimuth at offset 38, so the client has to keep
    // reading to get it.
    peer.Write(f.substr(0, 30));
    peer.Write(f.substr(30));
    auto got = call.get();
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->Value, (Reading{999, false, 0, -1}));
    EXPECT_EQ(got->Text, "999");
  }
  {
    // A frame cut short by a dropped link is the short-reply failure at once.
    auto call = std::async(std::launch::async, [&] { return c.Read(1); });
    ASSERT_TRUE(peer.Accept());
    peer.Write(Frame("045", "1", "123").substr(0, 40));
    peer.CloseConn();
    // Forty bytes already hold all of rotator 1's fields, yet the reply is refused: a reading
    // needs the whole frame.
    EXPECT_EQ(call.get().error().text, "rotgenius: short |h reply (40 bytes)");
  }
  {
    // A flood is read no further than the frame's length per read.
    auto call = std::async(std::launch::async, [&] { return c.Read(1); });
    ASSERT_TRUE(peer.Accept());
    peer.Write(std::string(20000, 'z'));
    auto got = call.get();
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text, StartsWith("rotgenius: short |h reply ("));
    // The message's fixed part is 27 characters long, so the number starts there, and stoul stops
    // at the space after it.
    EXPECT_LT(std::stoul(got.error().text.substr(27)), 2 * kStatusBytes);
  }
}

TEST(RotGenius, SilentController) {
  LoopbackPeer peer;
  const Client c = Client::New("127.0.0.1", peer.Port(), Quick());
  auto call = std::async(std::launch::async, [&] { return c.Read(1); });
  ASSERT_TRUE(peer.Accept());
  // The peer sends nothing, so the 300 ms deadline ends the read and the empty reply reaches
  // parseStatus, which reports 0 bytes rather than a timeout.
  EXPECT_EQ(call.get().error().text, "rotgenius: short |h reply (0 bytes)");
  auto stop = std::async(std::launch::async, [&] { return c.Stop(); });
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(peer.ReadBytes(2), (std::vector<std::uint8_t>{'|', 'S'}));
  EXPECT_EQ(stop.get().error().text, "rotgenius: no reply to Stop");
}

TEST(RotGenius, GoToCommandsAndAnswers) {
  struct Case {
    int rotator, azimuth;
    const char* sent;
    std::string answer;
    const char* error;
  };
  // Every answer is eight bytes, the count GoTo waits for, so no case runs into the 20-second
  // deadline. The commands show 400 clamped to 360, -5 to 000 and rotator 3 sent as 1.
  const Case cases[] = {
      {1, 90, "|A1090", "|A1090K\r", ""},        {2, 400, "|A2360", "KKKKKKKK", ""},
      {2, -5, "|A2000", "FFFFFFFK", ""},         {3, 10, "|A1010", "FFFFFFFF", "rotgenius: GoTo rejected by the controller"},
      {1, 360, "|A1360", "????????", "rotgenius: no reply to GoTo"},
  };
  LoopbackPeer peer;
  const Client c = Client::New("127.0.0.1", peer.Port(), Patient());
  for (const auto& k : cases) {
    auto call = std::async(std::launch::async, [&] { return c.GoTo(k.rotator, k.azimuth); });
    ASSERT_TRUE(peer.Accept());
    auto sent = peer.ReadBytes(6);
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::string(sent->begin(), sent->end()), k.sent);
    peer.Write(k.answer);
    auto got = call.get();
    EXPECT_EQ(got ? "" : got.error().text, k.error) << k.sent;
    EXPECT_TRUE(peer.Quiet(50ms));  // the command has no terminator
  }
  {
    // A short refusal is judged once the link closes, without waiting out the deadline.
    auto call = std::async(std::launch::async, [&] { return c.Stop(); });
    ASSERT_TRUE(peer.Accept());
    peer.ReadBytes(2);
    peer.Write("F");
    peer.CloseConn();
    EXPECT_EQ(call.get().error().text, "rotgenius: Stop rejected by the controller");
  }
}

TEST(RotGenius, AddressAndConnectFailure) {
  EXPECT_EQ(Client::New("rg.lan", 0).port(), 9006);
  EXPECT_EQ(Client::New("rg.lan", -4).port(), 9006);
  // Only 0 and below fall back to the default; a larger number is kept as given, with no upper
  // bound applied here.
  EXPECT_EQ(Client::New("rg.lan", 70000).port(), 70000);
  EXPECT_EQ(Client::New("", 1).host(), "");
  LoopbackPeer gone;
  const int port = gone.Port();
  // Taking the port from a listener and then closing it gives an address where the dial should be
  // refused. The dial's own error comes back through Stop with nothing put before it.
  gone.StopListening();
  auto got = Client::New("127.0.0.1", port, Quick()).Stop();
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text, StartsWith(fmt::format("dial tcp 127.0.0.1:{}: ", port)));
}

}  // namespace
}  // namespace karvex::rotgenius
