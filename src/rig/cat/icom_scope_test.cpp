// The Icom band scope: its commands on the wire (fake radio on a
// pseudo-terminal), sweeps joined from scripted runs of scope frames, and
// the network scope stream fed through a scripted transport.
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numeric>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/cattest.h"
#include "rig/cat/icom.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeCIV;
using Bytes = FakeCIV::Bytes;
using testing::WaitUntil;

constexpr CIVTiming kFast{.ack = 150ms, .read = 150ms, .quick = 100ms, .readerRead = 20ms};
constexpr std::uint8_t kMain = 0x00;
constexpr std::uint8_t kSub = 0x01;

// A radio with a main/sub byte in its scope frames (IC-7300) and one without
// (IC-705).
FakeCIV::Options DualScope() { return FakeCIV::Icom(0x94); }
FakeCIV::Options SingleScope() { return FakeCIV::Icom(0xA4); }

std::unique_ptr<IcomSerial> Connected(const FakeCIV& radio, int addr) {
  auto d = NewIcomSerial(radio.Path(), 115200, addr, "");
  d->SetTiming(kFast);
  EXPECT_TRUE(d->Connect());
  return d;
}

Bytes Amps(std::uint8_t from, std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int> Ints(const Bytes& b) { return {b.begin(), b.end()}; }

// The frames of one sweep: a first frame with the two frequencies, then
// frames 2..total with `per` amplitudes each, sequence and total in BCD.
struct Sweep {
  std::optional<std::uint8_t> mainSub;
  std::int64_t f1 = 14'000'000;
  std::int64_t f2 = 14'350'000;
  int total = 11;
  std::size_t per = 5;
  std::uint8_t base = 0;  // the first amplitude; the parts count up from it

  static std::uint8_t BCD(int n) { return static_cast<std::uint8_t>((n / 10) << 4 | (n % 10)); }
  Bytes Frame(int seq) const {
    if (seq == 1) return FakeCIV::ScopeFrame(mainSub, 0x01, BCD(total), FakeCIV::ScopeHead(f1, f2));
    return FakeCIV::ScopeFrame(mainSub, BCD(seq), BCD(total), Part(seq));
  }
  Bytes Part(int seq) const { return Amps(static_cast<std::uint8_t>(base + (seq - 2) * per), per); }
  // All frames but those in `lost`.
  std::vector<Bytes> Frames(std::initializer_list<int> lost = {}) const {
    std::vector<Bytes> out;
    for (int s = 1; s <= total; ++s) {
      if (std::find(lost.begin(), lost.end(), s) == lost.end()) out.push_back(Frame(s));
    }
    return out;
  }
  // The amplitudes of the parts not in `lost`, joined.
  Bytes Joined(std::initializer_list<int> lost = {}) const {
    Bytes out;
    for (int s = 2; s <= total; ++s) {
      if (std::find(lost.begin(), lost.end(), s) == lost.end()) out = Cat(out, Part(s));
    }
    return out;
  }
};

// A one-frame sweep: head and amplitudes together.
Bytes OneFrame(std::optional<std::uint8_t> mainSub, std::int64_t f1, std::int64_t f2, const Bytes& amps) {
  return FakeCIV::ScopeFrame(mainSub, 0x01, 0x01, Cat(FakeCIV::ScopeHead(f1, f2), amps));
}

bool WaitSeq(IcomSerial& d, std::int64_t seq) {
  return WaitUntil([&] { return d.ScopeData().Seq >= seq; });
}

TEST(IcomScopeTest, ElevenFramesNumberedInBCDAreJoinedInOrder) {
  struct Case {
    const char* name;
    FakeCIV::Options radio;
    std::optional<std::uint8_t> mainSub;
  };
  const Case cases[] = {{"with the main/sub byte", DualScope(), kMain}, {"without it", SingleScope(), std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCIV radio(c.radio);
    auto d = Connected(radio, c.radio.address);
    Sweep sweep{.mainSub = c.mainSub};
    radio.Stream(sweep.Frames());
    ASSERT_TRUE(WaitSeq(*d, 1));
    ScopeSweep got = d->ScopeData();
    EXPECT_EQ(got.Amp, Ints(sweep.Joined()));
    EXPECT_EQ(got.Amp.size(), 50u);
    EXPECT_EQ(got.LowHz, 14'000'000);
    EXPECT_EQ(got.HighHz, 14'350'000);
    EXPECT_EQ(got.Seq, 1);
    EXPECT_TRUE(got.Fixed);
  }
}

TEST(IcomScopeTest, LostFramesAndSubScopeFrames) {
  FakeCIV radio(DualScope());
  testing::LogCapture log;
  auto d = Connected(radio, 0x94);

  // Sub-scope frames, whole sweeps of them, never change the picture.
  Sweep sub{.mainSub = kSub, .f1 = 7'000'000, .f2 = 7'200'000, .base = 200};
  radio.Stream(sub.Frames());
  radio.Stream({OneFrame(kSub, 7'100'000, 100'000, Amps(9, 20))});
  // A main sweep in centre/span form: 14.1 MHz and 100 kHz.
  Sweep first{.mainSub = kMain, .f1 = 14'100'000, .f2 = 100'000};
  radio.Stream(first.Frames());
  ASSERT_TRUE(WaitSeq(*d, 1));
  ScopeSweep got = d->ScopeData();
  EXPECT_EQ(got.Seq, 1);
  EXPECT_EQ(got.Amp, Ints(first.Joined()));
  EXPECT_EQ(got.LowHz, 14'050'000);
  EXPECT_EQ(got.HighHz, 14'150'000);
  EXPECT_EQ(log.CountContaining("cat: icom scope: first sweep — model=IC-7300 total=17 points=50 edges=14050000..14150000 Hz"),
            1);

  // A lost middle frame: fewer points.
  Sweep second{.mainSub = kMain, .f1 = 14'000'000, .f2 = 14'350'000, .base = 100};
  radio.Stream(second.Frames({5}));
  ASSERT_TRUE(WaitSeq(*d, 2));
  got = d->ScopeData();
  EXPECT_EQ(got.Amp, Ints(second.Joined({5})));
  EXPECT_EQ(got.Amp.size(), 45u);
  EXPECT_EQ(got.LowHz, 14'000'000);

  // A lost first frame: the parts replace those of the previous sweep, whose
  // edges stay.
  Sweep third{.mainSub = kMain, .f1 = 21'000'000, .f2 = 21'450'000, .base = 150};
  radio.Stream(third.Frames({1}));
  ASSERT_TRUE(WaitSeq(*d, 3));
  got = d->ScopeData();
  EXPECT_EQ(got.Amp, Ints(third.Joined()));
  EXPECT_EQ(got.LowHz, 14'000'000);
  EXPECT_EQ(got.HighHz, 14'350'000);

  // Frames of a sweep of another length without its first frame are not
  // joined into this one.
  Sweep other{.mainSub = kMain, .total = 5, .base = 1};
  radio.Stream(other.Frames({1}));
  radio.Stream({OneFrame(kMain, 14'000'000, 14'100'000, Amps(1, 3))});
  ASSERT_TRUE(WaitSeq(*d, 4));
  EXPECT_EQ(d->ScopeData().Amp, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(d->ScopeData().Seq, 4);
}

TEST(IcomScopeTest, OneFrameSweepsAndGarbledFrames) {
  FakeCIV radio(SingleScope());
  testing::LogCapture log;
  auto d = Connected(radio, 0xA4);
  Bytes badBCD = FakeCIV::ScopeHead(14'000'000, 14'350'000);
  badBCD[3] = 0x1A;
  radio.Stream({
      {0x27},                                                            // no data
      {0x27, 0x00},                                                      // no sequence
      {0x27, 0x00, 0x01},                                                // no total
      {0x27, 0x00, 0x00, 0x00, 0x03},                                    // main byte, sequence 0
      {0x27, 0x00, 0x01, 0x00, 0x03},                                    // total 0
      FakeCIV::ScopeFrame(std::nullopt, 0x01, 0x01, {0x03, 0x00, 0x00}),  // head cut short
      FakeCIV::ScopeFrame(std::nullopt, 0x01, 0x01, Cat(badBCD, {7, 7})),
      FakeCIV::ScopeFrame(std::nullopt, 0x05, 0x11, {1, 2, 3}),  // no first frame yet
  });
  radio.Raw({0xFE, 0xFE, 0xE0, 0xA4, 0x27, 0x00, 0x01, 0xFE, 0xFE, 0x00, 0x13, 0x37, 0xFD});
  radio.Stream({OneFrame(std::nullopt, 14'074'000, 0, Amps(10, 4))});
  ASSERT_TRUE(WaitSeq(*d, 1));
  ScopeSweep got = d->ScopeData();
  EXPECT_EQ(got.Seq, 1);
  EXPECT_EQ(got.Amp, (std::vector<int>{10, 11, 12, 13}));
  // The first not below the second: centre and span (0 Hz wide here).
  EXPECT_EQ(got.LowHz, 14'074'000);
  EXPECT_EQ(got.HighHz, 14'074'000);
  EXPECT_EQ(log.CountContaining("cat: icom scope (net 1-frame): head=[03 00 40 07 14 00 00 00 00 00 00 0A 0B 0C 0D] "
                      "v1=14074000 v2=0 → 14074000..14074000 Hz points=4"),
            1);

  radio.Stream({OneFrame(std::nullopt, 14'000'000, 14'350'000, {})});
  ASSERT_TRUE(WaitSeq(*d, 2));
  EXPECT_TRUE(d->ScopeData().Amp.empty());
  EXPECT_EQ(log.CountContaining("icom scope (net 1-frame)"), 1);  // the first sweep only
}

TEST(IcomScopeTest, SetScopeOnTheWire) {
  struct Case {
    const char* name;
    FakeCIV::Options radio;
    std::vector<Bytes> on;
    const char* layout;
  };
  const Case cases[] = {
      {"main/sub radio",
       DualScope(),
       {{0x27, 0x10, 0x01},
        {0x27, 0x11, 0x01},
        {0x27, 0x14},
        {0x27, 0x14, 0x00},
        {0x27, 0x15},
        {0x27, 0x15, 0x00},
        {0x27, 0x16},
        {0x27, 0x16, 0x00}},
       "cat: icom scope: enable on rig=\"IC-7300\" addr=0x94 dualScope=true (expect 27 00 [MS] [seq] [total] … "
       "frame layout)"},
      {"single-scope radio",
       SingleScope(),
       {{0x27, 0x10, 0x01}, {0x27, 0x11, 0x01}, {0x27, 0x14}, {0x27, 0x15}, {0x27, 0x16}},
       "cat: icom scope: enable on rig=\"IC-705\" addr=0xA4 dualScope=false (expect 27 00 [seq] [total] … frame "
       "layout)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCIV radio(c.radio);
    testing::LogCapture log;
    auto d = Connected(radio, c.radio.address);
    radio.ClearRequests();
    ASSERT_TRUE(d->SetScope(true));
    // The reads are written without waiting: the last of them ends the run.
    ASSERT_TRUE(radio.WaitFor(c.on.back(), 1, 2s));
    EXPECT_EQ(radio.Requests(), c.on);
    EXPECT_EQ(log.CountContaining(c.layout), 1);
    // The radio's answers to the reads are logged once per sub-command.
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("icom scope cfg 0x16") == 1; }));
    ASSERT_TRUE(d->SetScope(true));
    ASSERT_TRUE(radio.WaitFor(c.on.back(), 2, 2s));
    radio.ClearRequests();
    ASSERT_TRUE(d->SetScope(false));
    EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x27, 0x11, 0x00}}));
    EXPECT_EQ(log.CountContaining("cat: icom scope cfg 0x14: data=[14 01]"), 1);
    EXPECT_EQ(log.CountContaining("cat: icom scope cfg 0x15: data=[15 00 00 05 00 00]"), 1);
    EXPECT_EQ(log.CountContaining("cat: icom scope cfg 0x16: data=[16 01]"), 1);
  }
}

TEST(IcomScopeTest, ScopeOffEmptiesThePictureEvenWhenRefused) {
  FakeCIV radio(DualScope());
  testing::LogCapture log;
  auto d = Connected(radio, 0x94);
  radio.Stream({OneFrame(kMain, 7'000'000, 7'200'000, Amps(1, 8))});
  ASSERT_TRUE(WaitSeq(*d, 1));

  radio.Reject(0x27);
  ASSERT_TRUE(d->SetScope(false));
  ScopeSweep got = d->ScopeData();
  EXPECT_TRUE(got.Amp.empty());
  EXPECT_EQ(got.Seq, 1);
  EXPECT_EQ(got.LowHz, 7'000'000);
  EXPECT_EQ(got.HighHz, 7'200'000);
  EXPECT_EQ(log.CountContaining("cat: icom scope: output on=false ack: icom: rig rejected command 0x27"), 1);

  ASSERT_TRUE(d->SetScope(true));  // refusals are logged, not returned
  EXPECT_EQ(log.CountContaining("cat: icom scope: display on ack: icom: rig rejected command 0x27"), 1);

  nlohmann::json j = got;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"amp":[],"seq":1,"low_hz":7000000,"high_hz":7200000,"fixed":true})"));
}

TEST(IcomScopeTest, ModeAndFixedEdges) {
  FakeCIV radio(DualScope());
  testing::LogCapture log;
  auto d = Connected(radio, 0x94);
  radio.ClearRequests();
  ASSERT_TRUE(d->SetScopeMode(false));
  EXPECT_FALSE(d->ScopeData().Fixed);
  ASSERT_TRUE(d->SetScopeEdges(14'000'000, 14'350'000));
  EXPECT_TRUE(d->ScopeData().Fixed);
  EXPECT_EQ(radio.Requests(),
            (std::vector<Bytes>{{0x27, 0x14, 0x00, 0x00},
                                {0x27, 0x14, 0x00, 0x01},
                                {0x27, 0x16, 0x00, 0x01},
                                {0x27, 0x1E, 0x06, 0x01, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x35, 0x14, 0x00}}));

  struct Range {
    std::int64_t low, high;
    std::uint8_t range;
  };
  const Range ranges[] = {
      {1'500'000, 1'700'000, 0x02},    // centre 1.6 MHz: the lower bound belongs to the range
      {28'000'000, 28'500'000, 0x10},  // range numbers are BCD
      {50'000'000, 50'200'000, 0x12},
      {30'000, 30'002, 0x01},
  };
  for (const auto& r : ranges) {
    radio.ClearRequests();
    ASSERT_TRUE(d->SetScopeEdges(r.low, r.high));
    EXPECT_EQ(radio.Requests().back()[2], r.range) << r.low;
  }

  struct Bad {
    std::int64_t low, high;
    const char* error;
  };
  const Bad bad[] = {
      {100'000, 50'000, "icom scope: bad edges 100000..50000"},
      {0, 50'000, "icom scope: bad edges 0..50000"},
      {14'000'000, 14'000'000, "icom scope: bad edges 14000000..14000000"},
      {70'000'000, 71'000'000, "icom scope: freq out of range"},
      {10'000, 20'000, "icom scope: freq out of range"},
      {59'000'000, 61'000'000, "icom scope: freq out of range"},
      {1, std::numeric_limits<std::int64_t>::max(), "icom scope: freq out of range"},
  };
  radio.ClearRequests();
  for (const auto& b : bad) EXPECT_EQ(d->SetScopeEdges(b.low, b.high).error().text, b.error);
  EXPECT_TRUE(radio.Requests().empty());

  // A refused mode is logged; the edge command's own refusal is returned.
  radio.Reject(0x27);
  ASSERT_TRUE(d->SetScopeMode(false));
  EXPECT_FALSE(d->ScopeData().Fixed);
  EXPECT_EQ(log.CountContaining("cat: icom scope: set mode fixed=false ack: icom: rig rejected command 0x27"), 1);
  EXPECT_EQ(d->SetScopeEdges(7'000'000, 7'100'000).error().text, "icom: rig rejected command 0x27");
  EXPECT_TRUE(d->ScopeData().Fixed);

  // On a radio without the main/sub byte the commands carry none.
  FakeCIV single(SingleScope());
  auto s = Connected(single, 0xA4);
  single.ClearRequests();
  ASSERT_TRUE(s->SetScopeMode(true));
  ASSERT_TRUE(s->SetScopeEdges(7'000'000, 7'100'000));
  EXPECT_EQ(single.Requests(),
            (std::vector<Bytes>{{0x27, 0x14, 0x01},
                                {0x27, 0x14, 0x01},
                                {0x27, 0x16, 0x01},
                                {0x27, 0x1E, 0x04, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x10, 0x07, 0x00}}));
}

TEST(IcomScopeTest, SweepOutlivesTheConnectionAndPartsDoNot) {
  FakeCIV radio(DualScope());
  testing::LogCapture log;
  auto d = Connected(radio, 0x94);
  Sweep sweep{.mainSub = kMain};
  radio.Stream(sweep.Frames());
  ASSERT_TRUE(WaitSeq(*d, 1));
  // The first frames are logged raw for diagnosis, 24 per connection.
  for (int i = 0; i < 3; ++i) radio.Stream(sweep.Frames());
  ASSERT_TRUE(WaitSeq(*d, 4));
  EXPECT_EQ(log.CountContaining("icom scope raw #"), 24);
  EXPECT_EQ(log.CountContaining("cat: icom scope raw #1: len=15 data=[00 00 01 11 03 00 00 00 14 00 00 00 35 14 00]"), 1);

  ASSERT_TRUE(d->Connect());
  EXPECT_EQ(d->ScopeData().Seq, 4);
  EXPECT_EQ(d->ScopeData().Amp, Ints(sweep.Joined()));
  // A new connection has no first frame yet: later frames wait for one.
  Sweep next{.mainSub = kMain, .base = 90};
  radio.Stream(next.Frames({1}));
  radio.Stream({OneFrame(kMain, 14'000'000, 14'100'000, {42})});
  ASSERT_TRUE(WaitSeq(*d, 5));
  EXPECT_EQ(d->ScopeData().Amp, std::vector<int>{42});
  EXPECT_EQ(log.CountContaining("icom scope raw #1:"), 2);
}

// A network-style link: the command stream is a silent line, the scope
// stream comes in chunks the test hands over.
class ScriptedScopeLink final : public CIVTransport, public ScopeTransport {
 public:
  ByteChunkQueue& ScopeChan() override { return chunks_; }
  Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  Result<std::size_t> Read(std::span<std::uint8_t>) override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout_, [&] { return closed_; });
    if (closed_) return Fail("closed");
    return std::size_t{0};
  }
  Status SetDTR(bool) override { return {}; }
  Status SetRTS(bool) override { return {}; }
  Status SetReadTimeout(std::chrono::milliseconds t) override {
    timeout_ = t;
    return {};
  }
  Result<std::size_t> Write(std::span<const std::uint8_t> b) override { return b.size(); }

 private:
  ByteChunkQueue chunks_{64};
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::chrono::milliseconds timeout_{20};
};

Bytes Wire(std::uint8_t from, const Bytes& payload, std::uint8_t to = 0xE0) {
  Bytes f = {0xFE, 0xFE, to, from};
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(0xFD);
  return f;
}

TEST(IcomScopeFeederTest, NetworkScopeStreamBecomesSweeps) {
  auto link = std::make_shared<ScriptedScopeLink>();
  IcomSerial d([link](const std::shared_ptr<CancelSignal>&) -> Result<IcomSerial::Transport> { return link; }, 0x98,
               "");
  d.SetTiming(kFast);
  ASSERT_TRUE(d.Connect());  // no identification: the address decides (IC-7610, main/sub byte)

  Sweep sweep{.mainSub = kMain, .f1 = 7'000'000, .f2 = 7'300'000, .total = 4, .per = 3};
  Bytes stream = {0x13, 0x37};                                       // noise before the first frame
  stream = Cat(stream, Wire(0x98, {0x03, 0x00, 0x40, 0x07, 0x14}));  // not a scope frame
  stream = Cat(stream, Wire(0xE0, sweep.Frame(1), 0x98));            // not from the radio
  for (int s = 1; s <= 4; ++s) stream = Cat(stream, Wire(0x98, sweep.Frame(s)));
  // Handed over in pieces that cut frames anywhere.
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    link->ScopeChan().Push(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 7)));
  }
  ASSERT_TRUE(WaitSeq(d, 1));
  ScopeSweep got = d.ScopeData();
  EXPECT_EQ(got.Amp, Ints(sweep.Joined()));
  EXPECT_EQ(got.LowHz, 7'000'000);
  EXPECT_EQ(got.HighHz, 7'300'000);

  // A frame without an end byte is thrown away once it passes 64 KiB, so a
  // late end byte does not turn it into a sweep; the next frame is read.
  Bytes runaway = {0xFE, 0xFE, 0xE0, 0x98};
  runaway = Cat(runaway, OneFrame(kMain, 7'000'000, 7'100'000, {}));
  runaway.resize(70'000, 0x11);
  link->ScopeChan().Push(runaway);
  link->ScopeChan().Push(Bytes{0xFD});
  link->ScopeChan().Push(Wire(0x98, OneFrame(kMain, 7'000'000, 7'100'000, {5, 6})));
  ASSERT_TRUE(WaitUntil([&] { return d.ScopeData().Amp == std::vector<int>{5, 6}; }));
  EXPECT_EQ(d.ScopeData().Seq, 2);

  d.Disconnect();  // ends the reader, the scope task and the feeder
}

}  // namespace
}  // namespace karvex::cat
