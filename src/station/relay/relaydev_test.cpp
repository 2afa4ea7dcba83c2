/*
 * Drives the relay boards through their factories against an HTTP stub, a pseudo-terminal and a
 * fake FTDI library. A test arranges how the other side answers, calls Set, Status or Close, and
 * compares both the result and what the other side received. Paths, frame bytes, the order of
 * library calls and whole error texts are therefore fixed here, and changing one of them in a
 * driver breaks a test. The two LAN reply parsers are also called directly with literal bodies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "station/link/test_peer.h"
#include "core/httpc/httpc.h"
#include "platform/ftdi/fake_library.h"
#include "station/relay/relaydev.h"
#include "testsupport/http_stub.h"

namespace karvex::relaydev {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using karvex::testing::HttpStub;
using karvex::testing::StubAnswer;
using platform::ftdi::Call;
using platform::ftdi::testing::FakeLoader;

using Flags = std::vector<bool>;

// The 20 s are longer than the default HTTP limit of 5 s, so with this context a LAN request is
// bounded by Options::httpTimeout.
Context Soon() { return Context::WithTimeout(std::chrono::seconds(20)); }

std::string Host(const HttpStub& stub) { return fmt::format("127.0.0.1:{}", stub.port()); }

// The fake stays with the test, which can go on scripting it and reading its records after the
// driver has been made.
Options WithFake(FakeLoader& f) {
  Options o;
  o.ftdi = f.Get();
  return o;
}

// ---- every board: the relay number ----------------------------------------

TEST(RelayRange, OutsideOneToCountFailsBeforeAnythingIsSentOrOpened) {
  HttpStub stub;
  devlink::testing::PtyPeer pty;
  FakeLoader fake;
  int opens = 0;
  Options counted;
  // The init-capture copies the default opener before the assignment replaces it, so the wrapper
  // counts and then opens as usual instead of calling itself.
  counted.openSerial = [&, base = counted.openSerial](const std::string& name, const platform::SerialConfig& cfg) {
    ++opens;
    return base(name, cfg);
  };
  struct Case {
    std::unique_ptr<Device> dev;
    int relay;
    const char* text;
  };
  std::vector<Case> cases;
  cases.push_back({NewWebswitch(Host(stub)), 0, "relay 0 out of range 1..5"});
  cases.push_back({NewWebswitch(Host(stub)), 6, "relay 6 out of range 1..5"});
  cases.push_back({NewKMTronic(Host(stub), "u", "p"), 9, "relay 9 out of range 1..8"});
  // A count of 0 means the default of 8 relays, which is the bound the message must show.
  cases.push_back({NewSerialRelay(pty.Path(), 0, counted), 9, "relay 9 out of range 1..8"});
  cases.push_back({NewSerialRelay(pty.Path(), 16, counted), -1, "relay -1 out of range 1..16"});
  // Relay 8 would fit the chip's eight pins. The configured count of 4 is what refuses it.
  cases.push_back({NewDenkovi("ABC", 4, WithFake(fake)), 8, "relay 8 out of range 1..4"});
  // A count of 6 is taken as 8, so the limit in the message is 8 and not 6.
  cases.push_back({NewDenkovi("ABC", 6, WithFake(fake)), 9, "relay 9 out of range 1..8"});
  for (auto& c : cases) {
    auto got = c.dev->Set(Soon(), c.relay, true);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text, c.text);
  }
  EXPECT_THAT(stub.Requests(), IsEmpty());
  EXPECT_EQ(opens, 0);
  // Silence can only be shown by waiting, hence the 100 ms.
  EXPECT_TRUE(pty.Quiet(std::chrono::milliseconds(100)));
  EXPECT_THAT(fake.lib->Calls(), IsEmpty());
}

TEST(RelayCount, ByKindAndConfiguredCount) {
  FakeLoader fake;
  // "h" leads nowhere: Count answers from the driver alone, without a request.
  EXPECT_EQ(NewWebswitch("h")->Count(), 5);
  EXPECT_EQ(NewKMTronic("h", "", "")->Count(), 8);
  EXPECT_EQ(NewSerialRelay("p", 0)->Count(), 8);
  EXPECT_EQ(NewSerialRelay("p", -3)->Count(), 8);
  EXPECT_EQ(NewSerialRelay("p", 16)->Count(), 16);
  EXPECT_EQ(NewSerialRelay("p", 255)->Count(), 255);
  EXPECT_EQ(NewSerialRelay("p", 300)->Count(), 255);  // its frame names the relay in one byte
  EXPECT_EQ(NewDenkovi("s", 4, WithFake(fake))->Count(), 4);
  // Only 4 gives a four-relay Denkovi here; 6 and 0 both end as 8.
  EXPECT_EQ(NewDenkovi("s", 6, WithFake(fake))->Count(), 8);
  EXPECT_EQ(NewDenkovi("s", 0, WithFake(fake))->Count(), 8);
}

// ---- the LAN boards ---------------------------------------------------------

TEST(Webswitch, SetAndStatusAskTheBoardsPaths) {
  HttpStub stub;
  // The text "whatever" shows that Set does not read the reply body.
  stub.Answer("/relaycontrol/on/3", StubAnswer::Ok("whatever"));
  stub.Answer("/relaycontrol/off/5", StubAnswer::Ok(""));
  // The reply names three of the five relays asked for. Relays 4 and 5 are expected as off.
  stub.Answer("/relaystate/get2/1$2$3$4$5$", StubAnswer::Ok("1,1\n2,0\n3,1\n"));
  auto dev = NewWebswitch(Host(stub));
  ASSERT_TRUE(dev->Set(Soon(), 3, true));
  ASSERT_TRUE(dev->Set(Soon(), 5, false));
  auto st = dev->Status(Soon());
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(*st, (Flags{true, false, true, false, false}));
  auto reqs = stub.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) EXPECT_EQ(r.Header("authorization"), "");
  // No answer is set for this path, so the stub's 404 becomes the error. The call comes after the
  // requests were copied and does not disturb the count of 3.
  EXPECT_EQ(dev->Set(Soon(), 1, true).error().text, "http 404: not found");
}

TEST(Webswitch, StatusLines) {
  struct Case {
    const char* body;
    Flags want;
  };
  // Lines that do not fit are skipped one by one and never fail the reply: relay numbers out of
  // range, one or three fields, or a value that is no number. "4,2" does read, but only the value
  // 1 means on.
  const Case cases[] = {
      {"1,1\n2,0\n3,1", {true, false, true, false, false}},
      {"2, 1", {false, true, false, false, false}},     // a blank after the comma is fine
      {"2 ,1", {false, false, false, false, false}},    // before it the number does not read
      {"9,1\n0,1\n-1,1", {false, false, false, false, false}},
      {"", {false, false, false, false, false}},
      {"1,1,1\n2\n3,x\n4,2", {false, false, false, false, false}},
      {"  4,1  \r\n4,0\n5,1\r\n", {false, false, false, false, true}},  // the later line wins
      {"+1,1\n+-2,1", {true, false, false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(webswitchStatus(c.body, 5), c.want) << c.body;
}

TEST(KMTronic, SetPathsAndBasicAuthentication) {
  HttpStub stub;
  stub.Answer("/FF0301", StubAnswer::Ok(""));
  stub.Answer("/FF0800", StubAnswer::Ok(""));
  ASSERT_TRUE(NewKMTronic(Host(stub), "admin", "s3cret")->Set(Soon(), 3, true));
  // An empty password beside a user still sends the header, as does an empty user beside a
  // password. Only both empty sends none.
  ASSERT_TRUE(NewKMTronic(Host(stub), "u", "")->Set(Soon(), 8, false));
  ASSERT_TRUE(NewKMTronic(Host(stub), "", "")->Set(Soon(), 8, false));
  ASSERT_TRUE(NewKMTronic(Host(stub), "", "pw")->Set(Soon(), 8, false));
  auto reqs = stub.Requests();
  // Must stop the test when it fails, as the lines below index four requests.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, "/FF0301");
  EXPECT_EQ(reqs[0].Header("authorization"), "Basic YWRtaW46czNjcmV0");  // admin:s3cret
  EXPECT_EQ(reqs[1].path, "/FF0800");
  EXPECT_EQ(reqs[1].Header("authorization"), "Basic dTo=");  // u: with an empty password
  EXPECT_EQ(reqs[2].Header("authorization"), "");
  EXPECT_EQ(reqs[3].Header("authorization"), "Basic OnB3");  // :pw
}

TEST(KMTronic, StatusDocument) {
  HttpStub stub;
  // Each odd element tests one rule: blanks round the 1 are trimmed, relay9 is beyond the 8
  // relays, relayX has no number, and "01" is not the text "1" and so stays off.
  stub.Answer("/status.xml", StubAnswer::Ok("<response><relay1>1</relay1><relay2>0</relay2><relay3> 1 </relay3>"
                                            "<relay9>1</relay9><relayX>1</relayX><relay4>01</relay4></response>"));
  auto st = NewKMTronic(Host(stub), "u", "secret-pw")->Status(Soon());
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(*st, (Flags{true, false, true, false, false, false, false, false}));
  EXPECT_EQ(stub.Requests().at(0).Header("authorization"), "Basic dTpzZWNyZXQtcHc=");

  struct Bad {
    const char* body;
    const char* part;
  };
  // `part` must appear in the message. It is empty where the reason comes from the XML parser, so
  // for those bodies only the common prefix is checked.
  const Bad bad[] = {
      {"<status><relay1>1</relay1></status>", "\"status\""},
      {"<response><relay1>1</relay1>", ""},
      {"not xml at all", ""},
      {"", ""},
  };
  for (const auto& b : bad) {
    auto got = kmStatus(b.body, 8);
    ASSERT_FALSE(got) << b.body;
    EXPECT_THAT(got.error().text, ::testing::StartsWith("kmtronic: bad status.xml: ")) << b.body;
    EXPECT_THAT(got.error().text, HasSubstr(b.part));
  }
}

TEST(LanGet, StatusesAndBodies) {
  HttpStub stub;
  // The blank line before the word checks that the body is trimmed before it goes into the error.
  stub.Answer("/relaystate/get2/1$2$3$4$5$", StubAnswer::Status(401, "  \r\n Unauthorized \n"));
  stub.Answer("/FF0101", StubAnswer::Status(204));
  stub.Answer("/FF0201", StubAnswer::Status(500, std::string(10000, 'x')));
  stub.Answer("/FF0301", StubAnswer::Status(403, "<h1>Forbidden</h1>\r\n<p>go away</p>\n"));
  // The spaces alone fill the cap, and the two tags put the body 21 bytes over it.
  stub.Answer("/status.xml", StubAnswer::Ok("<response>" + std::string(kMaxReplyBytes, ' ') + "</response>"));
  auto st = NewWebswitch(Host(stub))->Status(Soon());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "http 401: Unauthorized");

  auto km = NewKMTronic(Host(stub), "u", "hunter2");
  EXPECT_TRUE(km->Set(Soon(), 1, true));  // 204 with no body succeeds

  // A board's long error page is cut before it goes into the error.
  auto long500 = km->Set(Soon(), 2, true);
  ASSERT_FALSE(long500);
  EXPECT_THAT(long500.error().text, ::testing::StartsWith("http 500: xxxx"));
  // The 32 bytes leave room for "http 500: " (10 bytes) and the "…" added after the cut (3 bytes
  // in UTF-8).
  EXPECT_LT(long500.error().text.size(), kPeerTextLogBytes + 32);
  // CR and LF each become one blank, hence two blanks between the tags. The newline at the end is
  // trimmed away.
  EXPECT_EQ(km->Set(Soon(), 3, true).error().text, "http 403: <h1>Forbidden</h1>  <p>go away</p>");

  // A reply past the cap fails the call rather than being held.
  auto big = km->Status(Soon());
  ASSERT_FALSE(big);
  // The failure kind is compared instead of the text, so the HTTP layer's wording may change
  // freely.
  EXPECT_EQ(httpc::FailureOf(big.error()), httpc::Failure::TooLarge);
  for (const auto* e : {&st.error(), &long500.error(), &big.error()}) EXPECT_THAT(e->text, Not(HasSubstr("hunter2")));

  // A state reply cut off by the board is no state: reading the missing
  // relays as off would be a guess.
  stub.Answer("/relaystate/get2/1$2$3$4$5$", StubAnswer::Dropped("1,1\n2,1\n3,1\n", 5));
  auto cut = NewWebswitch(Host(stub))->Status(Soon());
  ASSERT_FALSE(cut);
  EXPECT_EQ(httpc::FailureOf(cut.error()), httpc::Failure::Transport);
}

TEST(LanGet, SlowBoardEndsAtTheCallersDeadlineOrTheOverallLimit) {
  HttpStub stub;
  stub.Answer("/relaystate/get2/1$2$3$4$5$", StubAnswer::Stalled());
  stub.Answer("/relaycontrol/on/2", StubAnswer::Stalled());
  auto dev = NewWebswitch(Host(stub));
  // 300 ms is below the default limit of 5 s, so the caller's deadline is what ends this request.
  auto st = dev->Status(Context::WithTimeout(std::chrono::milliseconds(300)));
  ASSERT_FALSE(st);
  EXPECT_EQ(httpc::FailureOf(st.error()), httpc::Failure::Timeout);

  Options o;
  // The reverse case: the caller allows 20 s and the driver's own limit of 300 ms ends the
  // request.
  o.httpTimeout = std::chrono::milliseconds(300);
  auto capped = NewWebswitch(Host(stub), o)->Status(Soon());
  ASSERT_FALSE(capped);
  EXPECT_EQ(httpc::FailureOf(capped.error()), httpc::Failure::Timeout);

  // A deadline already past sends nothing.
  const auto before = stub.Requests().size();
  Context gone;
  gone.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  // get finds a negative time left and returns before it reaches the HTTP client, so the request
  // count must not move.
  EXPECT_FALSE(dev->Set(gone, 1, true));
  EXPECT_EQ(stub.Requests().size(), before);

  std::stop_source cancel;
  Context ctx = Soon();
  ctx.cancel = cancel.get_token();
  // The helper waits until the stub has the request and only then cancels, so the stop hits an
  // exchange under way. It is declared after the stub and the stop source, so it is joined before
  // either is destroyed.
  std::jthread later([&] {
    stub.WaitForRequests(before + 1);
    cancel.request_stop();
  });
  auto cancelled = dev->Set(ctx, 2, true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(httpc::FailureOf(cancelled.error()), httpc::Failure::Cancelled);
  stub.Release();
}

TEST(LanGet, UnreachableBoardIsTheTransportsFailure) {
  // Take a port, then let it go, so nothing listens there.
  std::string dead;
  {
    HttpStub gone;
    dead = Host(gone);
  }
  auto st = NewWebswitch(dead)->Status(Soon());
  ASSERT_FALSE(st);
  EXPECT_EQ(httpc::FailureOf(st.error()), httpc::Failure::Transport);
}

// ---- the serial relay board ------------------------------------------------

TEST(SerialRelay, FramesAndRecordedState) {
  devlink::testing::PtyPeer pty;
  // The blanks and the line break round the name must be trimmed, or the port would not open.
  auto dev = NewSerialRelay("  " + pty.Path() + " \n", 16);
  ASSERT_TRUE(dev->Set(Soon(), 3, true));
  // The last byte is the sum of the first three: A0 + 03 + 01 = A4. Relay 16 off gives A0 + 10 +
  // 00 = B0 in the same way.
  EXPECT_EQ(pty.ReadBytes(4), (std::vector<std::uint8_t>{0xA0, 0x03, 0x01, 0xA4}));
  ASSERT_TRUE(dev->Set(Soon(), 16, false));
  EXPECT_EQ(pty.ReadBytes(4), (std::vector<std::uint8_t>{0xA0, 0x10, 0x00, 0xB0}));
  ASSERT_TRUE(dev->Set(Soon(), 1, false));
  EXPECT_EQ(pty.ReadBytes(4), (std::vector<std::uint8_t>{0xA0, 0x01, 0x00, 0xA1}));
  auto st = dev->Status(Soon());
  ASSERT_TRUE(st) << st.error().text;
  // A vector sized by the configured 16, with index 2 for relay 3. The two relays switched off
  // look the same as those never touched.
  Flags want(16, false);
  want[2] = true;
  EXPECT_EQ(*st, want);
  EXPECT_TRUE(pty.Quiet(std::chrono::milliseconds(100)));  // nothing is asked of the board
  EXPECT_TRUE(dev->Close());
  EXPECT_TRUE(dev->Close());
}

TEST(SerialRelay, FailedWriteKeepsTheStateAndTheNextCallReopens) {
  auto first = std::make_unique<devlink::testing::PtyPeer>();
  devlink::testing::PtyPeer second;
  std::string path = first->Path();
  int opens = 0;
  Options o;
  // `path` is captured by reference, so assigning it later sends the next open to the second
  // terminal while the driver still asks for COM7.
  o.openSerial = [&, base = o.openSerial](const std::string& name, const platform::SerialConfig& cfg) {
    ++opens;
    EXPECT_EQ(name, "COM7");
    EXPECT_EQ(cfg.baud, 9600);
    return base(path, cfg);
  };
  auto dev = NewSerialRelay("COM7", 8, o);
  ASSERT_TRUE(dev->Set(Soon(), 2, true));
  // Takes the first frame out of the terminal, which shows that the link worked before it is
  // pulled.
  ASSERT_TRUE(first->ReadBytes(4));

  first->Pull();  // the adapter is pulled; it comes back under another name
  path = second.Path();
  auto failed = dev->Set(Soon(), 5, true);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text, ::testing::StartsWith("write to COM7: "));
  // Still one open: the failed call does not reopen and retry by itself. The next operation does.
  EXPECT_EQ(opens, 1);

  auto st = dev->Status(Soon());
  ASSERT_TRUE(st) << st.error().text;
  // Status reopens the port although the state it returns is the driver's own record.
  EXPECT_EQ(opens, 2);
  // Relay 2 survives the change of port. Relay 5 is off because its frame was never written.
  EXPECT_EQ(*st, (Flags{false, true, false, false, false, false, false, false}));
  ASSERT_TRUE(dev->Set(Soon(), 5, true));
  // These are the first bytes the second terminal sees, so reopening did not send relay 2 again.
  EXPECT_EQ(second.ReadBytes(4), (std::vector<std::uint8_t>{0xA0, 0x05, 0x01, 0xA6}));
}

TEST(SerialRelay, NoPortOrAPortThatWillNotOpen) {
  auto none = NewSerialRelay("   ", 8);
  EXPECT_EQ(none->Set(Soon(), 1, true).error().text, "no COM port set for the USB relay board");
  EXPECT_EQ(none->Status(Soon()).error().text, "no COM port set for the USB relay board");
  // /dev/null is not a directory, so a path below it cannot be opened on a machine of any setup.
  auto absent = NewSerialRelay("/dev/null/ttyUSB9", 8);
  auto st = absent->Status(Soon());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text, ::testing::StartsWith("open /dev/null/ttyUSB9: "));
}

TEST(SerialRelay, OneOperationAtATimeFromManyThreads) {
  devlink::testing::PtyPeer pty;
  auto dev = NewSerialRelay(pty.Path(), 8);
  {
    // The threads are joined at the end of this block, so all 80 frames (320 bytes) are written
    // before the reading starts.
    std::vector<std::jthread> callers;
    for (int r = 1; r <= 8; ++r) {
      callers.emplace_back([&, r] {
        // Even rounds switch on and odd ones off, so the last round, k = 9, leaves the relay off
        // whatever the order of the threads.
        for (int k = 0; k < 10; ++k) {
          EXPECT_TRUE(dev->Set(Soon(), r, k % 2 == 0));
          EXPECT_TRUE(dev->Status(Soon()));
        }
      });
    }
  }
  // Frames never interleave: every 4 bytes is one whole frame.
  auto bytes = pty.ReadBytes(8 * 10 * 4);
  ASSERT_TRUE(bytes);
  for (std::size_t i = 0; i < bytes->size(); i += 4) {
    // The frame is rebuilt from its own relay and state bytes. Mixed frames would then show as a
    // wrong A0 or a wrong sum.
    auto f = serialFrame((*bytes)[i + 1], (*bytes)[i + 2] == 1);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), bytes->begin() + static_cast<long>(i))) << i;
  }
  EXPECT_EQ(*dev->Status(Soon()), Flags(8, false));  // the tenth of each was off
}

// ---- the Denkovi board -----------------------------------------------------

TEST(Denkovi, FirstOperationOpensInBitBangAndWritesTheRecordedState) {
  FakeLoader fake;
  auto dev = NewDenkovi(" ABC ", 8, WithFake(fake));
  ASSERT_TRUE(dev->Set(Soon(), 2, true));
  EXPECT_EQ(fake.lib->OpenedSerial(), "ABC");
  // Opening writes back the pins as found, here 00, and then Set writes relay 2 as bit 1, 02.
  EXPECT_EQ(fake.lib->Written(), (std::vector<std::uint8_t>{0x00, 0x02}));
  ASSERT_EQ(fake.lib->BitModes().size(), 1u);
  // Mask FF makes all eight pins outputs.
  EXPECT_EQ(fake.lib->BitModes()[0].mask, 0xFF);
  EXPECT_EQ(fake.lib->BitModes()[0].mode, 0x04);
  EXPECT_THAT(fake.lib->Bauds(), ElementsAre(9600u));
  // The pins are read before the first write, because a write would replace the very state the
  // driver wants to take over. A purge follows each write.
  EXPECT_THAT(fake.lib->Calls(), ElementsAre("FT_OpenEx", "FT_SetBitMode", "FT_SetBaudRate", "FT_GetBitMode",
                                             "FT_Write", "FT_Purge", "FT_Write", "FT_Purge"));
  ASSERT_TRUE(dev->Set(Soon(), 8, true));
  ASSERT_TRUE(dev->Set(Soon(), 2, false));
  // Each write carries all eight relays: 02 with relay 8 added is 82, and without relay 2 it is
  // 80.
  EXPECT_EQ(fake.lib->Written(), (std::vector<std::uint8_t>{0x00, 0x02, 0x82, 0x80}));
  EXPECT_EQ(*dev->Status(Soon()), (Flags{false, false, false, false, false, false, false, true}));

  // Close keeps the state; the next operation opens again and rewrites it,
  // without reading the pins a second time.
  EXPECT_TRUE(dev->Close());
  EXPECT_EQ(fake.lib->OpenHandles(), 0);
  EXPECT_TRUE(dev->Close());
  // If the driver read the pins again on reopening, it would take this 00 and lose relay 8. The 80
  // expected below shows that it uses its record.
  fake.lib->SetPins(0x00);  // as a board unplugged meanwhile would read
  ASSERT_TRUE(dev->Status(Soon()));
  EXPECT_EQ(fake.lib->Written().back(), 0x80);
  const auto calls = fake.lib->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FT_GetBitMode"), 1);
  EXPECT_EQ(fake.lib->OpenHandles(), 1);
  // Destroying the driver must release the handle too, without a call to Close.
  dev.reset();
  EXPECT_EQ(fake.lib->OpenHandles(), 0);
}

// A new driver (the program restarted, the device list saved) must not
// drop the relays of a board that an earlier driver switched: it takes the
// pins as it finds them and writes back only that same byte.
TEST(Denkovi, ANewDriverTakesTheRelaysAsTheBoardHoldsThem) {
  FakeLoader fake;
  // 05 is bits 0 and 2, so relays 1 and 3 are on before a driver exists.
  fake.lib->SetPins(0x05);
  auto dev = NewDenkovi("ABC", 8, WithFake(fake));
  EXPECT_EQ(*dev->Status(Soon()), (Flags{true, false, true, false, false, false, false, false}));
  // Status alone opens the board, and opening writes the byte just read, so no relay changes.
  EXPECT_EQ(fake.lib->Written(), (std::vector<std::uint8_t>{0x05}));
  ASSERT_TRUE(dev->Set(Soon(), 2, true));
  EXPECT_EQ(fake.lib->Written().back(), 0x07);
  // Ends the first driver, so the next one starts without a record and has to read the pins again.
  dev.reset();

  auto next = NewDenkovi("ABC", 4, WithFake(fake));
  ASSERT_TRUE(next->Set(Soon(), 1, false));
  // The second driver finds 07, writes it back and then clears bit 0 for 06. The 05 and the first
  // 07 come from the driver before it.
  EXPECT_EQ(fake.lib->Written(), (std::vector<std::uint8_t>{0x05, 0x07, 0x07, 0x06}));
  EXPECT_EQ(*next->Status(Soon()), (Flags{false, true, true, false}));
}

TEST(Denkovi, AFourRelayBoardUsesTheLowBits) {
  FakeLoader fake;
  auto dev = NewDenkovi("ABC", 4, WithFake(fake));
  ASSERT_TRUE(dev->Set(Soon(), 4, true));
  ASSERT_TRUE(dev->Set(Soon(), 1, true));
  // Relay 4 is bit 3, 08. Relay 1 then adds bit 0 for 09.
  EXPECT_EQ(fake.lib->Written(), (std::vector<std::uint8_t>{0x00, 0x08, 0x09}));
  EXPECT_EQ(*dev->Status(Soon()), (Flags{true, false, false, true}));
}

TEST(Denkovi, OpenFailures) {
  struct Case {
    const char* name;
    std::string serial;
    std::function<void(FakeLoader&)> arrange;
    std::string text;
    // A failure up to the reading of the pins leaves no handle open, while one in the first write
    // keeps the handle. That is why only the two write cases expect 1.
    int handlesLeft;
  };
  // The loader's own reason is appended to this text, as the first case shows.
  const std::string noLib =
      "FTDI D2XX driver (ftd2xx.dll) not found — install the FTDI D2XX driver / Denkovi software: ";
  const Case cases[] = {
      {"library missing", "ABC", [](FakeLoader& f) { *f.missing = "no USB here"; }, noLib + "no USB here", 0},
      {"no serial", "  ", [](FakeLoader&) {}, "no FTDI serial number set for the Denkovi board", 0},
      {"zero byte", std::string("AB\0C", 4), [](FakeLoader&) {}, "FTDI serial number holds a zero byte", 0},
      {"not found", "ABC", [](FakeLoader& f) { f.lib->Script(Call::OpenEx, {2}); },
       "cannot open Denkovi board \"ABC\" (FT_OpenEx status 2) — is it connected and not in use by another app?", 0},
      {"bit mode", "ABC", [](FakeLoader& f) { f.lib->Script(Call::SetBitMode, {4}); },
       "FT_SetBitMode failed (status 4)", 0},
      {"pins unread", "ABC", [](FakeLoader& f) { f.lib->Script(Call::GetBitMode, {4}); },
       "FT_GetBitMode failed (status 4)", 0},
      {"pins call missing", "ABC", [](FakeLoader& f) { f.lib->Remove(Call::GetBitMode); },
       "FTDI D2XX driver lacks FT_GetBitMode", 0},
      {"first write", "ABC", [](FakeLoader& f) { f.lib->Script(Call::Write, {4}); }, "FT_Write failed (status 4)", 1},
      {"call missing", "ABC", [](FakeLoader& f) { f.lib->Remove(Call::SetBitMode); },
       "FTDI D2XX driver lacks FT_SetBitMode", 0},
      {"write missing", "ABC", [](FakeLoader& f) { f.lib->Remove(Call::Write); }, "FTDI D2XX driver lacks FT_Write", 1},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so a scripted status or a removed call cannot reach the next one.
    FakeLoader fake;
    c.arrange(fake);
    auto dev = NewDenkovi(c.serial, 8, WithFake(fake));
    auto set = dev->Set(Soon(), 1, true);
    ASSERT_FALSE(set) << c.name;
    EXPECT_EQ(set.error().text, c.text) << c.name;
    EXPECT_EQ(fake.lib->OpenHandles(), c.handlesLeft) << c.name;
    // Holds for the failing writes too: the fake records none of their bytes.
    EXPECT_THAT(fake.lib->Written(), IsEmpty()) << c.name;
  }
}

TEST(Denkovi, LibraryLoadIsTriedAgainAfterAFailure) {
  FakeLoader fake;
  *fake.missing = "not yet";
  auto dev = NewDenkovi("ABC", 8, WithFake(fake));
  EXPECT_FALSE(dev->Status(Soon()));
  // The same driver must succeed now, so the failed load may not be remembered.
  fake.missing->clear();
  ASSERT_TRUE(dev->Status(Soon()));
  EXPECT_EQ(fake.lib->Written(), (std::vector<std::uint8_t>{0x00}));
}

// A failed write leaves the board as it was: Status must not report the
// relay as switched, and the next Set sends the whole wanted byte again.
TEST(Denkovi, FailedWriteIsNotReportedAsSwitched) {
  FakeLoader fake;
  auto dev = NewDenkovi("ABC", 8, WithFake(fake));
  ASSERT_TRUE(dev->Set(Soon(), 1, true));  // writes 00, then 01
  // Only the next write fails with status 4; the write for relay 8 further down goes through.
  fake.lib->Script(Call::Write, {4});
  auto failed = dev->Set(Soon(), 3, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "FT_Write failed (status 4)");
  EXPECT_EQ(*dev->Status(Soon()), (Flags{true, false, false, false, false, false, false, false}));
  ASSERT_TRUE(dev->Set(Soon(), 8, true));  // through the same handle
  // 85 is relays 1, 3 and 8 (01 + 04 + 80). The request for relay 3 stays wanted after its failed
  // write and goes out with the next Set.
  EXPECT_EQ(fake.lib->Written(), (std::vector<std::uint8_t>{0x00, 0x01, 0x85}));
  EXPECT_EQ(*dev->Status(Soon()), (Flags{true, false, true, false, false, false, false, true}));
  EXPECT_EQ(fake.lib->OpenHandles(), 1);
  const auto calls = fake.lib->Calls();
  // One open in all: unlike the serial board, this driver keeps its handle after a failed write.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FT_OpenEx"), 1);
}

TEST(ListDenkovi, SerialNumbersInLibraryOrder) {
  FakeLoader fake;
  // No device attached is an empty list, not an error.
  EXPECT_THAT(*ListDenkovi(WithFake(fake)), IsEmpty());

  fake.lib->AttachSerial("DAE001");
  fake.lib->AttachSerial("   ");
  fake.lib->AttachSerial("");
  fake.lib->AttachSerial("0123456789ABCDEF");  // all 16 bytes, no terminator
  fake.lib->AttachSerial(" A1 ");
  fake.lib->AttachSerial("SKIPPED");
  fake.lib->AttachSerial("DAE001");
  // One status for each of the first six devices. The sixth, SKIPPED, fails with 3 and is left out
  // without failing the list; the seventh is read normally, and its repeated serial number is
  // kept.
  fake.lib->Script(Call::GetDeviceInfoDetail, {0, 0, 0, 0, 0, 3});
  EXPECT_THAT(*ListDenkovi(WithFake(fake)), ElementsAre("DAE001", "0123456789ABCDEF", "A1", "DAE001"));

  // Without the device count there is nothing to list, so this failure ends the whole call, unlike
  // that of a single device.
  fake.lib->Script(Call::CreateDeviceInfoList, {4});
  EXPECT_EQ(ListDenkovi(WithFake(fake)).error().text, "FT_CreateDeviceInfoList failed (status 4)");
  *fake.missing = "gone";
  // The loader's reason "gone" is not appended here, whereas a driver's Set does add it.
  EXPECT_EQ(ListDenkovi(WithFake(fake)).error().text,
            "FTDI D2XX driver (ftd2xx.dll) not found — install the FTDI D2XX driver / Denkovi software");
  fake.missing->clear();
  fake.lib->Remove(Call::GetDeviceInfoDetail);
  EXPECT_EQ(ListDenkovi(WithFake(fake)).error().text, "FTDI D2XX driver lacks FT_GetDeviceInfoDetail");
}

}  // namespace
}  // namespace karvex::relaydev
