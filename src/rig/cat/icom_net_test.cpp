/*
 * Tests the transport, and the driver on top of it, against FakeNetRadio on loopback addresses,
 * judging them by the packets the fake recorded, the captured log lines and the returned values.
 * The fake and the transport work on threads of their own, so the tests wait for a state with
 * WaitFor or WaitUntil rather than for a fixed time. Long silences are played by a clock with a
 * movable offset. Declaration order matters: logs, radios and sink data stand before the transport
 * that uses them, so they are destroyed after it.
 */
#include "rig/cat/icom_net.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "rig/cat/icom_net_fake.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using icn::Bytes;
using testing::FakeNetRadio;
using testing::LogCapture;
using testing::WaitUntil;

// expectNoSecret searches the log for the start of this text, so the two must change together.
constexpr const char* kPassword = "s3cret-pass-20chars!";

// The header holds its numbers low byte first, the type at bytes 4-5 and the sequence at 6-7, so a
// packet needs at least eight bytes here. be32 reads body fields stored the other way round: 00 00
// 3E 80 is 16000.
std::uint16_t seqOf(const Bytes& p) { return static_cast<std::uint16_t>(p[6] | (p[7] << 8)); }
std::uint16_t typeOf(const Bytes& p) { return static_cast<std::uint16_t>(p[4] | (p[5] << 8)); }
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The packets the program sent on a stream, idle packets left out.
std::vector<Bytes> sent(const FakeNetRadio& radio, FakeNetRadio::Stream s) {
  std::vector<Bytes> out;
  for (auto& p : radio.Received(s)) {
    // An idle packet is a bare 16-byte header of type kData. How many of them fall between others
    // depends on timing, so leaving them out gives the rest fixed positions.
    if (!(p.size() == 16 && typeOf(p) == icn::kData)) out.push_back(p);
  }
  return out;
}

IcomNetDial dialOf(const std::string& user = "user", AudioSink sink = {}) {
  return IcomNetDial{"127.0.0.2", user, kPassword, "Karvex", 0x94, std::make_shared<CancelSignal>(), std::move(sink)};
}

// A UDP socket holding a local port, as another program would.
struct PortHolder {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  PortHolder() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~PortHolder() { ::close(fd); }
};

// A transport dialed to a fresh fake radio.
struct Connected {
  // Declared before `t`, so the transport is destroyed while the radio is still running and can
  // take its goodbye.
  FakeNetRadio radio{{}};
  std::shared_ptr<CIVTransport> t;
  // `tweak` is a plain function pointer, so a lambda passed here cannot capture anything. After a
  // failed dial `t` stays null, which is why tests assert it before use.
  explicit Connected(IcomNetOptions tweak(IcomNetOptions) = nullptr) {
    auto options = radio.NetOptions();
    if (tweak) options = tweak(options);
    auto dialed = DialIcomNet(dialOf(), options);
    EXPECT_TRUE(dialed) << dialed.error().text;
    if (dialed) t = *dialed;
  }
};

// Looks for the encoded password as well: the encoding is a fixed table lookup and could be turned
// back into the text.
void expectNoSecret(const LogCapture& log) {
  const auto encoded = icn::EncodeCredential(kPassword);
  const std::string encodedText(encoded.begin(), encoded.end());
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find(encodedText), std::string::npos) << line;
  }
}

// Follows one session from the first greeting to the goodbye and checks sequence numbers, sizes
// and the fields that depend on the radio's answers.
TEST(IcomNet, DialSpeaksTheLoginSequenceAndCloseSaysGoodbye) {
  LogCapture log;
  FakeNetRadio radio({});
  auto t = DialIcomNet(dialOf(), radio.NetOptions());
  ASSERT_TRUE(t) << t.error().text;

  auto ctrl = sent(radio, FakeNetRadio::kCtrl);
  ASSERT_GE(ctrl.size(), 5u);
  // are-you-there 0, are-you-ready 1, login 1, token confirmation 2, connection information 3.
  std::vector<std::pair<std::uint16_t, std::size_t>> want = {{0, 16}, {1, 16}, {1, 128}, {2, 64}, {3, 144}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seqOf(ctrl[i]), want[i].first) << i;
    EXPECT_EQ(ctrl[i].size(), want[i].second) << i;
  }
  EXPECT_EQ(typeOf(ctrl[0]), icn::kAreYouThere);
  // Bytes 12-15 name the receiver. The program can know this identifier just from the radio's
  // answer to its greeting.
  EXPECT_EQ(ctrl[1][12] | (ctrl[1][13] << 8) | (ctrl[1][14] << 16) | (ctrl[1][15] << 24),
            static_cast<int>(FakeNetRadio::RadioID(FakeNetRadio::kCtrl)));
  const Bytes& login = ctrl[2];
  // The name "user" after encoding. Each byte's table index is its value plus its position: u is
  // 117+0, s is 115+1, e is 101+2 and r is 114+3, so u and r share index 117 and both become 0x5C.
  // Zeros fill the 16-byte field.
  EXPECT_EQ((std::vector<std::uint8_t>(login.begin() + 64, login.begin() + 80)),
            (std::vector<std::uint8_t>{0x5C, 0x22, 0x55, 0x5C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes& confirm = ctrl[3];
  EXPECT_EQ(confirm[21], 0x02);
  // The token from the login reply comes back, low byte first.
  EXPECT_EQ(confirm[28] | (confirm[29] << 8) | (confirm[30] << 16) | (confirm[31] << 24), 0x11223344);
  const Bytes& info = ctrl[4];
  EXPECT_EQ(info[42], 0x00);
  EXPECT_EQ(info[43], 0x90);  // the hardware address the radio announced
  EXPECT_EQ(info[112], 0);    // no sink: no audio
  EXPECT_EQ(be32(info, 116), 16000u);

  auto civ = sent(radio, FakeNetRadio::kCIV);
  // The open packet has 22 bytes with 0xC0 at byte 16; byte 21 is 0x04 to open and 0 in the
  // packets that close. Its inner counter at bytes 19-20 is high byte first, unlike the sequence
  // number in the header.
  auto open = radio.WaitFor(FakeNetRadio::kCIV, [](const Bytes& p) { return p.size() == 22 && p[16] == 0xC0; });
  ASSERT_TRUE(open);
  EXPECT_EQ(seqOf(*open), 1);
  EXPECT_EQ((*open)[17], 0x01);
  EXPECT_EQ(((*open)[19] << 8) | (*open)[20], 1);
  EXPECT_EQ((*open)[21], 0x04);
  EXPECT_TRUE(radio.Received(FakeNetRadio::kAudio).empty());

  // Clearing both records lets the counts below cover the closing packets alone.
  radio.Clear(FakeNetRadio::kCtrl);
  radio.Clear(FakeNetRadio::kCIV);
  ASSERT_TRUE((*t)->Close());
  auto count = [&](FakeNetRadio::Stream s, const std::function<bool(const Bytes&)>& match) {
    auto all = radio.Received(s);
    return std::count_if(all.begin(), all.end(), match);
  };
  // The radio reads on its own thread, so the three disconnects per stream are waited for before
  // the close packets are counted.
  ASSERT_TRUE(WaitUntil([&] { return count(FakeNetRadio::kCtrl, [](const Bytes& p) { return typeOf(p) == 5; }) == 3; }));
  EXPECT_TRUE(WaitUntil([&] { return count(FakeNetRadio::kCIV, [](const Bytes& p) { return typeOf(p) == 5; }) == 3; }));
  EXPECT_EQ(count(FakeNetRadio::kCIV, [](const Bytes& p) { return p.size() == 22 && p[16] == 0xC0 && p[21] == 0; }), 3);
  // A second Close succeeds and does nothing more: the log line below is still there a single
  // time.
  EXPECT_TRUE((*t)->Close());  // once only
  EXPECT_EQ(log.CountContaining("sent disconnect to rig"), 1);
  EXPECT_EQ(log.CountContaining("icom net: LOGIN OK, token 0x11223344"), 1);
  expectNoSecret(log);
}

// Shortens the renewal period to 50 ms so that two token renewals can be seen quickly.
TEST(IcomNet, KeepAliveAndTokenRenewal) {
  FakeNetRadio radio({});
  auto options = radio.NetOptions();
  options.timing.renewal = 50ms;
  auto t = DialIcomNet(dialOf(), options);
  ASSERT_TRUE(t) << t.error().text;
  auto renewal = [&](std::uint16_t seq) {
    return radio.WaitFor(FakeNetRadio::kCtrl, [seq](const Bytes& p) { return p.size() == 64 && seqOf(p) == seq; });
  };
  // The renewals go on from the dial's numbering, whose last packet, the connection information,
  // was 3. The inner counter at bytes 22-23 has the same value but is stored high byte first.
  for (std::uint16_t seq : {4, 5}) {
    auto r = renewal(seq);
    ASSERT_TRUE(r) << seq;
    EXPECT_EQ((*r)[21], 0x05);
    EXPECT_EQ(((*r)[22] << 8) | (*r)[23], seq);
    EXPECT_EQ((*r)[36], 0x07);
    EXPECT_EQ((*r)[37], 0x98);
  }
  // Idle packets on both streams keep the session.
  for (auto s : {FakeNetRadio::kCtrl, FakeNetRadio::kCIV}) {
    // Idle packets carry sequence 0 and use up no numbers, so the renewals above still come as 4
    // and 5.
    EXPECT_TRUE(radio.WaitFor(s, [](const Bytes& p) { return p.size() == 16 && typeOf(p) == 0 && seqOf(p) == 0; }));
  }
}

// Each case breaks one step of the dial. A token of 0 counts as a rejection even with error code
// 0, and an error code counts as one even with a valid token.
TEST(IcomNet, DialFailuresAreWordedForTheUser) {
  struct Case {
    const char* name;
    FakeNetRadio::Options radio;
    std::string wantError;
    std::string wantLog;
  } cases[] = {
      {"rejected token", {.token = 0}, "login rejected — check the rig's Network User1 ID/Password",
       "icom net: LOGIN REJECTED (err=0x00000000) — wrong Network User1 ID/Password"},
      {"error code", {.loginError = 0xFFFFFFFF}, "login rejected — check the rig's Network User1 ID/Password",
       "LOGIN REJECTED (err=0xFFFFFFFF)"},
      {"no token", {.answerLogin = false}, "login timed out (no token) — check host/credentials",
       "icom net: login TIMED OUT (no token in 5s) — check host/credentials"},
      {"silent radio", {.answerHello = false}, "control handshake: handshake timeout",
       "icom net: control handshake FAILED (rig unreachable at 127.0.0.2:"},
  };
  for (auto& c : cases) {
    LogCapture log;
    FakeNetRadio radio(c.radio);
    auto options = radio.NetOptions();
    // Both limits are cut to 300 ms so the time-out cases end soon. The "5s" in the expected log
    // line is fixed wording and does not follow this value.
    options.timing.login = 300ms;
    options.timing.handshake = 300ms;
    auto t = DialIcomNet(dialOf(), options);
    ASSERT_FALSE(t) << c.name;
    EXPECT_EQ(t.error().text, c.wantError) << c.name;
    EXPECT_EQ(log.CountContaining(c.wantLog), 1) << c.name;
    // A dial that fails on the control stream must not have touched the CI-V stream.
    EXPECT_TRUE(radio.Received(FakeNetRadio::kCIV).empty()) << c.name;
    expectNoSecret(log);
  }
}

// Shows that Interrupt, called from another thread, ends Connect during the handshake. Three
// greetings 50 ms apart take far less than the 4 s limit, and the error text tells a canceled dial
// from a timed-out one.
TEST(IcomNet, InterruptEndsTheHandshakeThatKeepsGreeting) {
  FakeNetRadio radio({.answerHello = false});
  auto options = radio.NetOptions();
  options.timing.areYouThereRepeat = 50ms;  // the handshake itself keeps its 4 s
  auto driver = NewIcomNet("127.0.0.2", "user", kPassword, 0x94, "", {}, options);
  // Declared after `driver`, so it is joined before the driver it calls is destroyed.
  std::jthread interrupt([&] {
    // Greeted again and again while the radio stays silent.
    radio.WaitFor(FakeNetRadio::kCtrl, [&](const Bytes&) {
      // The packet passed in is ignored; a fresh copy of the record is counted on each call. This
      // works because WaitFor holds no lock while it calls the match.
      auto all = radio.Received(FakeNetRadio::kCtrl);
      return std::count_if(all.begin(), all.end(), [](const Bytes& p) { return typeOf(p) == icn::kAreYouThere; }) >= 3;
    });
    driver->Interrupt();
  });
  auto st = driver->Connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "control handshake: dial canceled");
}

TEST(IcomNet, GarbageOnEveryStreamIsSurvived) {
  LogCapture log;
  Connected c;
  ASSERT_TRUE(c.t);
  // A fixed seed gives the same junk on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 63, so there are empty datagrams and ones shorter than a header. Even
    // rounds go to the control stream, odd ones to CI-V.
    Bytes junk(rng() % 64);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    if (junk.size() >= 8 && i % 2 == 0) {
      junk[4] = static_cast<std::uint8_t>(rng() % 8);  // a known type with a bad body
      junk[5] = 0;
      // A well-formed disconnect would rightly end the link and fail the Alive check at the end,
      // so that type is swapped out.
      if (junk[4] == icn::kDisconnect) junk[4] = icn::kData;
    }
    c.radio.Send(i % 2 == 0 ? FakeNetRadio::kCtrl : FakeNetRadio::kCIV, junk);
  }
  const Bytes reply = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0xFD};
  c.radio.SendCIV(60000, reply);
  std::array<std::uint8_t, 64> buf{};
  // The real payload comes through after the junk.
  ASSERT_TRUE(WaitUntil([&] {
    // Junk may have been queued as payloads too, so reading goes on until the exact reply turns
    // up.
    auto n = c.t->Read(buf);
    return n && *n == reply.size() && std::equal(reply.begin(), reply.end(), buf.begin());
  }));
  EXPECT_TRUE(dynamic_cast<AliveTransport*>(c.t.get())->Alive());
}

// The CI-V link cannot do without its local port, so a taken one fails the dial. A taken audio
// port is logged and leaves a working link.
TEST(IcomNet, BusyLocalPortsFailCIVButOnlyTheAudio) {
  {
    LogCapture log;
    FakeNetRadio radio({});
    PortHolder holder;
    auto options = radio.NetOptions();
    options.localCivPort = holder.port;
    auto t = DialIcomNet(dialOf(), options);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().text.starts_with(
        "dial CI-V (local :" + std::to_string(holder.port) + " — is the Icom Remote Utility still running?): "))
        << t.error().text;
  }
  {
    LogCapture log;
    FakeNetRadio radio({});
    PortHolder holder;
    auto options = radio.NetOptions();
    options.localAudioPort = holder.port;
    // A sink must be given even though it does nothing: without one the audio stream is not opened
    // and its port is not tried.
    auto t = DialIcomNet(dialOf("user", [](std::vector<std::uint8_t>) {}), options);
    ASSERT_TRUE(t) << t.error().text;
    EXPECT_EQ(log.CountContaining("icom audio: cannot bind local :" + std::to_string(holder.port) +
                                  " (Remote Utility running?): "),
              1);
    EXPECT_EQ(log.CountContaining("icom net: audio stream FAILED (CAT unaffected): "), 1);
  }
}

TEST(IcomNet, ReadHandsOutPayloadsInPieces) {
  Connected c;
  ASSERT_TRUE(c.t);
  ASSERT_TRUE(c.t->SetReadTimeout(20ms));
  std::array<std::uint8_t, 4> buf{};
  // A time-out is a success with 0 bytes, whereas Read after Close, at the end of this test, is an
  // error.
  EXPECT_EQ(*c.t->Read(buf), 0u);  // idle: nothing after the time-out

  Bytes ten = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 1, 2, 3, 4, 0xFD};
  c.radio.SendCIV(2, ten);
  std::vector<std::size_t> pieces;
  ASSERT_TRUE(WaitUntil([&] {
    auto n = c.t->Read(buf);
    if (n && *n > 0) pieces.push_back(*n);
    return pieces.size() == 3;
  }));
  // Ten bytes through a four-byte buffer come as 4, 4 and 2: the rest of a payload is kept for the
  // next Read.
  EXPECT_EQ(pieces, (std::vector<std::size_t>{4, 4, 2}));

  // With nobody reading, the newest 256 of 300 payloads stay.
  for (std::uint16_t i = 0; i < 300; ++i) {
    c.radio.SendCIV(static_cast<std::uint16_t>(3 + i), Bytes{0xFE, 0xFE, 0xE0, 0x94, 0x03, static_cast<std::uint8_t>(i),
                                                               static_cast<std::uint8_t>(i >> 8), 0xFD});
  }
  // The CI-V task answers a ping only after everything sent before it: then
  // all 300 have been queued.
  c.radio.Send(FakeNetRadio::kCIV, icn::Control(icn::kPing, 77, FakeNetRadio::RadioID(FakeNetRadio::kCIV), 0));
  ASSERT_TRUE(c.radio.WaitFor(FakeNetRadio::kCIV, [](const Bytes& p) { return typeOf(p) == icn::kPing && seqOf(p) == 77; }));
  std::array<std::uint8_t, 64> big{};
  std::optional<int> first;
  int count = 0;
  // The last payload's arrival is the state to wait for.
  ASSERT_TRUE(WaitUntil([&] {
    auto n = c.t->Read(big);
    if (n && *n > 0) {
      const int index = big[5] | (big[6] << 8);
      if (!first) first = index;
      ++count;
      return index == 299;
    }
    return false;
  }));
  // Of the indexes 0 to 299 the newest 256 are left, so the first one read is 300 - 256 = 44.
  EXPECT_EQ(*first, 44);  // the oldest 44 made room
  EXPECT_EQ(count, 256);

  ASSERT_TRUE(c.t->Close());
  EXPECT_FALSE(c.t->Read(buf));  // end of file
}

// Leaves gaps in the radio's sequence numbers and follows the retransmit requests. Several missing
// numbers share one packet with a body; a single one is asked for by a bare 16-byte packet with
// the number in its sequence field.
TEST(IcomNet, LostRadioPacketsAreAskedForAgain) {
  Connected c([](IcomNetOptions o) {
    o.timing.retransmitCheck = 30ms;
    return o;
  });
  ASSERT_TRUE(c.t);
  auto requests = [&] {
    std::vector<Bytes> out;
    for (auto& p : c.radio.Received(FakeNetRadio::kCIV)) {
      if (typeOf(p) == icn::kRetransmit) out.push_back(p);
    }
    return out;
  };
  const Bytes frame = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0xFD};
  c.radio.SendCIV(10, frame);
  // After 10 the next number is 13, so 11 and 12 are missing.
  c.radio.SendCIV(13, frame);
  auto both = c.radio.WaitFor(FakeNetRadio::kCIV, [](const Bytes& p) { return typeOf(p) == icn::kRetransmit; });
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 24u);
  // The body after the 16-byte header names each missing number twice, low byte first, which makes
  // 16 + 2 x 4 = 24 bytes.
  EXPECT_EQ((std::vector<std::uint8_t>(both->begin() + 16, both->end())),
            (std::vector<std::uint8_t>{11, 0, 11, 0, 12, 0, 12, 0}));
  c.radio.SendCIV(11, frame);
  // 12 is asked for alone until it has been asked for four times in all.
  ASSERT_TRUE(WaitUntil([&] {
    auto r = requests();
    // The 24-byte requests count as well, since they ask for 12 along with 11.
    return std::count_if(r.begin(), r.end(), [](const Bytes& p) { return p.size() == 24 || (p.size() == 16 && p[6] == 12); }) >= 4;
  }));
  c.radio.Clear(FakeNetRadio::kCIV);
  c.radio.SendCIV(14, frame);  // one packet through the task after the giving up
  ASSERT_TRUE(c.radio.WaitFor(FakeNetRadio::kCIV, [](const Bytes& p) { return p.size() == 16 && typeOf(p) == 0; }));
  for (auto& r : requests()) EXPECT_NE(r.size(), 24u);

  // A jump of 60 asks for nothing.
  c.radio.SendCIV(80, frame);
  c.radio.Clear(FakeNetRadio::kCIV);
  ASSERT_TRUE(c.radio.WaitFor(FakeNetRadio::kCIV, [](const Bytes& p) { return p.size() == 16 && typeOf(p) == 0; }));
  // With idle packets 150 ms apart by default, three packets take about 300 ms, long enough for
  // several of the 30 ms gap checks to have sent a request if they were going to.
  ASSERT_TRUE(c.radio.WaitFor(FakeNetRadio::kCIV, [&](const Bytes&) { return c.radio.Received(FakeNetRadio::kCIV).size() >= 3; }));
  EXPECT_TRUE(requests().empty());
}

// The transport keeps its last 1,024 sent packets for repeats. The open packet and 1,025 writes
// make sequences 1 to 1026, so 3 to 1026 are still held at the end.
TEST(IcomNet, RadioRetransmitRequestsAreAnsweredFromTheLast1024) {
  LogCapture log;
  Connected c;
  ASSERT_TRUE(c.t);
  const Bytes frame = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
  // Each write is one datagram sent at once. A burst of all 1,025 would
  // outrun the fake's receive buffer whenever a loaded machine holds its
  // task back, and the kernel drops what does not fit; so they go in
  // batches, each seen by the radio before the next. The newest (1026)
  // must have reached the radio before it is asked for again.
  constexpr int kBatch = 64;
  for (int i = 0; i < 1025; ++i) {
    ASSERT_TRUE(c.t->Write(frame));
    // Waits after every 64th write and after the last one, which stands alone because 1,025 is 16
    // x 64 + 1. At i = 63 the awaited sequence is 65.
    if ((i + 1) % kBatch != 0 && i != 1024) continue;
    const int seq = i + 2;  // sequence 1 is the open packet
    // 27 bytes are the 21 that precede a CI-V payload plus the six of the frame.
    ASSERT_TRUE(c.radio.WaitFor(FakeNetRadio::kCIV, [seq](const Bytes& p) { return p.size() == 27 && seqOf(p) == seq; }))
        << seq;
  }
  // Sequence 1 (the open packet) has been pushed out; the newest is kept.
  c.radio.Send(FakeNetRadio::kCIV, icn::Control(icn::kRetransmit, 1, FakeNetRadio::RadioID(FakeNetRadio::kCIV), 0));
  ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("icom net: retransmit MISS for seq 1 (already evicted)") == 1; }));
  // The first sending of 1026 is still on record and would satisfy the wait below, so it must go
  // first.
  c.radio.Clear(FakeNetRadio::kCIV);
  c.radio.Send(FakeNetRadio::kCIV, icn::Control(icn::kRetransmit, 1026, FakeNetRadio::RadioID(FakeNetRadio::kCIV), 0));
  auto again = c.radio.WaitFor(FakeNetRadio::kCIV, [](const Bytes& p) { return p.size() == 27 && seqOf(p) == 1026; });
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[16], 0xC1);
}

// A disconnect from the radio on either the control or the CI-V stream makes Alive false, and so
// does a silence longer than the 6 s limit.
TEST(IcomNet, AliveFollowsTheRadio) {
  for (auto stream : {FakeNetRadio::kCtrl, FakeNetRadio::kCIV}) {
    // A new radio and transport for each stream, since the disconnect ends the link.
    Connected c;
    ASSERT_TRUE(c.t);
    auto* alive = dynamic_cast<AliveTransport*>(c.t.get());
    ASSERT_NE(alive, nullptr);
    EXPECT_TRUE(alive->Alive());
    c.radio.Send(stream, icn::Control(icn::kDisconnect, 0, FakeNetRadio::RadioID(stream), 0));
    EXPECT_TRUE(WaitUntil([&] { return !alive->Alive(); })) << stream;
  }

  // Six seconds of silence, on a clock the test moves.
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  FakeNetRadio radio({});
  auto options = radio.NetOptions();
  // The offset is shared with the transport's copy of this function and is atomic, as the
  // transport's own tasks read the clock too.
  options.now = [offset] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset->load()); };
  auto t = DialIcomNet(dialOf(), options);
  ASSERT_TRUE(t);
  auto* alive = dynamic_cast<AliveTransport*>(t->get());
  EXPECT_TRUE(alive->Alive());
  *offset = std::chrono::nanoseconds(7s).count();
  EXPECT_FALSE(alive->Alive());
}

// The same disconnect that ends the link when the radio sends it must have no effect from another
// address and port.
TEST(IcomNet, DatagramsOfOtherSendersNeverArrive) {
  Connected c;
  ASSERT_TRUE(c.t);
  auto program = c.radio.ProgramAddress(FakeNetRadio::kCIV);
  ASSERT_TRUE(program);
  EXPECT_NE(program->sin_addr.s_addr, htonl(INADDR_ANY));  // bound to the route's address
  // Another local process aims a disconnect at the CI-V port.
  PortHolder intruder;
  const Bytes bye = icn::Control(icn::kDisconnect, 0, FakeNetRadio::RadioID(FakeNetRadio::kCIV), 0);
  ASSERT_EQ(::sendto(intruder.fd, bye.data(), bye.size(), 0, reinterpret_cast<const sockaddr*>(&*program),
                     sizeof *program),
            static_cast<ssize_t>(bye.size()));
  const Bytes frame = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0xFD};
  c.radio.SendCIV(2, frame);  // the radio's own packet, after the intruder's
  std::array<std::uint8_t, 16> buf{};
  // The radio's frame was sent later to the same socket. Once it has been read, the foreign
  // disconnect would have been handled as well, so the Alive check below means something.
  ASSERT_TRUE(WaitUntil([&] {
    auto n = c.t->Read(buf);
    return n && *n == frame.size();
  }));
  EXPECT_TRUE(dynamic_cast<AliveTransport*>(c.t.get())->Alive());
}

// Follows audio from the stream's opening through delivery to the sink and the radio's hang-up to
// the transport's Close.
TEST(IcomNet, ReceiveAudioReachesTheSink) {
  LogCapture log;
  FakeNetRadio radio({});
  std::mutex mu;
  std::vector<std::size_t> sizes;
  // The sink runs on the audio task, so the list it fills needs the mutex.
  auto sink = [&](std::vector<std::uint8_t> p) {
    std::lock_guard lock(mu);
    sizes.push_back(p.size());
  };
  auto t = DialIcomNet(dialOf("user", sink), radio.NetOptions());
  ASSERT_TRUE(t) << t.error().text;
  auto info = radio.WaitFor(FakeNetRadio::kCtrl, [](const Bytes& p) { return p.size() == 144; });
  ASSERT_TRUE(info);
  // Byte 112 asks for audio: 1 here, 0 in the dial without a sink.
  EXPECT_EQ((*info)[112], 1);
  EXPECT_EQ(log.CountContaining("icom audio: stream up (rig id 0xA0B0C002)"), 1);

  radio.SendAudio(1, 22);  // no audio byte: ignored
  radio.SendAudio(2, 23);
  for (std::uint16_t s = 3; s < 10; ++s) radio.SendAudio(s, 342);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    // Nine packets go out, but the 22-byte one has no payload. That leaves one of 23 bytes and
    // seven of 342, which reach the sink as 1 byte and 320 bytes each.
    return sizes.size() == 8;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(sizes[0], 1u);
    EXPECT_EQ(sizes[1], 320u);
  }
  // The log shows the first six payloads and no more. Counting starts at the 23-byte packet: its
  // head begins with length 0x17 and holds sequence 2 at bytes 6-7.
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(log.CountContaining(fmt::format("icom audio raw #{}: ", i)), 1) << i;
  EXPECT_EQ(log.CountContaining("icom audio raw #7"), 0);
  EXPECT_EQ(log.CountContaining("icom audio raw #1: len=23 head=17 00 00 00 00 00 02 00"), 1);

  radio.Send(FakeNetRadio::kAudio, icn::Control(icn::kDisconnect, 0, FakeNetRadio::RadioID(FakeNetRadio::kAudio), 0));
  ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("audio stream dropped by the rig") == 1; }));
  EXPECT_TRUE(dynamic_cast<AliveTransport*>(t->get())->Alive());  // CAT is not affected

  radio.Clear(FakeNetRadio::kAudio);
  ASSERT_TRUE((*t)->Close());
  // The goodbyes are sent before Close returns, but the radio reads them on
  // a thread of its own.
  auto goodbyes = [&] {
    auto audio = radio.Received(FakeNetRadio::kAudio);
    return std::count_if(audio.begin(), audio.end(), [](const Bytes& p) { return typeOf(p) == icn::kDisconnect; });
  };
  // Waiting for three or more ends the wait even when too many come; the exact check after it then
  // shows the number.
  EXPECT_TRUE(WaitUntil([&] { return goodbyes() >= 3; }));
  EXPECT_EQ(goodbyes(), 3);
  EXPECT_EQ(log.CountContaining("icom audio: stream closed"), 1);
}

// A command passes through the driver, the transport, UDP, the fake network radio and a
// pseudo-terminal to FakeCIV, and the reply takes the same way back.
TEST(IcomNet, DriverRunsOverTheNetworkEndToEnd) {
  LogCapture log;
  karvex::testing::FakeCIV civ(karvex::testing::FakeCIV::Icom(0x94));
  FakeNetRadio radio({.civPty = civ.Path()});
  auto driver = NewIcomNet("127.0.0.2", "user", kPassword, 0x94, "", {}, radio.NetOptions());
  driver->SetTiming(CIVTiming{.ack = 400ms, .read = 400ms, .quick = 200ms, .readerRead = 20ms});
  ASSERT_TRUE(driver->Connect());
  EXPECT_EQ(driver->Model(), civ::ModelName(0x94));
  auto st = driver->ReadState();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->FreqHz, 14'074'000);
  ASSERT_TRUE(driver->SetFrequency(7'074'000));
  // Asks FakeCIV itself, so the new frequency must have crossed the whole chain and not just the
  // driver's own state.
  EXPECT_EQ(civ.Get().freqHz, 7'074'000);
  driver->Disconnect();
  EXPECT_EQ(log.CountContaining("sent disconnect to rig"), 1);
  expectNoSecret(log);

  // A host of spaces counts as no host, so Connect fails before it tries the network.
  auto blank = NewIcomNet("  ", "user", kPassword, 0, "", {});
  auto err = blank->Connect();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text, "no rig host configured");
}

// While the control stream answers, a silent CI-V stream is bridged with the last good state for a
// grace time, then reported as an error. After the first failure the grace is longer.
TEST(IcomNet, SilentCIVStreamIsHeldThenReconnectedWithGrowingGrace) {
  LogCapture log;
  karvex::testing::FakeCIV civ(karvex::testing::FakeCIV::Icom(0x94));
  FakeNetRadio radio({.civPty = civ.Path()});
  auto driver = NewIcomNet("127.0.0.2", "user", kPassword, 0x94, "", {}, radio.NetOptions());
  driver->SetTiming(CIVTiming{.ack = 150ms, .read = 150ms, .quick = 100ms, .readerRead = 20ms});
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  // Real time still runs on top of the offset, so the probes keep a second's distance from the
  // limits to leave room for the reads' own time-outs.
  driver->SetClock([offset] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load()); });
  ASSERT_TRUE(driver->Connect());
  ASSERT_TRUE(driver->ReadState());

  // The control stream still answers: the radio is there, only CI-V is not.
  radio.SetCIVSilent(true);
  struct Probe {
    std::int64_t at;  // seconds after the last good read
    bool wantHeld;
  } probes[] = {{29, true}, {31, false}, {31 + 59, true}, {31 + 61, false}};
  // At 31 s the first grace has run out, and silence is counted afresh from there: 59 s later the
  // state is still held, 61 s later it is not. The two log lines below accordingly say 31s and
  // 1m1s.
  for (const auto& probe : probes) {
    *offset = probe.at;
    auto st = driver->ReadState();
    EXPECT_EQ(st.has_value(), probe.wantHeld) << probe.at;
    if (st) {
      EXPECT_EQ(st->FreqHz, 14'074'000) << probe.at;
    }
  }
  EXPECT_EQ(log.CountContaining("icom net: control link answers but no CI-V reply for 31s → reconnecting."), 1);
  EXPECT_EQ(log.CountContaining("icom net: control link answers but no CI-V reply for 1m1s → reconnecting."), 1);
}

// The radio logs in and keeps the link at any CI-V address; set to another
// one, it never answers a frame. That is held like any silence, then named.
TEST(IcomNet, RadioAtAnotherCIVAddressIsReportedAfterTheHold) {
  LogCapture log;
  karvex::testing::FakeCIV civ(karvex::testing::FakeCIV::Icom(0x94));
  FakeNetRadio radio({.civPty = civ.Path()});
  // The driver asks for 0x98 while the radio behind the fake answers at 0x94, so the login
  // succeeds and CI-V frames get no reply.
  auto driver = NewIcomNet("127.0.0.2", "user", kPassword, 0x98, "", {}, radio.NetOptions());
  driver->SetTiming(CIVTiming{.ack = 150ms, .read = 150ms, .quick = 100ms, .readerRead = 20ms});
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  driver->SetClock([offset] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load()); });
  const std::string text = "the radio does not answer at CI-V address 0x98; check the address";

  ASSERT_TRUE(driver->Connect());
  struct Probe {
    std::int64_t at;  // seconds after the link came up
    bool wantHeld;
  } probes[] = {{0, true}, {29, true}, {31, false}, {400, false}};
  // No read has ever succeeded, so the held state says connected with frequency 0. Unlike the
  // stream that once answered, this one gets no second grace: the error at 31 s is still there at
  // 400 s.
  for (const auto& probe : probes) {
    *offset = probe.at;
    auto st = driver->ReadState();
    ASSERT_EQ(st.has_value(), probe.wantHeld) << probe.at;
    if (st) {
      EXPECT_TRUE(st->Connected);
      EXPECT_EQ(st->FreqHz, 0);
    } else {
      EXPECT_EQ(st.error().text, text) << probe.at;
    }
  }

  // A new connection to the same silent address is not held again.
  driver->Disconnect();
  // The finding outlives Disconnect, so the first read after connecting again fails with the same
  // text. The message is logged once for all these failures.
  ASSERT_TRUE(driver->Connect());
  auto again = driver->ReadState();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, text);
  EXPECT_EQ(log.CountContaining("icom net: " + text), 1);
  driver->Disconnect();

  // At its own address the same radio answers at once.
  auto right = NewIcomNet("127.0.0.2", "user", kPassword, 0x94, "", {}, radio.NetOptions());
  right->SetTiming(CIVTiming{.ack = 150ms, .read = 150ms, .quick = 100ms, .readerRead = 20ms});
  ASSERT_TRUE(right->Connect());
  auto st = right->ReadState();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->FreqHz, 14'074'000);
}

}  // namespace
}  // namespace karvex::cat
