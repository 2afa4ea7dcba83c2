/*
 * Checks the PstRotator client against FakePst, a UDP socket on loopback that records the client's
 * datagrams and answers on the port above its own. Command tests send and then read what arrived;
 * heading tests that need an answer run the call on a second thread, wait for the query and only
 * then reply. Waiting for the query matters because the client binds its reply port before
 * sending, so an answer sent afterwards has a socket to land on. The rest covers silence, a taken
 * reply port, bad addresses and the digit parser.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>

#include "station/rotator/pst/fake_pst.h"
#include "station/rotator/pst/pst.h"

namespace karvex::pst {
namespace {

using ::testing::StartsWith;
using testing::FakePst;
using testing::SendFrom;
using testing::UdpSocket;
using namespace std::chrono_literals;

Timeouts Quick() { return Timeouts{.send = 2000ms, .reply = 300ms}; }
// For tests that expect an answer, where a slow machine should not turn into a timeout; Quick
// suits those that run into the deadline.
Timeouts Patient() { return Timeouts{.send = 2000ms, .reply = 20000ms}; }

TEST(Pst, DatagramsSent) {
  struct Case {
    std::function<karvex::Status(const Client&)> op;
    const char* sent;
  };
  // An elevation of 181 or -1 is dropped and the turn still goes out, while the limits 0 and 180
  // are sent. An azimuth of 400 wraps to 40.
  const Case cases[] = {
      {[](const Client& c) { return c.GoTo(400, true, 30); },
       "<PST><AZIMUTH>40</AZIMUTH><ELEVATION>30</ELEVATION></PST>"},
      {[](const Client& c) { return c.GoTo(400, true, 181); }, "<PST><AZIMUTH>40</AZIMUTH></PST>"},
      {[](const Client& c) { return c.GoTo(400, true, -1); }, "<PST><AZIMUTH>40</AZIMUTH></PST>"},
      {[](const Client& c) { return c.GoTo(400, false, 30); }, "<PST><AZIMUTH>40</AZIMUTH></PST>"},
      {[](const Client& c) { return c.GoTo(-90, true, 0); },
       "<PST><AZIMUTH>270</AZIMUTH><ELEVATION>0</ELEVATION></PST>"},
      {[](const Client& c) { return c.GoTo(5, true, 180); },
       "<PST><AZIMUTH>5</AZIMUTH><ELEVATION>180</ELEVATION></PST>"},
      {[](const Client& c) { return c.Stop(); }, "<PST><STOP>1</STOP></PST>"},
      {[](const Client& c) { return c.Park(); }, "<PST><PARK>1</PARK></PST>"},
  };
  FakePst program;
  const Client c = Client::New("127.0.0.1", program.Port(), Quick());
  for (const auto& k : cases) {
    ASSERT_TRUE(k.op(c)) << k.sent;
    // Receive gives nothing if no datagram comes within its limit, so a lost command fails the
    // comparison instead of hanging the test.
    EXPECT_EQ(program.Receive(), k.sent);
  }
}

TEST(Pst, HeadingReplies) {
  struct Case {
    const char* reply;
    int azimuth;  // -1: none
  };
  // The minus sign is not part of the digit run, so "AZ:-45" reads as 45, not 315.
  const Case cases[] = {{"AZ:123", 123}, {"AZ:450", 90}, {"AZ:-45", 45}, {"AZ:", -1}, {"\xff\xfe", -1}};
  FakePst program;
  const Client c = Client::New("127.0.0.1", program.Port(), Patient());
  for (const auto& k : cases) {
    auto call = std::async(std::launch::async, [&] { return c.Heading(); });
    EXPECT_EQ(program.Receive(), "<PST>AZ?</PST>");
    program.Reply(k.reply);
    auto got = call.get();
    EXPECT_EQ(got.reply, k.reply);
    if (k.azimuth >= 0) {
      ASSERT_TRUE(got.azimuth) << k.reply << ": " << got.azimuth.error().text;
      EXPECT_EQ(*got.azimuth, k.azimuth);
    } else {
      ASSERT_FALSE(got.azimuth);
      EXPECT_EQ(got.azimuth.error().text, "no azimuth in reply " + Quote(k.reply));
    }
  }
}

TEST(Pst, ReplyOnlyFromTheProgramsHost) {
  FakePst program;
  const Client c = Client::New("127.0.0.1", program.Port(), Patient());
  // A second loopback address gives the datagram a different source host without needing another
  // machine.
  int stranger = UdpSocket("127.0.0.2", 0);
  ASSERT_GE(stranger, 0);
  auto call = std::async(std::launch::async, [&] { return c.Heading(); });
  ASSERT_TRUE(program.Receive());
  // Sent ahead of the real answer, so a client that took whatever came first would report 111.
  SendFrom(stranger, program.Port() + 1, "AZ:111");  // another host's answer is dropped
  program.Reply("AZ:222");
  auto got = call.get();
  ASSERT_TRUE(got.azimuth) << got.azimuth.error().text;
  EXPECT_EQ(*got.azimuth, 222);
  ::close(stranger);
}

TEST(Pst, SilenceLongRepliesAndABusyReplyPort) {
  FakePst program;
  const int replyPort = program.Port() + 1;
  {
    auto got = Client::New("127.0.0.1", program.Port(), Quick()).Heading();
    ASSERT_FALSE(got.azimuth);
    EXPECT_EQ(got.azimuth.error().text, fmt::format("no reply on :{}: i/o timeout", replyPort));
    // This also empties the program's queue. A query left there would satisfy the next block's
    // Receive before its own client had bound the reply port.
    EXPECT_EQ(program.Receive(), "<PST>AZ?</PST>");
  }
  {
    // A flood in one datagram is cut to 512 bytes before it is kept.
    const Client c = Client::New("127.0.0.1", program.Port(), Patient());
    auto call = std::async(std::launch::async, [&] { return c.Heading(); });
    ASSERT_TRUE(program.Receive());
    program.Reply(std::string(1500, 'x'));
    auto got = call.get();
    // The rest of the 1500-byte datagram is discarded, not delivered by a later read.
    EXPECT_EQ(got.reply.size(), kMaxReplyBytes);
    ASSERT_FALSE(got.azimuth);
    EXPECT_LT(got.azimuth.error().text.size(), 400u);
  }
  {
    // Holding the reply port makes the client's bind fail, which happens before its query is sent.
    int busy = UdpSocket("127.0.0.1", replyPort);
    ASSERT_GE(busy, 0);
    auto got = Client::New("127.0.0.1", program.Port(), Quick()).Heading();
    ASSERT_FALSE(got.azimuth);
    EXPECT_THAT(got.azimuth.error().text, StartsWith(fmt::format("listen :{} for PstRotator reply: ", replyPort)));
    EXPECT_FALSE(program.Receive(100ms));  // nothing is asked when the answer cannot be heard
    ::close(busy);
  }
}

TEST(Pst, AddressDefaultsAndFailures) {
  EXPECT_EQ(Client::New("", 0).host(), "127.0.0.1");
  EXPECT_EQ(Client::New("", 0).port(), 12000);
  EXPECT_EQ(Client::New("pst.lan", 65536).port(), 12000);
  EXPECT_EQ(Client::New("pst.lan", 12345).port(), 12345);
  // A name with spaces does not resolve, so the failure comes from the lookup and no datagram is
  // sent.
  auto bad = Client::New("no such host.invalid", 5000, Quick()).Stop();
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text, StartsWith("dial PstRotator at no such host.invalid:5000: "));
  auto unknown = Client::New("no such host.invalid", 5000, Quick()).Heading();
  EXPECT_THAT(unknown.azimuth.error().text, StartsWith("query PstRotator: dial PstRotator at no such host.invalid:5000: "));
  // The reply port would be 65536, one above the highest there is, and the client refuses it
  // before making a socket.
  auto top = Client::New("127.0.0.1", 65535, Quick()).Heading();
  EXPECT_THAT(top.azimuth.error().text, StartsWith("listen :65536 for PstRotator reply: "));
}

TEST(Pst, ParseAzimuth) {
  struct Case {
    const char* text;
    bool found;
    int azimuth;
  };
  // "AZ:360.5" stops at the point, and 360 wraps to 0. The twenty nines overflow 64 bits and count
  // as no azimuth, while the largest signed 64-bit value still parses.
  const Case cases[] = {{"AZ:123", true, 123},   {"AZ:450", true, 90}, {"AZ:-45", true, 45},
                        {"AZ:360.5", true, 0},   {"007", true, 7},     {"no digits", false, 0},
                        {"", false, 0},          {"AZ:99999999999999999999", false, 0},
                        {"AZ:9223372036854775807", true, static_cast<int>(9223372036854775807LL % 360)}};
  for (const auto& c : cases) {
    // No successful parse can give -1, so a result reported as found but never stored would show.
    int az = -1;
    EXPECT_EQ(parseAzimuth(c.text, az), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(az, c.azimuth) << c.text;
    }
  }
}

}  // namespace
}  // namespace karvex::pst
