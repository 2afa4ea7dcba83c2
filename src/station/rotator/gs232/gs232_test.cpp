/*
 * Runs the GS-232 client against a scripted controller, on a loopback TCP socket or a
 * pseudo-terminal, and checks the exact bytes sent and the results and error texts returned.
 * Heading blocks until its reply or deadline, so where the test must answer, the call runs on a
 * second thread while the test thread reads the query and writes the reply. One peer serves
 * several calls in turn, and over TCP each call needs its own Accept because the client connects
 * anew.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "station/link/test_peer.h"
#include "station/rotator/gs232/gs232.h"

namespace karvex::gs232 {
namespace {

using devlink::testing::LoopbackPeer;
using devlink::testing::PtyPeer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Waits short enough that a silent controller costs the test little.
Timeouts Quick() { return Timeouts{.dial = 5000ms, .io = 5000ms, .reply = 300ms}; }

TEST(Gs232, GoToWritesTheWrappedAzimuthAndReadsNothing) {
  struct Case {
    int azimuth;
    const char* sent;
  };
  // The cases cover negative, full-turn and multi-turn input: 725 loses two turns and is padded to
  // "M005", and -720 comes out as "M000".
  const Case cases[] = {{-90, "M270\r"}, {360, "M000\r"}, {725, "M005\r"}, {5, "M005\r"}, {-720, "M000\r"}, {359, "M359\r"}};
  LoopbackPeer peer;
  for (const auto& c : cases) {
    // No reply is waited for, so the call ends before the peer even looks.
    ASSERT_TRUE(Client::New("127.0.0.1", peer.Port(), Quick()).GoTo(c.azimuth)) << c.azimuth;
    ASSERT_TRUE(peer.Accept());
    // Five bytes are the whole command: the letter, three digits and the carriage return.
    auto got = peer.ReadBytes(5);
    ASSERT_TRUE(got) << c.azimuth;
    EXPECT_EQ(std::string(got->begin(), got->end()), c.sent);
    // The client must have dropped its connection by itself, since the next case connects again.
    EXPECT_TRUE(peer.WaitClosed()) << c.azimuth;
  }
  ASSERT_TRUE(Client::New("127.0.0.1", peer.Port(), Quick()).Stop());
  ASSERT_TRUE(peer.Accept());
  auto stop = peer.ReadBytes(2);
  ASSERT_TRUE(stop);
  EXPECT_EQ(std::string(stop->begin(), stop->end()), "S\r");
}

TEST(Gs232, HeadingReplies) {
  struct Case {
    std::string sent;
    int azimuth;  // -1: no azimuth
    std::string reply;
  };
  // Of two headings on one line the first wins, and "AZ=1" fails because the pattern needs three
  // digits. The text is returned trimmed even where no azimuth is found.
  const Case cases[] = {
      {"AZ=045\r", 45, "AZ=045"},
      {"+0359\r\n", 359, "+0359"},
      {"AZ=360\r", 0, "AZ=360"},
      {"  AZ=010 AZ=020\n", 10, "AZ=010 AZ=020"},
      {"AZ=1\r", -1, "AZ=1"},
      {"hello\r", -1, "hello"},
      {"\xff\xfe" "AZ\r", -1, "\xff\xfe" "AZ"},
  };
  LoopbackPeer peer;
  for (const auto& c : cases) {
    auto call = std::async(std::launch::async, [&] { return Client::New("127.0.0.1", peer.Port(), Quick()).Heading(); });
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.ReadBytes(2), (std::vector<std::uint8_t>{'C', '\r'}));
    peer.Write(c.sent);
    auto got = call.get();
    EXPECT_EQ(got.reply, c.reply);
    if (c.azimuth >= 0) {
      ASSERT_TRUE(got.azimuth) << c.sent << ": " << got.azimuth.error().text;
      EXPECT_EQ(*got.azimuth, c.azimuth);
    } else {
      ASSERT_FALSE(got.azimuth) << c.sent;
      // The client builds this text with QuotePeer, so for these short replies, raw bytes
      // included, it has to give the same result as Quote.
      EXPECT_EQ(got.azimuth.error().text, "unrecognised azimuth reply " + Quote(c.reply));
    }
  }
}

TEST(Gs232, SilentDroppedAndEndlessControllers) {
  LoopbackPeer peer;
  auto heading = [&] {
    return std::async(std::launch::async, [&] { return Client::New("127.0.0.1", peer.Port(), Quick()).Heading(); });
  };
  {
    auto call = heading();
    ASSERT_TRUE(peer.Accept());
    // Ends after the 300 ms reply wait. A timeout is not treated as a broken link, so the message
    // carries no cause.
    auto got = call.get();  // the controller never answers
    ASSERT_FALSE(got.azimuth);
    EXPECT_EQ(got.azimuth.error().text, "no reply to \"C\"");
    EXPECT_EQ(got.reply, "");
  }
  {
    auto call = heading();
    ASSERT_TRUE(peer.Accept());
    peer.ReadBytes(2);
    peer.CloseConn();
    auto got = call.get();
    ASSERT_FALSE(got.azimuth);
    // What follows the colon is the link's own error, so only the prefix is compared.
    EXPECT_THAT(got.azimuth.error().text, StartsWith("no reply to \"C\": "));
  }
  {
    auto call = heading();
    ASSERT_TRUE(peer.Accept());
    peer.ReadBytes(2);
    peer.Write("  \r\n");  // a line end with nothing on it
    EXPECT_EQ(call.get().azimuth.error().text, "no reply to \"C\"");
  }
  {
    // A controller that talks without end: cut off, not collected for seconds.
    auto call = heading();
    ASSERT_TRUE(peer.Accept());
    peer.ReadBytes(2);
    // There is no line end in this, so the size limit has to stop the loop: with full 64-byte
    // reads the ninth brings 576 bytes, the first total above 512.
    peer.Write(std::string(4096, 'x'));
    auto got = call.get();
    ASSERT_FALSE(got.azimuth);
    EXPECT_THAT(got.azimuth.error().text, StartsWith("reply to \"C\" is longer than 512 bytes: \"xxx"));
    // More than 512 bytes were collected, so a message this short shows that the reply is quoted
    // only in part.
    EXPECT_LT(got.azimuth.error().text.size(), 400u);
  }
}

TEST(Gs232, AddressDefaultsAndLinkFailures) {
  EXPECT_EQ(Client::New("", 0).host(), "127.0.0.1");
  EXPECT_EQ(Client::New("", 0).port(), 4001);
  EXPECT_EQ(Client::New("arco.lan", 70000).port(), 4001);
  EXPECT_EQ(Client::New("arco.lan", 4002).port(), 4002);

  // A serial client without a port name has neither host nor port.
  auto none = Client::NewSerial("", 9600, Quick()).Heading();
  ASSERT_FALSE(none.azimuth);
  EXPECT_THAT(none.azimuth.error().text, StartsWith("connect ARCO :0: "));

  // /dev/null is not a directory, so no path below it can be opened. The baud of 0 shows up as
  // 9600 in the message.
  auto absent = Client::NewSerial("/dev/null/ttyACM9", 0).GoTo(10);
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error().text, StartsWith("open rotator /dev/null/ttyACM9 @ 9600 baud: "));
  auto absent4800 = Client::NewSerial("/dev/null/ttyACM9", 4800).Stop();
  EXPECT_THAT(absent4800.error().text, StartsWith("open rotator /dev/null/ttyACM9 @ 4800 baud: "));

  LoopbackPeer gone;
  // The port is read while the peer still listens; after that nothing accepts on it and the
  // connect fails.
  const int port = gone.Port();
  gone.StopListening();
  auto refused = Client::New("127.0.0.1", port, Quick()).GoTo(0);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text, StartsWith(fmt::format("connect ARCO 127.0.0.1:{}: ", port)));
}

TEST(Gs232, SerialController) {
  PtyPeer pty;
  Client c = Client::NewSerial(pty.Path(), 0, Quick());
  ASSERT_TRUE(c.GoTo(-90));
  EXPECT_EQ(pty.ReadUntil('\r'), "M270\r");

  // The reply comes in pieces, as a slow controller sends it.
  auto call = std::async(std::launch::async, [&] { return c.Heading(); });
  EXPECT_EQ(pty.ReadUntil('\r'), "C\r");
  // Without a line end the client keeps reading, and the 50 ms pause stays well inside its 300 ms
  // reply wait. The two pieces must join to "AZ=123".
  pty.Write("AZ");
  std::this_thread::sleep_for(50ms);
  pty.Write("=123\r");
  auto got = call.get();
  ASSERT_TRUE(got.azimuth) << got.azimuth.error().text;
  EXPECT_EQ(*got.azimuth, 123);

  auto silent = c.Heading();
  ASSERT_FALSE(silent.azimuth);
  EXPECT_EQ(silent.azimuth.error().text, "no reply to \"C\"");
}

}  // namespace
}  // namespace karvex::gs232
