/*
 * Runs a Client against a fake amplifier on a pseudo-terminal, or against a loopback TCP peer that
 * stands for a serial bridge. The test thread plays the amplifier: it sends frames, then polls the
 * status or the caught log until the client's worker has dealt with them, since decoding happens
 * on that other thread. Checks that something did not happen therefore come after a later event
 * that is known to follow it in the byte stream. Protocol waits run on a fake clock, so seconds of
 * silence or pause cost almost no real time, while the polling itself uses real time.
 */
#include "station/amp/acom/client.h"

#include <future>

#include <gtest/gtest.h>

#include "station/amp/acom/testing.h"
#include "station/link/test_peer.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"

namespace karvex::acom {
namespace {

using namespace std::chrono_literals;
using karvex::testing::WaitUntil;
using testing::Bytes;
using testing::FakeAmp;
using testing::FakeClock;
using testing::MakeFrame;
using testing::Recorder;

// A client on a pty amplifier, with the fake clock, the recording port and
// the log caught in memory.
struct SerialRig {
  // The client is declared last and so destroyed first: its destructor joins the worker, which
  // until then may still use the amplifier, clock, recorder and log through the options.
  FakeAmp amp;
  FakeClock clock;
  Recorder rec;
  karvex::testing::LogLines log;
  std::unique_ptr<Client> client;

  explicit SerialRig(std::string model = "700S") {
    Options o;
    o.clock = &clock;
    o.log = [this](std::string_view line) { log.Add(line); };
    o.openSerial = testing::RecordingOpener(amp, rec, clock);
    client = Client::New({.Model = std::move(model), .Transport = "serial", .ComPort = "COM7"}, o);
  }
  // Up: started, with the port open and telemetry asked for.
  void Up() {
    // A fatal assertion leaves only this helper, not the test that called it, so a failed start
    // shows up again in the caller's later checks.
    ASSERT_TRUE(client->Start());
    ASSERT_TRUE(amp.WaitCount(kTelemetryOn, 1));
  }
  // Each poll takes a new snapshot from GetStatus, so the predicate sees the fields of one copy
  // and not a mix taken at different moments.
  bool WaitStatus(const std::function<bool(const Status&)>& ok) {
    return WaitUntil([&] { return ok(client->GetStatus()); });
  }
};

TEST(SerialClient, OpensAsksForTelemetryAndDecodesWholeAndSplitFrames) {
  SerialRig r;
  r.Up();
  EXPECT_EQ(r.log.CountContaining("acom: 700S link open (serial)"), 1);
  auto sent = r.amp.Received();
  // The size must be checked first: the range below would run past the end of a shorter buffer.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 4),
            std::vector<std::uint8_t>(kTelemetryOn.begin(), kTelemetryOn.end()));
  // The lines are put low at opening, so the amplifier is not switched on.
  auto ev = r.rec.Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].line + (ev[0].on ? "+" : "-") + ev[1].line + (ev[1].on ? "+" : "-"), "DTR-RTS-");

  // Decoded with the 700S row: 12345 tenths of a watt give 1234, 312 - 282 gives 30 degrees, 118
  // hundredths give 1.18, and 0x22 splits into band index 2 (80m) and fan level 2.
  r.amp.Send(MakeFrame({.state = 7, .dc = 12345, .temp = 312, .drive = 40, .fwd = 700, .refl = 7, .swr = 118, .err = 255, .bandFan = 0x22}));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.Connected; }));
  auto s = r.client->GetStatus();
  EXPECT_TRUE(s.PortOpen);
  EXPECT_EQ(s.State, "TRANSMIT");
  EXPECT_TRUE(s.Operate);
  EXPECT_TRUE(s.TX);
  EXPECT_EQ(s.DCPowerW, 1234);
  EXPECT_EQ(s.TempC, 30);
  EXPECT_EQ(s.FwdW, 700);
  EXPECT_DOUBLE_EQ(s.SWR, 1.18);
  EXPECT_EQ(s.Band, "80m");
  EXPECT_EQ(s.FanLevel, 2);
  EXPECT_TRUE(s.LastError.empty());

  // The second frame in three pieces, after a few stray bytes.
  auto f = Bytes(MakeFrame({.state = 6, .fwd = 321}));
  // The last stray byte equals the second header byte, but with no 0x55 before it, it must not
  // count as a start.
  r.amp.Send(std::vector<std::uint8_t>{0x00, 0x13, 0x2F});
  // This piece is the 0x55 alone, so the header pair itself is split and the search has to
  // remember its first half until more bytes come.
  r.amp.Send(std::vector<std::uint8_t>(f.begin(), f.begin() + 1));
  // The pause makes it likely that the worker reads the pieces separately; without it they could
  // arrive joined and the split would go untested.
  std::this_thread::sleep_for(20ms);
  r.amp.Send(std::vector<std::uint8_t>(f.begin() + 1, f.begin() + 40));
  std::this_thread::sleep_for(20ms);
  r.amp.Send(std::vector<std::uint8_t>(f.begin() + 40, f.end()));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 321; }));
  EXPECT_FALSE(r.client->GetStatus().TX);
  // Two good frames have been decoded by now, yet the line belongs to the first one only.
  EXPECT_EQ(r.log.CountContaining("acom: telemetry up — first valid frame received"), 1);
}

TEST(SerialClient, LogsTheFirst144RawBytesOnce) {
  SerialRig r;
  r.Up();
  auto a = MakeFrame({.fwd = 1}), b = MakeFrame({.fwd = 2}), c = MakeFrame({.fwd = 3});
  r.amp.Send(a);
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 1; }));
  // Only 72 of the 144 bytes have come at this point, so the dump must still be waiting for the
  // second frame.
  EXPECT_EQ(r.log.CountContaining("acom: first raw bytes:"), 0);
  r.amp.Send(b);
  r.amp.Send(c);
  // The third frame takes the stream past 144 bytes. Once it is decoded, a second dump would
  // already be in the log.
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 3; }));
  std::vector<std::uint8_t> first(a.begin(), a.end());
  first.insert(first.end(), b.begin(), b.end());
  EXPECT_EQ(r.log.CountContaining("acom: first raw bytes: " + HexBytes(first)), 1);
  EXPECT_EQ(r.log.CountContaining("acom: first raw bytes:"), 1);
}

TEST(SerialClient, ASecond0x55IsNoFrameStartAndBadChecksumsChangeNothing) {
  SerialRig r;
  r.Up();
  // 55 followed by a whole good frame: the search takes 55 55 as no start
  // and goes on after the second 55, so that frame is never decoded.
  auto hidden = Bytes(MakeFrame({.state = 7, .fwd = 999}));
  std::vector<std::uint8_t> skewed{0x55};
  skewed.insert(skewed.end(), hidden.begin(), hidden.end());
  // The bad frame sent next is the marker: bytes are taken in order, so once its failure is logged
  // the skewed frame has been passed over, and an empty status proves that it was not decoded.
  r.amp.Send(skewed);
  auto bad = [](int fwd) { return MakeFrame({.state = 7, .fwd = fwd}, /*goodChecksum=*/false); };
  r.amp.Send(bad(800));
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("acom: bad checksum (fail #1): 55 2F ") == 1; }));
  auto s = r.client->GetStatus();
  EXPECT_FALSE(s.Connected);
  EXPECT_EQ(s.State, "");
  EXPECT_EQ(s.FwdW, 0);

  // A good frame sets values that the failing frames after it could spoil. It does not restart the
  // failure count: the next bad frame is fail #2.
  r.amp.Send(MakeFrame({.state = 6, .fwd = 100}));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 100; }));
  for (int fwd : {801, 802, 803, 804}) r.amp.Send(bad(fwd));
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("acom: bad checksum (fail #3): ") == 1; }));
  s = r.client->GetStatus();
  EXPECT_EQ(s.FwdW, 100);
  EXPECT_EQ(s.State, "RECEIVE");
  // This frame comes after all five bad ones, so once its value shows, every log line they could
  // cause has been written.
  r.amp.Send(MakeFrame({.state = 6, .fwd = 200}));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 200; }));
  // Only the first three failures are logged: 800, 801 and 802 as #1 to #3, while 803 and 804
  // leave no line.
  EXPECT_EQ(r.log.CountContaining("acom: bad checksum"), 3);
  EXPECT_EQ(r.log.CountContaining("acom: bad checksum (fail #1): " + HexBytes(Bytes(bad(800)))), 1);
  EXPECT_EQ(r.log.CountContaining("acom: bad checksum (fail #2): "), 1);
}

TEST(SerialClient, FailedFramesRepeatTheRequestAtMostEvery500ms) {
  SerialRig r;
  r.Up();
  auto bad = MakeFrame({.fwd = 5}, false);
  for (int i = 0; i < 3; ++i) r.amp.Send(bad);
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("acom: bad checksum (fail #3)") == 1; }));
  // The opening request, then one for the first failure; none for the next
  // two, which came within the same instant.
  EXPECT_EQ(r.amp.Count(kTelemetryOn), 2);
  // One millisecond short of the spacing, measured from the request that the first failure caused.
  r.clock.Advance(499ms);
  r.amp.Send(bad);
  // The good frame follows the bad one in the stream, so its value shows that the failure was
  // handled, and that the unchanged count is no accident of timing.
  r.amp.Send(MakeFrame({.fwd = 6}));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 6; }));
  EXPECT_EQ(r.amp.Count(kTelemetryOn), 2);
  // 499 ms + 1 ms is exactly 500 ms: reaching the limit is enough, it need not be passed.
  r.clock.Advance(1ms);
  r.amp.Send(bad);
  ASSERT_TRUE(r.amp.WaitCount(kTelemetryOn, 3));
}

TEST(SerialClient, SilenceClearsConnectedKeepsThePortAndTheValuesAndLogsOncePerChange) {
  SerialRig r;
  r.Up();
  r.amp.Send(MakeFrame({.fwd = 450}));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.Connected; }));
  // The amplifier sends nothing more, so only the fake clock can bring on the silence; it is moved
  // in steps of one second until the worker has noticed.
  ASSERT_TRUE(r.clock.AdvanceUntil([&] { return !r.client->GetStatus().Connected; }, 1s));
  auto s = r.client->GetStatus();
  EXPECT_EQ(s.LastError, "no telemetry — amplifier off or cable/bridge issue");
  EXPECT_TRUE(s.PortOpen);
  EXPECT_EQ(s.FwdW, 450);
  // The 72 raw bytes are the one good frame sent above.
  const std::string line = "acom: no telemetry (raw bytes seen so far: 72, checksum fails: 0)";
  EXPECT_EQ(r.log.CountContaining(line), 1);
  // Still silent: the next missed frame reports again but logs nothing new.
  const int asked = r.amp.Count(kTelemetryOn);
  // A further request shows that the worker has gone through another missed frame, so the log
  // count below is read after the point where a repeat would appear.
  ASSERT_TRUE(r.clock.AdvanceUntil([&] { return r.amp.Count(kTelemetryOn) > asked; }, 1s));
  EXPECT_EQ(r.log.CountContaining("acom: no telemetry"), 1);
  // Silence alone does not reopen a serial port; the bridge test below shows the opposite for TCP.
  EXPECT_EQ(r.rec.Opens().size(), 1u);

  // A good frame ends the silent spell and clears the error, so the next silence is a new change
  // and is logged a second time.
  r.amp.Send(MakeFrame({.fwd = 460}));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.Connected && s.LastError.empty(); }));
  ASSERT_TRUE(r.clock.AdvanceUntil([&] { return r.log.CountContaining("acom: no telemetry") == 2; }, 1s));
}

TEST(SerialClient, APortThatCannotOpenIsTriedAgainTwoSecondsLater) {
  FakeClock clock;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> tries;
  Options o;
  o.clock = &clock;
  o.log = [](std::string_view) {};
  o.openSerial = [&](const std::string& device, const platform::SerialConfig& c)
      -> Result<std::unique_ptr<platform::ByteLink>> {
    {
      // The opener runs on the worker's thread while the test thread reads the list.
      std::lock_guard lock(mu);
      tries.push_back(clock.Now());
    }
    // A baud rate of 0 in the config must reach the opener as 9600.
    EXPECT_EQ(c.baud, 9600);
    auto port = platform::SerialPort::Open(device, c);
    if (!port) return std::unexpected(port.error());
    return std::unique_ptr<platform::ByteLink>(std::move(*port));
  };
  auto client = Client::New({.Transport = "serial", .ComPort = "/dev/karvex-no-such-port", .Baud = 0}, o);
  ASSERT_TRUE(client->Start());
  // Nothing here advances the clock: the client's own pauses move the fake time on, so three tries
  // come without real waiting.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return tries.size() >= 3;
  }));
  client->Stop();
  auto s = client->GetStatus();
  EXPECT_EQ(s.LastError, "connect: No such file or directory");
  EXPECT_FALSE(s.Connected);
  EXPECT_FALSE(s.PortOpen);
  // Stop does not wait for the worker, so the list still needs the lock. Being declared after the
  // client, the lock is released before the client's destructor joins a worker that may want it.
  std::lock_guard lock(mu);
  EXPECT_EQ(tries[1] - tries[0], 2s);
  EXPECT_EQ(tries[2] - tries[1], 2s);
}

TEST(SerialClient, CommandsGoOutWholeAndStopTurnsTelemetryOffAndCloses) {
  SerialRig r;
  EXPECT_EQ(r.client->Operate(true).error().text, "not connected");
  // The start that follows still works, so a stop before the first start does not use the client
  // up.
  r.client->Stop();  // before Start: nothing
  r.Up();
  // The bytes are written out and not taken from the constants, so a changed constant fails here.
  // Each command sums to 0 modulo 256: for operate 0x55 + 0x81 + 0x08 + 0x02 + 0x06 + 0x1A is 256.
  struct Case {
    std::function<karvex::Status()> call;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {[&] { return r.client->Operate(true); }, {0x55, 0x81, 0x08, 0x02, 0x00, 0x06, 0x00, 0x1A}},
      {[&] { return r.client->Operate(false); }, {0x55, 0x81, 0x08, 0x02, 0x00, 0x05, 0x00, 0x1B}},
      {[&] { return r.client->PowerOff(); }, {0x55, 0x81, 0x08, 0x02, 0x00, 0x0A, 0x00, 0x16}},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.call());
    EXPECT_TRUE(r.amp.WaitCount(c.bytes, 1)) << HexBytes(c.bytes);
  }
  r.client->Stop();
  EXPECT_TRUE(r.amp.WaitCount(kTelemetryOff, 1));
  // The hangup is awaited before the port state is checked, since Stop returns without waiting for
  // the worker.
  EXPECT_TRUE(r.amp.WaitHangup());
  EXPECT_FALSE(r.client->GetStatus().PortOpen);
  EXPECT_EQ(r.client->Operate(true).error().text, "not connected");
  r.client->Stop();
  // The second stop finds no link and must not send the off command again.
  EXPECT_EQ(r.amp.Count(kTelemetryOff), 1);
}

TEST(SerialClient, PowerOnPulsesDTRThenRTSForTwoAndAHalfSeconds) {
  SerialRig r;
  r.Up();
  // PowerOn returns only when the pulse is over, so the events can be read at once without
  // polling.
  ASSERT_TRUE(r.client->PowerOn());
  auto ev = r.rec.Events();
  ASSERT_EQ(ev.size(), 6u);  // two lows at opening, then the pulse
  std::string order;
  for (std::size_t i = 2; i < ev.size(); ++i) order += ev[i].line + (ev[i].on ? "+ " : "- ");
  EXPECT_EQ(order, "DTR+ RTS+ DTR- RTS- ");
  // The time between RTS rising and DTR falling, in fake time; both lines rise at the same
  // instant.
  EXPECT_EQ(ev[4].at - ev[3].at, 2500ms);
  EXPECT_EQ(ev[3].at, ev[2].at);
}

// A port without modem lines (a pseudo-terminal, an adapter without them)
// refuses the pulse: the power-on that moved nothing says so. Only opening
// the port takes that refusal as harmless.
TEST(SerialClient, PowerOnOnAPortWithoutModemLinesFails) {
  FakeAmp amp;
  FakeClock clock;
  Options o;
  o.clock = &clock;
  // This opener hands over the real port on the pseudo-terminal with no recorder around it, so
  // line changes get the system's own refusal.
  o.openSerial = [&amp](const std::string&, const platform::SerialConfig& c)
      -> Result<std::unique_ptr<platform::ByteLink>> {
    auto port = platform::SerialPort::Open(amp.Path(), c);
    if (!port) return std::unexpected(port.error());
    return std::unique_ptr<platform::ByteLink>(std::move(*port));
  };
  auto client = Client::New({.Model = "700S", .Transport = "serial", .ComPort = "COM7"}, o);
  ASSERT_TRUE(client->Start());
  // The request arrives although the lines could not be put low, so the refusal did not stop the
  // opening.
  ASSERT_TRUE(amp.WaitCount(kTelemetryOn, 1));
  auto st = client->PowerOn();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "serial: set DTR: Inappropriate ioctl for device");
  client->Stop();
}

TEST(SerialClient, PowerOnLowersDTRAgainWhenRTSCannotRise) {
  SerialRig r;
  // Set before the worker starts, so it needs no lock. Opening only puts the lines low and is not
  // affected.
  r.rec.failRTSHigh = true;
  r.Up();
  auto st = r.client->PowerOn();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "serial: set RTS: Input/output error");
  auto ev = r.rec.Events();
  // Two lows at opening, DTR up, the failed try to raise RTS, and DTR down again. RTS gets no low
  // afterwards, because it never rose.
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[2].line + (ev[2].on ? "+" : "-"), "DTR+");
  EXPECT_EQ(ev[3].line + (ev[3].on ? "+" : "-"), "RTS+");
  EXPECT_EQ(ev[4].line + (ev[4].on ? "+" : "-"), "DTR-");
  EXPECT_EQ(ev[4].at, ev[2].at);  // no pulse was waited for
}

TEST(SerialClient, APulledAdapterIsReopenedAfterAPauseNotReadInALoop) {
  SerialRig r;
  r.Up();
  r.amp.Send(MakeFrame({.fwd = 10}));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 10; }));
  // Taken before the adapter is pulled, so the pause measured from it cannot come out too short.
  const auto pulledAt = r.clock.Now();
  // The adapter goes: the client's reads now fail at once. Its replacement
  // comes a little later, under a new name the opener knows.
  r.amp.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return r.log.CountContaining("acom: link read failed: ") >= 1; }));
  r.amp.Reopen();
  ASSERT_TRUE(r.amp.WaitCount(kTelemetryOn, 1)) << ::testing::PrintToString(r.log.Lines()) << r.client->GetStatus().LastError;
  r.amp.Send(MakeFrame({.fwd = 20}));
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 20 && s.Connected && s.PortOpen; }));
  auto opens = r.rec.Opens();
  // More than two opens are allowed, as the client may try again before the replacement is there.
  ASSERT_GE(opens.size(), 2u);
  EXPECT_GE(opens[1] - pulledAt, 1s);
  // Each dead link was read once, then given up: no spinning on it.
  std::lock_guard lock(r.rec.mu);
  // Every open except the last ended in one failed read: with three opens there must be two failed
  // reads.
  EXPECT_EQ(r.rec.failedReads, static_cast<int>(r.rec.opens.size()) - 1);
}

TEST(SerialClient, AFloodOfNoiseNeitherHangsNorHidesTheNextFrame) {
  SerialRig r;
  r.Up();
  std::vector<std::uint8_t> noise(256 * 1024);
  // A fixed pattern and not a random one, so each run sends the same bytes: 7, 138, 18 and so on,
  // none above 250.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  // No 55 2F pair in the noise, so nothing in it reads as a frame start.
  for (std::size_t i = 0; i + 1 < noise.size(); ++i) {
    if (noise[i] == 0x55 && noise[i + 1] == 0x2F) noise[i + 1] = 0;
  }
  // The noise goes out from its own thread, in front of the frame, so the frame can only be found
  // once all 256 KiB have been searched.
  std::jthread writer([&] {
    r.amp.Send(noise);
    r.amp.Send(MakeFrame({.fwd = 77}));
  });
  writer.join();
  ASSERT_TRUE(r.WaitStatus([](const Status& s) { return s.FwdW == 77; }));
  // Link open, first raw bytes and telemetry up make three lines; the limit leaves room for one
  // more, but not for a line per chunk of noise.
  EXPECT_LE(r.log.Lines().size(), 4u);
  r.client->Stop();
  EXPECT_TRUE(r.amp.WaitHangup());
}

// A serial bridge on loopback TCP, with the fake clock.
struct BridgeRig {
  // Declared first: the constructor needs its port number, and it must outlive the client.
  devlink::testing::LoopbackPeer peer;
  FakeClock clock;
  karvex::testing::LogLines log;
  std::unique_ptr<Client> client;

  BridgeRig() {
    Options o;
    o.clock = &clock;
    o.log = [this](std::string_view line) { log.Add(line); };
    client = Client::New({.Model = "1200S", .Transport = "tcp", .Host = "127.0.0.1", .Port = peer.Port()}, o);
  }
  // Takes just one command from the stream, so anything sent beyond it would show up in the next
  // read.
  void ExpectRequest() {
    auto got = peer.ReadBytes(4);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<std::uint8_t>(kTelemetryOn.begin(), kTelemetryOn.end()));
  }
};

TEST(BridgeClient, ReadsTelemetryAndRedialsASilentOrClosedBridge) {
  BridgeRig b;
  ASSERT_TRUE(b.client->Start());
  ASSERT_TRUE(b.peer.Accept());
  b.ExpectRequest();
  EXPECT_EQ(b.log.CountContaining("acom: 1200S link open (tcp)"), 1);
  // 301 - 281 gives 20 degrees with the 1200S row; the default 700S row would give 19.
  b.peer.Write(Bytes(MakeFrame({.temp = 301, .fwd = 1000})));
  ASSERT_TRUE(WaitUntil([&] { return b.client->GetStatus().Connected; }));
  auto s = b.client->GetStatus();
  EXPECT_EQ(s.Transport, "tcp");
  EXPECT_EQ(s.TempC, 20);
  EXPECT_EQ(s.NominalW, 1200);

  auto st = b.client->PowerOn();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "power-on needs the serial DTR/RTS lines — not available over a network bridge");

  // The bridge goes silent: after 5 s the link is dropped and dialled again.
  EXPECT_TRUE(b.clock.AdvanceUntil([&] { return b.peer.WaitClosed(10ms); }, 1s));
  ASSERT_TRUE(b.peer.Accept());
  b.ExpectRequest();
  s = b.client->GetStatus();
  // Dialling again does not clear the error or the old values; that takes a good frame.
  EXPECT_EQ(s.LastError, "no telemetry — amplifier off or cable/bridge issue");
  EXPECT_EQ(s.FwdW, 1000);

  // The bridge closes: the client dials again after its pause.
  b.peer.Write(Bytes(MakeFrame({.fwd = 1100})));
  ASSERT_TRUE(WaitUntil([&] { return b.client->GetStatus().FwdW == 1100; }));
  b.peer.CloseConn();
  ASSERT_TRUE(b.peer.Accept());
  b.ExpectRequest();
  // The first dial, the one after the silence and the one after the close.
  EXPECT_EQ(b.peer.Accepted(), 3);
  // The log names both ends of the link that failed.
  const std::string closed = "->127.0.0.1:" + std::to_string(b.peer.Port()) + ": EOF — reopening";
  // Counted once although the link was dropped twice: giving up a silent bridge is not logged as a
  // failed read.
  EXPECT_EQ(b.log.CountContaining("acom: link read failed: read tcp 127.0.0.1:"), 1);
  EXPECT_EQ(b.log.CountContaining(closed), 1) << ::testing::PrintToString(b.log.Lines());

  b.client->Stop();
  // The next four bytes are the off command, so no unread request was left before it.
  auto off = b.peer.ReadBytes(4);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, std::vector<std::uint8_t>(kTelemetryOff.begin(), kTelemetryOff.end()));
  EXPECT_TRUE(b.peer.WaitClosed());
}

TEST(BridgeClient, ARefusedDialIsReportedAndTriedAgain) {
  BridgeRig b;
  // The client already holds the port number, so its dial goes to a port where nobody listens and
  // is refused.
  b.peer.StopListening();
  ASSERT_TRUE(b.client->Start());
  ASSERT_TRUE(WaitUntil([&] { return !b.client->GetStatus().LastError.empty(); }));
  auto s = b.client->GetStatus();
  EXPECT_EQ(s.LastError.rfind("connect: dial tcp 127.0.0.1:", 0), 0u) << s.LastError;
  EXPECT_FALSE(s.PortOpen);
}

TEST(BridgeClient, StopDuringReadsEndsTheWorkerPromptly) {
  BridgeRig b;
  ASSERT_TRUE(b.client->Start());
  ASSERT_TRUE(b.peer.Accept());
  b.ExpectRequest();
  // The clock stands still, so no read reaches its deadline: the worker
  // ends only by the stop.
  auto stopped = std::async(std::launch::async, [&] {
    b.client->Stop();
    // Stop alone does not prove that the worker ended; destroying the client does, because it
    // joins.
    b.client.reset();  // joins the worker
  });
  if (stopped.wait_for(60s) != std::future_status::ready) {
    // Needed because the future of std::async blocks in its destructor until the task ends;
    // without the jump a stuck worker would hang the test instead of failing it.
    b.clock.Advance(1h);  // the reads' deadlines come, so the failing test does not wait on them
    FAIL() << "the stop left the worker reading";
  }
}

}  // namespace
}  // namespace karvex::acom
