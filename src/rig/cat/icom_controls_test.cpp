// The Icom console against the fake radio on a pseudo-terminal: every case
// checks the bytes that reach the radio and the record the page then reads.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/icom.h"
#include "rig/cat/cattest.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::testing::FakeCIV;
using Bytes = FakeCIV::Bytes;

// Short waits, so that the cases in which the radio stays mute run into their timeout within a
// fraction of a second.
constexpr CIVTiming kFast{.ack = 200ms, .read = 150ms, .quick = 100ms, .readerRead = 20ms};

// Connects but does not poll, so the driver knows neither frequency nor mode yet; tests that need
// them call ReadState first. The check is an EXPECT because gtest's ASSERT cannot be used in a
// function that returns a value.
std::unique_ptr<IcomSerial> Connected(const FakeCIV& radio) {
  auto d = NewIcomSerial(radio.Path(), 115200, 0x94, "");
  d->SetTiming(kFast);
  auto st = d->Connect();
  EXPECT_TRUE(st) << st.error().text;
  return d;
}

// Appends the frequency with the same encoder the driver uses, so the tests built on it check
// which frequency is sent and where, not the digit encoding itself.
Bytes Freq(Bytes head, std::int64_t hz) {
  auto bcd = civ::EncodeFreq(hz).value();
  head.insert(head.end(), bcd.begin(), bcd.end());
  return head;
}

using Op = std::function<Status(IcomSerial&)>;
using Field = std::function<int(const IcomTXState&)>;

// One row: the call to make, the exact command bytes without framing, and the record field with
// the value it must then hold. Switches are compared as 0 or 1.
struct SetCase {
  const char* name;
  Op op;
  Bytes wire;
  Field field;
  int want;
};

// All rows share one radio and one driver, so a row starts from the record its predecessors left.
// That is what gives the "off" rows their meaning: the field was true before. The first failed
// call ends the list.
void RunSetCases(const std::vector<SetCase>& cases) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    radio.ClearRequests();
    auto st = c.op(*d);
    ASSERT_TRUE(st) << st.error().text;
    // Comparing with a list of exactly one command also catches an extra read or a repeated send.
    EXPECT_EQ(radio.Requests(), std::vector<Bytes>{c.wire});
    EXPECT_EQ(c.field(d->IcomState()), c.want);
  }
}

// Percent becomes a level of 0 to 255 rounded down, sent as four decimal digits in two bytes: 50
// gives 127, sent as 01 27. Out of range input is clamped on both sides, so 150 goes out as 02 55
// and is recorded as 100.
TEST(IcomConsoleTest, LevelsGoOutAsBCDAndTheRecordKeepsTheClampedPercent) {
  RunSetCases({
      {"AF 50", [](IcomSerial& d) { return d.SetAFGain(50); }, {0x14, 0x01, 0x01, 0x27},
       [](const IcomTXState& s) { return s.AFGain; }, 50},
      {"AF 150", [](IcomSerial& d) { return d.SetAFGain(150); }, {0x14, 0x01, 0x02, 0x55},
       [](const IcomTXState& s) { return s.AFGain; }, 100},
      {"AF -5", [](IcomSerial& d) { return d.SetAFGain(-5); }, {0x14, 0x01, 0x00, 0x00},
       [](const IcomTXState& s) { return s.AFGain; }, 0},
      {"RF", [](IcomSerial& d) { return d.SetRFGain(100); }, {0x14, 0x02, 0x02, 0x55},
       [](const IcomTXState& s) { return s.RFGain; }, 100},
      {"squelch", [](IcomSerial& d) { return d.SetSquelch(10); }, {0x14, 0x03, 0x00, 0x25},
       [](const IcomTXState& s) { return s.Squelch; }, 10},
      {"NR level", [](IcomSerial& d) { return d.SetNRLevel(20); }, {0x14, 0x06, 0x00, 0x51},
       [](const IcomTXState& s) { return s.NRLevel; }, 20},
      {"PBT inner", [](IcomSerial& d) { return d.SetPBTInner(30); }, {0x14, 0x07, 0x00, 0x76},
       [](const IcomTXState& s) { return s.PBTInner; }, 30},
      {"PBT outer", [](IcomSerial& d) { return d.SetPBTOuter(40); }, {0x14, 0x08, 0x01, 0x02},
       [](const IcomTXState& s) { return s.PBTOuter; }, 40},
      {"RF power", [](IcomSerial& d) { return d.SetRFPower(60); }, {0x14, 0x0A, 0x01, 0x53},
       [](const IcomTXState& s) { return s.RFPower; }, 60},
      {"mic", [](IcomSerial& d) { return d.SetMicGain(70); }, {0x14, 0x0B, 0x01, 0x78},
       [](const IcomTXState& s) { return s.MicGain; }, 70},
      {"notch", [](IcomSerial& d) { return d.SetNotchPos(80); }, {0x14, 0x0D, 0x02, 0x04},
       [](const IcomTXState& s) { return s.NotchPos; }, 80},
      {"comp level", [](IcomSerial& d) { return d.SetCompLevel(90); }, {0x14, 0x0E, 0x02, 0x29},
       [](const IcomTXState& s) { return s.CompLevel; }, 90},
      {"NB level", [](IcomSerial& d) { return d.SetNBLevel(1); }, {0x14, 0x12, 0x00, 0x02},
       [](const IcomTXState& s) { return s.NBLevel; }, 1},
      {"monitor level", [](IcomSerial& d) { return d.SetMonLevel(99); }, {0x14, 0x15, 0x02, 0x52},
       [](const IcomTXState& s) { return s.MonLevel; }, 99},
      {"VOX gain", [](IcomSerial& d) { return d.SetVOXGain(2); }, {0x14, 0x16, 0x00, 0x05},
       [](const IcomTXState& s) { return s.VOXGain; }, 2},
      {"anti-VOX", [](IcomSerial& d) { return d.SetAntiVOX(200); }, {0x14, 0x17, 0x02, 0x55},
       [](const IcomTXState& s) { return s.AntiVOX; }, 100},
  });
}

// RIT and XIT go out under command 0x21, the other switches under 0x16. The two rows at the end
// switch off what earlier rows switched on, which shows that the record follows in both
// directions.
TEST(IcomConsoleTest, SwitchesAndTheirSubCommands) {
  RunSetCases({
      {"NB", [](IcomSerial& d) { return d.SetNB(true); }, {0x16, 0x22, 0x01},
       [](const IcomTXState& s) { return int(s.NB); }, 1},
      {"APF", [](IcomSerial& d) { return d.SetAPF(true); }, {0x16, 0x32, 0x01},
       [](const IcomTXState& s) { return int(s.APF); }, 1},
      {"NR", [](IcomSerial& d) { return d.SetNR(true); }, {0x16, 0x40, 0x01},
       [](const IcomTXState& s) { return int(s.NR); }, 1},
      {"ANF", [](IcomSerial& d) { return d.SetANF(true); }, {0x16, 0x41, 0x01},
       [](const IcomTXState& s) { return int(s.ANF); }, 1},
      {"comp", [](IcomSerial& d) { return d.SetComp(true); }, {0x16, 0x44, 0x01},
       [](const IcomTXState& s) { return int(s.Comp); }, 1},
      {"monitor", [](IcomSerial& d) { return d.SetMonitor(true); }, {0x16, 0x45, 0x01},
       [](const IcomTXState& s) { return int(s.Monitor); }, 1},
      {"VOX", [](IcomSerial& d) { return d.SetVOX(true); }, {0x16, 0x46, 0x01},
       [](const IcomTXState& s) { return int(s.VOX); }, 1},
      {"manual notch", [](IcomSerial& d) { return d.SetManualNotch(true); }, {0x16, 0x48, 0x01},
       [](const IcomTXState& s) { return int(s.ManualNotch); }, 1},
      {"RIT on", [](IcomSerial& d) { return d.SetRITOn(true); }, {0x21, 0x01, 0x01},
       [](const IcomTXState& s) { return int(s.RITOn); }, 1},
      {"XIT on", [](IcomSerial& d) { return d.SetXITOn(true); }, {0x21, 0x02, 0x01},
       [](const IcomTXState& s) { return int(s.XITOn); }, 1},
      {"NB off", [](IcomSerial& d) { return d.SetNB(false); }, {0x16, 0x22, 0x00},
       [](const IcomTXState& s) { return int(s.NB); }, 0},
      {"XIT off", [](IcomSerial& d) { return d.SetXITOn(false); }, {0x21, 0x02, 0x00},
       [](const IcomTXState& s) { return int(s.XITOn); }, 0},
  });
}

// The RIT offset is sent with its low digits first and a sign byte last: 250 becomes 50 02 00, and
// -12345 is clamped to -9999 and becomes 99 99 01. Unlike RIT, the attenuator is recorded
// unclamped. Tuning changes no field, so its row reads a constant 0.
TEST(IcomConsoleTest, SettingsWithValuesOfTheirOwn) {
  RunSetCases({
      {"att 120 is sent as 99 and kept as asked", [](IcomSerial& d) { return d.SetAtt(120); }, {0x11, 0x99},
       [](const IcomTXState& s) { return s.Att; }, 120},
      {"att 12", [](IcomSerial& d) { return d.SetAtt(12); }, {0x11, 0x12},
       [](const IcomTXState& s) { return s.Att; }, 12},
      {"RIT -12345", [](IcomSerial& d) { return d.SetRIT(-12345); }, {0x21, 0x00, 0x99, 0x99, 0x01},
       [](const IcomTXState& s) { return s.RITHz; }, -9999},
      {"RIT 250", [](IcomSerial& d) { return d.SetRIT(250); }, {0x21, 0x00, 0x50, 0x02, 0x00},
       [](const IcomTXState& s) { return s.RITHz; }, 250},
      {"antenna 3 is the first", [](IcomSerial& d) { return d.SetAntenna(3); }, {0x12, 0x00},
       [](const IcomTXState& s) { return s.Antenna; }, 1},
      {"antenna 2", [](IcomSerial& d) { return d.SetAntenna(2); }, {0x12, 0x01},
       [](const IcomTXState& s) { return s.Antenna; }, 2},
      {"preamp 2", [](IcomSerial& d) { return d.SetPreamp(2); }, {0x16, 0x02, 0x02},
       [](const IcomTXState& s) { return s.Preamp; }, 2},
      {"tune", [](IcomSerial& d) { return d.TuneATU(); }, {0x1C, 0x01, 0x02},
       [](const IcomTXState&) { return 0; }, 0},
  });

  // AGC is checked outside the table because its field is a string and the table compares
  // integers. Case and surrounding blanks in the name are ignored, and the record keeps the
  // upper-case form.
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  radio.ClearRequests();
  ASSERT_TRUE(d->SetAGC(" fast "));
  ASSERT_TRUE(d->SetAGC("Slow"));
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x16, 0x12, 0x01}, {0x16, 0x12, 0x03}}));
  EXPECT_EQ(d->IcomState().AGC, "SLOW");
  EXPECT_EQ(radio.Get().agc, 3);
}

TEST(IcomConsoleTest, InvalidArgumentsSendNothing) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  radio.ClearRequests();
  EXPECT_EQ(d->SetAGC("turbo").error().text, "icom: invalid AGC \"turbo\"");
  EXPECT_EQ(d->SetAGC("").error().text, "icom: invalid AGC \"\"");
  EXPECT_EQ(d->SetPreamp(3).error().text, "icom: invalid preamp 3");
  EXPECT_EQ(d->SetPreamp(-1).error().text, "icom: invalid preamp -1");
  EXPECT_EQ(d->SetIcomFilter(0).error().text, "icom: invalid filter 0");
  EXPECT_EQ(d->SetIcomFilter(4).error().text, "icom: invalid filter 4");
  // The arguments are checked before anything is sent, so neither the radio nor the record sees
  // them. No poll has run, hence the record still equals a default one, with Available false.
  EXPECT_TRUE(radio.Requests().empty());
  EXPECT_EQ(d->IcomState(), IcomTXState{});
}

TEST(IcomConsoleTest, FilterTravelsWithTheModeByte) {
  FakeCIV radio(FakeCIV::Icom());
  // The mode is set on the radio alone; the driver does not learn of it until it reads it.
  radio.Update([](FakeCIV::State& s) { s.mode = 0x03; });  // CW
  auto d = Connected(radio);

  // No poll yet: the mode is read first.
  radio.ClearRequests();
  ASSERT_TRUE(d->SetIcomFilter(3));
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x04}, {0x06, 0x03, 0x03}}));

  // The poll stores the mode byte, so the next filter command goes out without a 0x04 read before
  // it.
  ASSERT_TRUE(d->ReadState());
  radio.ClearRequests();
  ASSERT_TRUE(d->SetIcomFilter(2));
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x06, 0x03, 0x02}}));
  EXPECT_EQ(d->IcomState().Filter, 2);
  EXPECT_EQ(radio.Get().filter, 2);

  // No mode known and the mode read unanswered: 0 is what goes out.
  d.reset();
  // A new driver is needed because the former one remembers the mode. That one is destroyed first
  // so that two drivers never share the terminal.
  auto fresh = Connected(radio);
  radio.Mute(0x04);
  radio.ClearRequests();
  ASSERT_TRUE(fresh->SetIcomFilter(1));
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x04}, {0x06, 0x00, 0x01}}));
}

TEST(IcomConsoleTest, RefusedOrUnansweredSetLeavesTheRecord) {
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  ASSERT_TRUE(d->SetAFGain(30));
  ASSERT_TRUE(d->SetNB(true));
  // Taken after two successful sets, so the comparisons below are against values other than the
  // defaults.
  const IcomTXState before = d->IcomState();

  // Two ways to fail are covered: a rejected command returns at once with the command byte in the
  // text, a muted one returns only when the wait for an answer runs out.
  radio.Reject(0x14);
  EXPECT_EQ(d->SetAFGain(80).error().text, "icom: rig rejected command 0x14");
  radio.Mute(0x16);
  EXPECT_EQ(d->SetNB(false).error().text, "icom: timeout waiting for response");
  radio.Reject(0x21);
  EXPECT_EQ(d->SetRIT(100).error().text, "icom: rig rejected command 0x21");
  EXPECT_EQ(d->IcomState(), before);

  d->Disconnect();
  // The set operations and RefreshIcom check the connection in different places, which is why
  // their texts differ by the "icom: " prefix.
  EXPECT_EQ(d->SetAFGain(10).error().text, "icom: not connected");
  EXPECT_EQ(d->RefreshIcom().error().text, "not connected");
  // Disconnecting does not clear the record: it still shows the last values the radio accepted.
  EXPECT_EQ(d->IcomState(), before);
}

// From 14,025,000 Hz, CW and CW-R give 14,026,000 and USB gives 14,030,000.
TEST(IcomSplitTest, TransmitFrequencyMovesUpByMode) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::int64_t tx;
  };
  const Case cases[] = {{"CW", 0x03, 14'026'000}, {"CW-R", 0x07, 14'026'000}, {"USB", 0x01, 14'030'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCIV radio(FakeCIV::Icom());
    radio.Update([&](FakeCIV::State& s) {
      s.freqHz = 14'025'000;
      s.mode = c.mode;
    });
    auto d = Connected(radio);
    // With frequency and mode known from the poll, SetIcomSplit needs no read of its own, so
    // exactly two commands are expected below.
    ASSERT_TRUE(d->ReadState());
    radio.ClearRequests();
    ASSERT_TRUE(d->SetIcomSplit(true));
    // The order matters: the transmit frequency is in place before split is switched on.
    EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{Freq({0x25, 0x01}, c.tx), {0x0F, 0x01}}));
    EXPECT_TRUE(d->IcomState().Split);
    EXPECT_EQ(radio.Get().txFreqHz, c.tx);

    radio.ClearRequests();
    ASSERT_TRUE(d->SetIcomSplit(false));
    // Switching split off sends the one command and leaves the transmit frequency alone.
    EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x0F, 0x00}}));
    EXPECT_FALSE(d->IcomState().Split);
  }
}

TEST(IcomSplitTest, UnknownFrequencyIsReadAndARefusedTransmitFrequencyIsNoFailure) {
  FakeCIV radio(FakeCIV::Icom());
  radio.Update([](FakeCIV::State& s) { s.freqHz = 7'010'000; });
  auto d = Connected(radio);
  // 0xFA is the CI-V refusal. The expected frequency is 7,010,000 + 5,000 Hz: without a poll the
  // mode byte is 0, which does not count as CW.
  radio.Answer(Freq({0x25, 0x01}, 7'015'000), {{0xFA}});
  radio.ClearRequests();
  ASSERT_TRUE(d->SetIcomSplit(true));
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x03}, Freq({0x25, 0x01}, 7'015'000), {0x0F, 0x01}}));
  EXPECT_TRUE(d->IcomState().Split);

  // Split itself refused: the error comes back and the record stays.
  radio.Reject(0x0F);
  // Unlike the transmit frequency, a refusal of the split command itself is reported to the
  // caller.
  EXPECT_EQ(d->SetIcomSplit(false).error().text, "icom: rig rejected command 0x0F");
  EXPECT_TRUE(d->IcomState().Split);

  // No frequency at all: only the split command.
  d.reset();
  auto silent = Connected(radio);
  radio.Mute(0x03);
  radio.ClearRequests();
  // The call fails because the radio still rejects 0x0F from above. What matters here is the next
  // check: without a frequency the 0x25 command is left out, yet split is still attempted.
  EXPECT_FALSE(silent->SetIcomSplit(true));
  EXPECT_EQ(radio.Requests(), (std::vector<Bytes>{{0x03}, {0x0F, 0x01}}));
}

TEST(IcomPowerTest, WrittenStraightToTheLink) {
  FakeCIV radio(FakeCIV::Icom());
  testing::LogCapture log;
  auto d = Connected(radio);
  // The trace is switched on so that finding no "civ TX" line in the log proves that SetPower
  // bypasses the traced path, not merely that tracing was off.
  SetCIVTrace(true);
  radio.ClearRequests();
  // The radio never answers 18: a command that waited for it would fail.
  ASSERT_TRUE(d->SetPower(true));
  ASSERT_TRUE(d->SetPower(false));
  SetCIVTrace(false);
  // SetPower returns once the bytes are written, so the test waits for the radio to have seen the
  // second frame before it looks at the wire.
  ASSERT_TRUE(radio.WaitFor({0x18, 0x00}, 1, 2s));
  auto wire = radio.Wire();
  ASSERT_EQ(wire.size(), 2u);
  // 25 wake-up bytes and the frame's own two preamble bytes make 27; address, controller, two
  // command bytes and the end byte bring it to 32.
  Bytes on(27, 0xFE);
  on.insert(on.end(), {0x94, 0xE0, 0x18, 0x01, 0xFD});
  EXPECT_EQ(wire[0], on);
  EXPECT_EQ(wire[0].size(), 32u);
  EXPECT_EQ(wire[1], (Bytes{0xFE, 0xFE, 0x94, 0xE0, 0x18, 0x00, 0xFD}));
  EXPECT_EQ(log.CountContaining("civ TX"), 0);

  d->Disconnect();
  EXPECT_EQ(d->SetPower(true).error().text, "icom: not connected");
}

// A radio with every console field set to a value of its own.
void FillConsole(FakeCIV& radio) {
  radio.Update([](FakeCIV::State& s) {
    s.mode = 0x03;
    s.filter = 2;
    s.agc = 3;
    s.preamp = 1;
    // Attenuator and antenna are held as they travel on the wire: 0x18 is read digit by digit as
    // 18 dB, and antenna byte 0x01 is the second antenna.
    s.att = 0x18;
    s.antenna = 0x01;
    s.ritHz = -1234;
    s.ritOn = true;
    s.xitOn = false;
    s.levels = {{0x01, 128}, {0x02, 255}, {0x0A, 51}, {0x0B, 26}, {0x06, 77}, {0x12, 102},
                {0x0C, 128}, {0x07, 64},  {0x08, 191}, {0x0D, 13}, {0x03, 200}, {0x0E, 153},
                {0x15, 179}, {0x16, 230}, {0x17, 5}};
    // Sub-command 0x47 holds 2 because break-in is a value from 0 to 2, not a switch.
    s.switches = {{0x22, 1}, {0x40, 1}, {0x41, 0}, {0x32, 1}, {0x47, 2}, {0x48, 1},
                  {0x44, 1}, {0x45, 0}, {0x46, 1}};
  });
}

// The record that FillConsole's settings must produce. Levels come back as percent rounded to
// nearest: 191 is 74.9 and shows as 75, 200 is 78.4 and shows as 78. The meters, Transmitting and
// Split keep their defaults, since FillConsole does not touch them. A change to one function needs
// the matching change in the other.
IcomTXState ExpectedConsole() {
  IcomTXState s;
  s.Available = true;
  s.Model = "IC-7300";
  s.Mode = "CW";
  s.AFGain = 50;
  s.RFGain = 100;
  s.RFPower = 20;
  s.MicGain = 10;
  s.NRLevel = 30;
  s.NBLevel = 40;
  s.NB = true;
  s.NR = true;
  s.ANF = false;
  s.APF = true;
  s.AGC = "SLOW";
  s.Preamp = 1;
  s.Att = 18;
  s.Filter = 2;
  s.RITHz = -1234;
  s.RITOn = true;
  s.XITOn = false;
  s.KeySpeedWPM = 27;  // (128 x 42 + 127) / 255 + 6
  s.BreakIn = 2;
  s.Antenna = 2;
  s.PBTInner = 25;
  s.PBTOuter = 75;
  s.ManualNotch = true;
  s.NotchPos = 5;
  s.Squelch = 78;
  s.Comp = true;
  s.CompLevel = 60;
  s.Monitor = false;
  s.MonLevel = 70;
  s.VOX = true;
  s.VOXGain = 90;
  s.AntiVOX = 2;
  return s;
}

TEST(IcomRefreshTest, ReadsTheWholeConsoleInOrder) {
  FakeCIV radio(FakeCIV::Icom());
  FillConsole(radio);
  auto d = Connected(radio);
  radio.ClearRequests();
  ASSERT_TRUE(d->ReadState());  // the connection's first good poll reads everything
  EXPECT_EQ(d->IcomState(), ExpectedConsole());

  radio.ClearRequests();
  ASSERT_TRUE(d->RefreshIcom());
  // This is the sequence of reads in readDSP, 32 in all; adding, removing or moving a read there
  // means changing this list. RefreshIcom is used for the comparison because ReadState sends its
  // own poll commands as well.
  const std::vector<Bytes> order = {
      {0x14, 0x01}, {0x14, 0x02}, {0x14, 0x0A}, {0x14, 0x0B}, {0x14, 0x06}, {0x14, 0x12}, {0x16, 0x22},
      {0x16, 0x40}, {0x16, 0x41}, {0x16, 0x32}, {0x16, 0x12}, {0x16, 0x02}, {0x11},       {0x04},
      {0x21, 0x00}, {0x21, 0x01}, {0x21, 0x02}, {0x14, 0x0C}, {0x16, 0x47}, {0x12},       {0x14, 0x07},
      {0x14, 0x08}, {0x16, 0x48}, {0x14, 0x0D}, {0x14, 0x03}, {0x16, 0x44}, {0x14, 0x0E}, {0x16, 0x45},
      {0x14, 0x15}, {0x16, 0x46}, {0x14, 0x16}, {0x14, 0x17},
  };
  EXPECT_EQ(radio.Requests(), order);
  EXPECT_EQ(d->IcomState(), ExpectedConsole());

  nlohmann::json j = d->IcomState();
  EXPECT_EQ(j["agc"], "SLOW");
  EXPECT_EQ(j["key_speed_wpm"], 27);
  EXPECT_EQ(j["rit_hz"], -1234);
  EXPECT_EQ(j["anti_vox"], 2);
  // The full count of members: model, mode and agc are all set here, so none is left out.
  EXPECT_EQ(j.size(), 40u);

  // Later polls of the same connection do not read it all again; a new
  // connection does.
  radio.ClearRequests();
  ASSERT_TRUE(d->ReadState());
  // The keyer level is read only as part of the full console read, so counting this one command
  // shows whether that read took place.
  EXPECT_EQ(radio.Count({0x14, 0x0C}), 0);
  // Connecting again on the same driver is enough to make the next poll a full one.
  ASSERT_TRUE(d->Connect());
  ASSERT_TRUE(d->ReadState());
  EXPECT_EQ(radio.Count({0x14, 0x0C}), 1);
}

TEST(IcomRefreshTest, AFailedReadShowsZeroNotTheFormerValue) {
  FakeCIV radio(FakeCIV::Icom());
  FillConsole(radio);
  auto d = Connected(radio);
  ASSERT_TRUE(d->ReadState());
  ASSERT_EQ(d->IcomState().Squelch, 78);

  // Silences only these two reads, where Mute(0x14) would silence every level. The refresh still
  // succeeds, and the fields around them, such as RITOn, keep their proper values.
  radio.Answer({0x14, 0x03}, {});  // the squelch read goes unanswered
  radio.Answer({0x21, 0x00}, {});  // and so does the RIT offset
  ASSERT_TRUE(d->RefreshIcom());
  IcomTXState want = ExpectedConsole();
  want.Squelch = 0;
  want.RITHz = 0;
  EXPECT_EQ(d->IcomState(), want);
}

// The formula adds 127 before dividing by 255 to round to nearest: level 85 gives 3697 / 255 = 14,
// plus 6 is 20 words per minute. Levels 1 and 254 show that the values next to either end already
// round to 6 and 48.
TEST(IcomRefreshTest, KeySpeedFromTheKeyerLevel) {
  struct Case {
    int level;
    int wpm;
  };
  const Case cases[] = {{0, 6}, {1, 6}, {85, 20}, {128, 27}, {254, 48}, {255, 48}};
  FakeCIV radio(FakeCIV::Icom());
  auto d = Connected(radio);
  for (const auto& c : cases) {
    radio.Update([&](FakeCIV::State& s) { s.levels[0x0C] = c.level; });
    // RefreshIcom rather than ReadState, since only the first poll of a connection reads the keyer
    // level and every row needs a new read.
    ASSERT_TRUE(d->RefreshIcom());
    EXPECT_EQ(d->IcomState().KeySpeedWPM, c.wpm) << "level " << c.level;
  }
}

}  // namespace
}  // namespace karvex::cat
