#include "rig/cat/icom.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeCIV;
using Bytes = FakeCIV::Bytes;
using SteadyClock = std::chrono::steady_clock;

// Waits shortened so that tests of silence stay quick; replies from the fake
// take well under a millisecond.
constexpr CIVTiming kFast{.ack = 200ms, .read = 200ms, .quick = 120ms, .readerRead = 20ms};

Bytes FreqFrame(std::uint8_t cmd, std::int64_t hz) {
  Bytes f = {cmd};
  auto bcd = civ::EncodeFreq(hz).value();
  f.insert(f.end(), bcd.begin(), bcd.end());
  return f;
}

std::unique_ptr<IcomSerial> Driver(const FakeCIV& radio, int addr = 0x94, const std::string& digital = "") {
  auto d = NewIcomSerial(radio.Path(), 115200, addr, digital);
  d->SetTiming(kFast);
  return d;
}

std::unique_ptr<IcomSerial> Connected(const FakeCIV& radio, int addr = 0x94, const std::string& digital = "") {
  auto d = Driver(radio, addr, digital);
  auto st = d->Connect();
  EXPECT_TRUE(st) << st.error().text;
  return d;
}

// The transport a test can break under a running connection: the real
// serial port, whose reads start failing on demand.
class BreakableTransport : public CIVTransport {
 public:
  explicit BreakableTransport(IcomSerial::Transport inner) : inner_(std::move(inner)) {}
  void Break() { broken_ = true; }

  Status Close() override { return inner_->Close(); }
  Result<std::size_t> Read(std::span<std::uint8_t> b) override {
    if (broken_) return Fail("read: link broken");
    return inner_->Read(b);
  }
  Status SetDTR(bool on) override { return inner_->SetDTR(on); }
  Status SetRTS(bool on) override { return inner_->SetRTS(on); }
  Status SetReadTimeout(std::chrono::milliseconds t) override { return inner_->SetReadTimeout(t); }
  Result<std::size_t> Write(std::span<const std::uint8_t> b) override { return inner_->Write(b); }

 private:
  IcomSerial::Transport inner_;
  std::atomic<bool> broken_{false};
};

// A link that, like the network transport, knows whether its own control
// stream still hears the radio.
class AliveLink final : public BreakableTransport, public AliveTransport {
 public:
  using BreakableTransport::BreakableTransport;
  void SetAlive(bool on) { alive_ = on; }
  bool Alive() override { return alive_; }

 private:
  std::atomic<bool> alive_{true};
};

struct TestClock {
  std::atomic<std::int64_t> offsetS{0};
  IcomSerial::Clock fn() {
    return [this] { return SteadyClock::now() + std::chrono::seconds(offsetS.load()); };
  }
};

TEST(IcomConnectTest, IdentificationDecidesModelAndScopeLayout) {
  struct Case {
    const char* name;
    std::uint8_t address;  // the radio's and the configured address
    std::optional<std::uint8_t> id;
    const char* model;
    bool dualScope;
  };
  const Case cases[] = {
      {"identity differs from the address", 0x98, 0x94, "IC-7300", true},
      {"no answer: the address decides", 0x98, std::nullopt, "IC-7610", true},
      {"single-scope radio", 0xA4, 0xA4, "IC-705", false},
      {"unknown radio without an answer", 0x70, std::nullopt, "Icom (0x70)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCIV radio(FakeCIV::Options{.address = c.address, .id = c.id});
    if (!c.id) radio.Mute(0x19);
    auto d = Connected(radio, c.address);
    EXPECT_EQ(d->Model(), c.model);
    EXPECT_EQ(d->DualScope(), c.dualScope);
    auto st = d->ReadState();
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(st->Rig, c.model);
  }
}

TEST(IcomConnectTest, ErrorsBeforeAndWithoutALink) {
  EXPECT_EQ(NewIcomSerial("", 0, 0, "")->Connect().error().text, "no serial port configured");
  auto st = NewIcomSerial("/nonexistent/ttyUSB7", 0, 0, "")->Connect();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text.starts_with("open /nonexistent/ttyUSB7 @ 115200 baud: ")) << st.error().text;
  EXPECT_EQ(IcomSerial(nullptr, 0x94, "").Connect().error().text, "no transport configured");

  FakeCIV radio(FakeCIV::Icom());
  auto d = Driver(radio);
  EXPECT_EQ(d->ReadState().error().text, "not connected");
  EXPECT_EQ(d->SetPTT(true).error().text, "icom: not connected");
  EXPECT_EQ(d->SetFrequency(0).error().text, "invalid frequency");
  EXPECT_EQ(d->IcomState(), IcomTXState{});
  d->Disconnect();  // safe when not connected
  EXPECT_TRUE(radio.Requests().empty());
}

TEST(IcomConnectTest, ReconnectsAfterDisconnect) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  ASSERT_TRUE(d->ReadState());
  d->Disconnect();
  EXPECT_EQ(d->ReadState().error().text, "not connected");
  ASSERT_TRUE(d->Connect());
  ASSERT_TRUE(d->Connect());  // over a live connection: the old one is closed first
  auto st = d->ReadState();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->FreqHz, 14'074'000);
}

TEST(IcomReplyTest, LateReplyIsDiscardedByTheNextRequest) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  testing::LogCapture log;
  SetCIVTrace(true);
  radio.Answer({0x03}, {FreqFrame(0x03, 7'000'000)}, 300ms);
  EXPECT_EQ(d->ReadState().error().text, "icom: timeout waiting for response");
  // The stale answer lands in the reply queue: the reader has taken it in
  // once it reads what the radio sent after it.
  ASSERT_TRUE(testing::WaitUntil([&] { return log.CountContaining("cat: civ RX FE FE E0 94 03 00 00 00 07 00 FD") > 0; }));
  radio.Transceive(FreqFrame(0x00, 7'074'000), 0x00);
  ASSERT_TRUE(testing::WaitUntil([&] { return log.CountContaining("cat: civ RX FE FE 00 94 00") > 0; }));
  SetCIVTrace(false);

  radio.Answer({0x03}, {FreqFrame(0x03, 14'074'000)});
  auto st = d->ReadState();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->FreqHz, 14'074'000);
}

TEST(IcomReplyTest, TransceiveFrequencyFrameAnswersAFrequencyRead) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  radio.Mute(0x03);
  Result<RigState> st = Fail("not run");
  std::jthread poll([&] { st = d->ReadState(); });
  ASSERT_TRUE(radio.WaitFor({0x03}, 1, 2s));
  radio.Transceive(FreqFrame(0x00, 7'074'000), 0x00);  // broadcast, to no one in particular
  poll.join();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->FreqHz, 7'074'000);
}

TEST(IcomReplyTest, EchoOfTheOwnRequestIsNeverTheReply) {
  FakeCIV::Options opts = FakeCIV::Icom();
  opts.echo = true;
  FakeCIV radio(opts);
  auto d = Connected(radio);
  EXPECT_EQ(d->Model(), "IC-7300");
  auto st = d->ReadState();
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(st->FreqHz, 14'074'000);
  EXPECT_EQ(st->Mode, "SSB");

  // With the radio silent only the echo comes back: an empty 03 frame that
  // would read as 0 Hz were it taken.
  radio.Off(true);
  EXPECT_EQ(d->SetPTT(true).error().text, "icom: timeout waiting for response");
  st = d->ReadState();
  ASSERT_TRUE(st);  // held on the last frequency
  EXPECT_EQ(st->FreqHz, 14'074'000);
}

TEST(IcomReplyTest, RejectedCommand) {
  FakeCIV radio(FakeCIV::Icom());
  radio.Reject(0x05);
  auto d = Connected(radio);
  EXPECT_EQ(d->SetFrequency(7'074'000).error().text, "icom: rig rejected command 0x05");
}

TEST(IcomReplyTest, InterruptAbortsTheWaitAndEveryLaterOneUntilConnect) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Driver(radio);
  d->Interrupt();  // before any Connect: nothing to abort
  d->Interrupt();
  ASSERT_TRUE(d->Connect());
  ASSERT_TRUE(d->ReadState());

  // A command that would wait an hour for its answer: the test ends only if
  // the interrupt cuts the wait.
  d->SetTiming(CIVTiming{.ack = 1h, .read = 1h, .quick = 1h, .readerRead = 20ms});
  radio.Mute(0x05);
  auto cmd = std::async(std::launch::async, [&] { return d->SetFrequency(7'074'000); });
  EXPECT_TRUE(radio.WaitFor(FreqFrame(0x05, 7'074'000), 1, 20s));  // interrupted all the same
  d->Interrupt();
  d->Interrupt();  // twice is safe
  ASSERT_EQ(cmd.wait_for(60s), std::future_status::ready) << "the interrupt left the command waiting";
  Status st = cmd.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "icom: interrupted");
  EXPECT_EQ(d->SetPTT(false).error().text, "icom: interrupted");

  d->SetTiming(kFast);
  d->Disconnect();
  ASSERT_TRUE(d->Connect());
  EXPECT_TRUE(d->SetPTT(false));
}

TEST(IcomReplyTest, CommandAfterTheReaderEndedWaitsItsFullTime) {
  FakeCIV radio(FakeCIV::Icom());
  std::shared_ptr<BreakableTransport> link;
  IcomSerial d(
      [&](const std::shared_ptr<CancelSignal>&) -> Result<IcomSerial::Transport> {
        auto t = OpenSerialCIV(radio.Path(), 115200);
        if (!t) return t;
        link = std::make_shared<BreakableTransport>(*t);
        return link;
      },
      0x94, "");
  d.SetTiming(kFast);
  ASSERT_TRUE(d.Connect());
  ASSERT_TRUE(d.SetPTT(false));

  link->Break();
  std::this_thread::sleep_for(100ms);  // the reader sees the failure and ends
  auto start = SteadyClock::now();
  EXPECT_EQ(d.SetPTT(true).error().text, "icom: timeout waiting for response");
  EXPECT_GE(SteadyClock::now() - start, kFast.ack);
  EXPECT_TRUE(radio.WaitFor({0x1C, 0x00, 0x01}, 1, 1s));  // the radio got it; nobody read the FB
  d.Disconnect();
}

TEST(IcomReplyTest, GarbledInputNeitherCrashesNorWedgesTheDriver) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);

  radio.Answer({0x03}, {{0x03, 0x00, 0x4A, 0x07, 0x14, 0x00}});
  EXPECT_EQ(d->ReadState().error().text, "icom: frequency frame is not BCD: 00 4A 07 14 00");

  // Noise, collisions, a frame without its end byte, short and empty
  // frames, and a preamble followed by a long run without any end byte.
  radio.Answer({0x03}, {FreqFrame(0x03, 14'074'000)});
  radio.Raw({0x00, 0xFC, 0xFD, 0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40});
  radio.Raw({0xFE, 0xFE, 0xFD, 0xFE, 0xFE, 0xE0, 0x94, 0xFD, 0xFE, 0xFE, 0xE0, 0x94, 0x04, 0xFD});
  Bytes flood = {0xFE, 0xFE};
  flood.resize(100'000, 0x11);
  radio.Raw(flood);
  // Not wedged: once the reader has worked through the garbage (a read
  // answered meanwhile may be lost in it), reads are answered again.
  Result<RigState> st = Fail("no read yet");
  ASSERT_TRUE(testing::WaitUntil([&] {
    st = d->ReadState();
    return st.has_value();
  })) << st.error().text;
  EXPECT_EQ(st->FreqHz, 14'074'000);
  EXPECT_EQ(st->Mode, "SSB");
}

TEST(IcomReplyTest, WireTraceLogsFramesBothWays) {
  testing::LogCapture log;
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  SetCIVTrace(true);
  auto st = d->ReadState();
  SetCIVTrace(false);
  ASSERT_TRUE(st);
  EXPECT_EQ(log.CountContaining("cat: civ TX FE FE 94 E0 03 FD"), 1);
  EXPECT_GE(log.CountContaining("cat: civ RX FE FE E0 94 03 00 40 07 14 00 FD"), 1);
  const int lines = static_cast<int>(log.Lines().size());
  ASSERT_TRUE(d->ReadState());
  EXPECT_EQ(static_cast<int>(log.Lines().size()), lines);  // off again: nothing more
}

TEST(IcomPollTest, SilenceOnALiveLinkIsHeldForAGraceThatGrows) {
  testing::LogCapture log;
  FakeCIV radio(FakeCIV::Icom());
  std::shared_ptr<AliveLink> link;
  IcomSerial d(
      [&](const std::shared_ptr<CancelSignal>&) -> Result<IcomSerial::Transport> {
        auto t = OpenSerialCIV(radio.Path(), 115200);
        if (!t) return t;
        link = std::make_shared<AliveLink>(*t);
        return link;
      },
      0x94, "");
  TestClock clock;
  d.SetClock(clock.fn());
  d.SetTiming(CIVTiming{.ack = 200ms, .read = 60ms, .quick = 120ms, .readerRead = 20ms});
  ASSERT_TRUE(d.Connect());
  radio.Update([](FakeCIV::State& s) {
    s.data = true;
    s.sMeter = 200;
  });
  ASSERT_TRUE(d.ReadState());
  EXPECT_GT(d.IcomState().SMeter, 0);

  radio.Mute(0x03);
  struct Step {
    int at;  // seconds after the good read
    bool held;
  };
  // Grace 30 s after the good read; each failure restarts the silence and
  // doubles the grace (60, 120, 240 s at most).
  const Step steps[] = {{10, true},   {29, true},   {31, false},  {90, true},  {92, false},
                        {211, true},  {213, false}, {452, true},  {454, false}, {693, true},
                        {695, false}};
  for (const auto& s : steps) {
    clock.offsetS = s.at;
    auto st = d.ReadState();
    ASSERT_EQ(st.has_value(), s.held) << "at " << s.at << " s";
    if (s.held) {
      EXPECT_EQ(st->FreqHz, 14'074'000);
      EXPECT_EQ(st->Mode, "SSB");  // the data flag is not known on a held poll
      IcomTXState c = d.IcomState();
      EXPECT_TRUE(c.Available);
      EXPECT_EQ(c.SMeter, 0);
    } else {
      EXPECT_EQ(st.error().text, "icom: timeout waiting for response");
    }
  }
  EXPECT_EQ(log.CountContaining("icom net: control link answers but no CI-V reply for 31s → reconnecting."), 1);
  EXPECT_EQ(log.CountContaining("no CI-V reply for 1m1s"), 1);
  EXPECT_EQ(log.CountContaining("no CI-V reply for 2m1s"), 1);
  EXPECT_EQ(log.CountContaining("no CI-V reply for 4m1s"), 2);  // the grace stays at 240 s

  // A good read brings the grace back to 30 s.
  radio.Unmute(0x03);
  clock.offsetS = 1000;
  ASSERT_TRUE(d.ReadState());
  radio.Mute(0x03);
  clock.offsetS = 1031;
  EXPECT_FALSE(d.ReadState());

  link->SetAlive(false);
  clock.offsetS = 1032;
  EXPECT_FALSE(d.ReadState());
  EXPECT_EQ(log.CountContaining("icom net: control link went quiet (no rig packets for >6 s) → reconnecting."), 1);

  link->SetAlive(true);
  link->Break();
  std::this_thread::sleep_for(100ms);
  clock.offsetS = 1033;
  EXPECT_FALSE(d.ReadState());
  EXPECT_EQ(log.CountContaining("icom net: the CI-V reader has exited"), 1);
}

}  // namespace
}  // namespace karvex::cat
