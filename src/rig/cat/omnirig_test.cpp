/*
 * Checks the OmniRig driver against an in-process fake server that records each member access and
 * can be told to refuse a member or a connect step. The first tests call the pure helpers and the
 * split detector with tables of inputs. The next ones drive a connected driver through the Rig
 * fixture: arrange the fake, connect, act, then compare state, writes, log lines and reference
 * counts. Time in them comes from a fake clock, so windows of seconds pass at once. The last three
 * run the driver under a Manager, where calls happen on its poll thread and results have to be
 * waited for.
 */
#include "rig/cat/omnirig.h"

#include <thread>

#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "rig/cat/manager.h"
#include "testsupport/fake_omnirig.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
namespace rp = platform::automation::rigparam;
using Access = karvex::testing::FakeOmniRig::Access;
using Step = karvex::testing::FakeOmniRig::Step;
using karvex::testing::FakeOmniRig;
using platform::automation::RegistryView;
using testing::FakeClock;
using testing::LogCapture;
using testing::WaitUntil;

// One driver wired to its own fake server and fake clock. The fixture keeps shared pointers to
// both, so a test can change the rig, move time and count references while the driver is in use
// and after it has disconnected. Nothing is connected on construction, which lets a test arrange
// failures first.
struct Rig {
  std::shared_ptr<FakeOmniRig> server = std::make_shared<FakeOmniRig>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<OmniRig> driver;

  explicit Rig(int slot = 1, const std::string& vfo = "") { driver = NewOmniRig(slot, vfo, server, clock); }
  // For tests where connecting must succeed; those that expect a failure call the driver's own
  // Connect. The record is cleared afterwards, so Members and Writes hold only what the test
  // itself caused. The assertion leaves this helper only, so a test carries on after a failed
  // connect.
  void Connect() {
    auto st = driver->Connect();
    ASSERT_TRUE(st) << st.error().text;
    server->ClearCalls();
  }
  std::vector<std::string> Members() const {
    std::vector<std::string> out;
    for (const auto& c : server->Calls()) out.push_back(c.member);
    return out;
  }
  // Property puts and method calls both count as writes, so a call shows up as
  // "SetSimplexMode=14074000". A write the fake refuses is listed too, which lets tests see what
  // was attempted and in which order.
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const auto& c : server->Calls())
      if (c.access != Access::Get) out.push_back(c.member + "=" + c.value);
    return out;
  }
};

TEST(OmniRig, NewOmniRigKeepsOnlyValidSlotsAndVFOs) {
  // Slots 0, 3 and -1 lie just outside the two valid ones and fall back to 1. " b " needs both
  // trimming and upper-casing to become "B". "AB" is a text the rig can report, but it names no
  // single VFO and so cannot be forced.
  struct Case {
    int slot;
    std::string vfo;
    int wantSlot;
    std::string wantVFO;
  } cases[] = {{0, "x", 1, ""}, {3, "", 1, ""}, {2, " b ", 2, "B"}, {1, "A", 1, "A"}, {-1, "AB", 1, ""}};
  for (const auto& c : cases) {
    auto d = NewOmniRig(c.slot, c.vfo, std::make_shared<FakeOmniRig>());
    EXPECT_EQ(d->RigNum(), c.wantSlot) << c.slot;
    EXPECT_EQ(d->ForceVFO(), c.wantVFO) << c.vfo;
    EXPECT_EQ(d->Name(), "omnirig");
  }
}

TEST(OmniRig, ParameterBitsRead) {
  EXPECT_EQ(omnirigVFOName(rp::kVfoAA | rp::kVfoA), "AA");  // the first in table order wins
  EXPECT_EQ(omnirigVFOName(rp::kVfoBA | rp::kVfoB), "BA");
  EXPECT_EQ(omnirigVFOName(rp::kVfoB), "B");
  // A split bit says nothing about the VFO, so it reads as empty and not as some default VFO.
  EXPECT_EQ(omnirigVFOName(rp::kSplitOn), "");

  EXPECT_TRUE(omnirigSplitOn(rp::kSplitOn));
  // Contradictory bits count as no split: the on bit is believed only while the off bit is clear.
  EXPECT_FALSE(omnirigSplitOn(rp::kSplitOn | rp::kSplitOff));
  EXPECT_FALSE(omnirigSplitOn(rp::kSplitOff));
  EXPECT_FALSE(omnirigSplitOn(0));

  // Two neighbouring bits share one name for CW, SSB and DATA, so the sideband is lost in the
  // name. With a CW and an SSB bit both set, CW wins. Bits outside the mode group, such as the
  // transmit bit, give an empty name.
  struct Case {
    std::int32_t bits;
    const char* mode;
  } modes[] = {{0x800000, "CW"},      {0x1000000, "CW"},  {0x2000000, "SSB"}, {0x4000000, "SSB"},
               {0x8000000, "DATA"},   {0x10000000, "DATA"}, {0x20000000, "AM"}, {0x40000000, "FM"},
               {0x1000000 | 0x4000000, "CW"}, {0, ""},   {rp::kTx, ""}};
  for (const auto& c : modes) EXPECT_EQ(omnirigModeName(c.bits), c.mode) << std::hex << c.bits;
}

TEST(OmniRig, ResolveVFOs) {
  // Split is reported only if the split bit alone or the sticky flag asks for it, B is not zero,
  // and A and B share a band: 14020000 with 7025000 gives plain 14020000. Freq then decides the
  // roles before the VFO text does: with "AB" and Freq equal to B at 14025000, reception is on B
  // and transmission on A at 14020000. With Freq at 0 the text decides, and "BA" gives that same
  // result. Without split, rxHz stays 0.
  struct Case {
    const char* name;
    std::string rigType;
    std::int64_t freq, freqA, freqB;
    std::string vfo;
    std::int32_t split;
    bool sticky;
    ResolvedVFOs want;
  } cases[] = {
      {"split on Freq=A", "IC-7300", 14020000, 14020000, 14025000, "AB", rp::kSplitOn, false, {14025000, 14020000, true}},
      {"split on Freq=B", "IC-7300", 14025000, 14020000, 14025000, "AB", rp::kSplitOn, false, {14020000, 14025000, true}},
      {"split BA no Freq", "IC-7300", 0, 14020000, 14025000, "BA", rp::kSplitOn, false, {14020000, 14025000, true}},
      {"split other", "IC-7300", 0, 14020000, 14025000, "AB", rp::kSplitOn, false, {14025000, 14020000, true}},
      {"split other band", "IC-7300", 14020000, 14020000, 7025000, "AA", rp::kSplitOn, false, {14020000, 0, false}},
      {"split B zero", "IC-7300", 14020000, 14020000, 0, "AA", rp::kSplitOn, false, {14020000, 0, false}},
      {"split both bits", "IC-7300", 14020000, 14020000, 14025000, "AA", rp::kSplitOn | rp::kSplitOff, false,
       {14020000, 0, false}},
      {"sticky", "IC-7300", 14020000, 14020000, 14025000, "AA", 0, true, {14025000, 14020000, true}},
      {"outside bands count as one", "X", 100, 100, 200, "AA", rp::kSplitOn, false, {200, 100, true}},
      {"BB shows B", "IC-7300", 0, 14020000, 14025000, "BB", 0, false, {14025000, 0, false}},
      {"AB shows A", "IC-7300", 0, 14020000, 14025000, "AB", 0, false, {14020000, 0, false}},
      {"Yaesu on A showing B", "FT-991", 14025000, 14020000, 14025000, "A", 0, false, {14025000, 0, false}},
      {"not Yaesu on A", "IC-7300", 14025000, 14020000, 14025000, "A", 0, false, {14020000, 0, false}},
      {"forced B, B zero", "IC-7300", 7074000, 14020000, 0, "B", 0, false, {14020000, 0, false}},
      {"forced B, A and B zero", "IC-7300", 7074000, 0, 0, "B", 0, false, {7074000, 0, false}},
      {"nothing read", "IC-7300", 0, 0, 0, "", 0, false, {0, 0, false}},
  };
  // The cases without split show the order of fallbacks. For VFO "B" with FreqB 0, A at 14020000
  // is taken although Freq says 7074000; only when A is 0 as well does Freq count. Equal readings
  // can differ by make: VFO "A" with Freq and B at 14025000 gives 14025000 on the FT-991 but A's
  // 14020000 on the IC-7300.
  for (const auto& c : cases) {
    auto got = resolveOmniRigVFOs(c.rigType, c.freq, c.freqA, c.freqB, c.vfo, c.split, c.sticky);
    EXPECT_EQ(got.txHz, c.want.txHz) << c.name;
    EXPECT_EQ(got.rxHz, c.want.rxHz) << c.name;
    EXPECT_EQ(got.split, c.want.split) << c.name;
  }
  // Rig types come as free text from the server, so a leading space and lower case must not hide
  // the make.
  EXPECT_TRUE(isYaesuRig(" ft-dx10"));
  EXPECT_FALSE(isYaesuRig("IC-705"));
}

TEST(OmniRig, ForcedVFOChangesTheShownFrequencyButNotTheReportedVFO) {
  Rig r(1, "b");
  r.server->SetRig(1, "FreqA", std::int32_t{14020000});
  // A forced B that reads 0 falls back to A, so the first read shows 14020000. Once B holds
  // 14030000 the second read shows that, while the reported VFO stays what the rig said.
  r.server->SetRig(1, "FreqB", std::int32_t{0});
  r.server->SetRig(1, "Vfo", rp::kVfoA);
  r.Connect();
  auto s = r.driver->ReadState();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->FreqHz, 14020000);
  EXPECT_EQ(s->Vfo, "A");
  r.server->SetRig(1, "FreqB", std::int32_t{14030000});
  s = r.driver->ReadState();
  EXPECT_EQ(s->FreqHz, 14030000);
}

// Calls the detector directly, without a connection, since it needs only split bits and a time.
// Counting seconds from the start, the changes fall at 1 to 7 and the eighth at 8. Split was last
// seen on at 7, so it is held through 12 and dropped at 13, when the full 6 s have passed. The off
// read at 46 comes 45 s after the window opened and clears the flaky state.
TEST(OmniRig, SplitFlapHoldsSplitAfterEightChangesInAWindow) {
  Rig r;
  struct Read {
    std::chrono::seconds after;  // since the read before
    bool on;
    bool wantSticky;
  } reads[] = {
      // Seven changes in the window that opens at the first: not flaky yet.
      {1s, true, false}, {1s, false, false}, {1s, true, false}, {1s, false, false},
      {1s, true, false}, {1s, false, false}, {1s, true, false},
      // The eighth change: split held while it was seen on less than 6 s ago.
      {1s, false, true}, {1s, false, true}, {1s, false, true}, {1s, false, true}, {1s, false, true},
      {1s, false, false},
      // Still in the window: on again holds again.
      {1s, true, true}, {1s, false, true},
      // A read without a change more than 30 s after the window opened ends it.
      {31s, false, false},
      // The next change opens a new window with one change: not flaky.
      {1s, true, false}, {1s, false, false},
  };
  int n = 0;
  for (const auto& read : reads) {
    // The step is added before the read, so the times in the table accumulate. The detector keeps
    // its history between calls, which means that inserting or reordering a row shifts the
    // expected flag of the rows after it.
    r.clock->Advance(read.after);
    EXPECT_EQ(r.driver->splitFlap(read.on ? rp::kSplitOn : rp::kSplitOff, r.clock->Now()), read.wantSticky)
        << "read " << n;
    ++n;
  }
}

TEST(OmniRig, ReadStateCostsThreeReadsOffLineAndEightOnLine) {
  LogCapture log;
  Rig r;
  r.Connect();
  // A status other than online is not a failed read: ReadState succeeds with Connected false and
  // takes the status text as the state's Error. It stops there, so a rig that is off costs three
  // synchronous calls per poll and not eight.
  r.server->SetRig(1, "Status", std::int32_t{3});
  r.server->SetRig(1, "StatusStr", "Rig is not responding");
  auto s = r.driver->ReadState();
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_FALSE(s->Connected);
  EXPECT_EQ(s->Error, "Rig is not responding");
  EXPECT_EQ(s->Rig, "IC-7300");
  EXPECT_EQ(r.Members(), (std::vector<std::string>{"Status", "RigType", "StatusStr"}));

  r.server->SetRig(1, "Status", rp::kStatusOnline);
  r.server->ClearCalls();
  s = r.driver->ReadState();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Connected);
  EXPECT_EQ(s->FreqHz, 14074000);
  EXPECT_EQ(s->Mode, "SSB");
  EXPECT_EQ(s->Vfo, "AA");
  EXPECT_EQ(s->RigNum, 1);
  EXPECT_EQ(s->Backend, "omnirig");
  EXPECT_TRUE(s->Band.empty());  // the manager's to fill
  // Both the number and the order of the reads are fixed here. An added member read makes each
  // poll longer and has to be entered in this list.
  EXPECT_EQ(r.Members(),
            (std::vector<std::string>{"Status", "RigType", "Mode", "Vfo", "Freq", "FreqA", "FreqB", "Split"}));

  // The raw line comes when the split or VFO bits change, not every poll.
  EXPECT_EQ(log.CountContaining("OmniRig Rig1 raw: "), 1);
  // Neither a repeated read nor a frequency move alone logs again; otherwise tuning the dial would
  // fill the log.
  r.driver->ReadState();
  r.server->SetRig(1, "FreqA", std::int32_t{14075000});
  r.driver->ReadState();
  EXPECT_EQ(log.CountContaining("OmniRig Rig1 raw: "), 1);
  r.server->SetRig(1, "Split", rp::kSplitOn);
  // B must lie in A's band for the split to be accepted. Here Freq at 14074000 matches neither A
  // at 14075000 nor B at 14076000, so the VFO text "AA" decides: reception on A, transmission on
  // B.
  r.server->SetRig(1, "FreqB", std::int32_t{14076000});
  s = r.driver->ReadState();
  EXPECT_TRUE(s->Split);
  EXPECT_EQ(log.CountContaining("OmniRig Rig1 raw: "), 2);
  EXPECT_EQ(log.Lines().back(),
            "cat: OmniRig Rig1 raw: rig=\"IC-7300\" Freq=14074000 FreqA=14075000 FreqB=14076000 Vfo=\"AA\"(raw=0x80) "
            "Split=0x8000 sticky=false → tx=14076000 rx=14075000 split=true");

  // Failed reads fall back to zero and empty without failing the poll.
  r.server->Fail(Access::Get, "Mode", "member not found");
  // With A and B both read as 0, the split bit that is still set can no longer be honoured,
  // because split needs a B frequency. Freq is the last one left to show.
  r.server->Fail(Access::Get, "FreqA", "member not found");
  r.server->Fail(Access::Get, "FreqB", "member not found");
  s = r.driver->ReadState();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Mode, "");
  EXPECT_EQ(s->FreqHz, 14074000);  // Freq
  EXPECT_FALSE(s->Split);

  // After a disconnect ReadState returns an error, unlike the rig that is merely off line, which
  // returns a state. The counts show that the server and rig objects were both given back.
  r.driver->Disconnect();
  s = r.driver->ReadState();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "not connected");
  EXPECT_EQ(r.server->References(), r.server->Releases());
}

TEST(OmniRig, SetFrequency) {
  // A receiver on "BA" gets FreqB alone. Otherwise SetSimplexMode comes first: its success is
  // enough on the IC-7300, while the FT-991 gets FreqA and Freq written as well. An error is
  // returned only if all the attempts fail, so one accepted write makes a success. 3000000000
  // exceeds the 32-bit limit of 2147483647 and is turned down before anything is written.
  struct Case {
    const char* name;
    std::string rigType;
    std::int32_t vfo;
    std::int64_t hz;
    std::vector<std::pair<Access, std::string>> failures;
    std::vector<std::string> wantWrites;
    std::string wantError;  // empty: success
  } cases[] = {
      {"too high", "IC-7300", rp::kVfoAA, 3'000'000'000, {}, {}, "frequency out of OmniRig int32 range"},
      {"negative", "IC-7300", rp::kVfoAA, -1, {}, {}, "frequency out of OmniRig int32 range"},
      {"sub VFO", "IC-7300", rp::kVfoBA, 14074000, {}, {"FreqB=14074000"}, ""},
      {"Icom simplex", "IC-7300", rp::kVfoAA, 14074000, {}, {"SetSimplexMode=14074000"}, ""},
      {"Icom without simplex", "IC-7300", rp::kVfoAA, 14074000, {{Access::Call, "SetSimplexMode"}},
       {"SetSimplexMode=14074000", "FreqA=14074000", "Freq=14074000"}, ""},
      {"Yaesu after simplex", "FT-991", rp::kVfoA, 7074000, {},
       {"SetSimplexMode=7074000", "FreqA=7074000", "Freq=7074000"}, ""},
      {"nothing writable", "FT-991", rp::kVfoA, 7074000,
       {{Access::Call, "SetSimplexMode"}, {Access::Put, "FreqA"}, {Access::Put, "Freq"}},
       {"SetSimplexMode=7074000", "FreqA=7074000", "Freq=7074000"},
       "OmniRig: no writable frequency property for this rig"},
      {"one write is enough", "FT-991", rp::kVfoA, 7074000,
       {{Access::Call, "SetSimplexMode"}, {Access::Put, "FreqA"}},
       {"SetSimplexMode=7074000", "FreqA=7074000", "Freq=7074000"}, ""},
      {"zero passes", "FT-991", rp::kVfoA, 0, {}, {"SetSimplexMode=0", "FreqA=0", "Freq=0"}, ""},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps refusals and recorded writes from leaking into the next
    // one. Type and VFO are set before connecting, and no ReadState comes in between, so
    // SetFrequency must work without a poll having run.
    Rig r;
    r.server->SetRig(1, "RigType", c.rigType);
    r.server->SetRig(1, "Vfo", c.vfo);
    for (const auto& [access, member] : c.failures) r.server->Fail(access, member, "refused");
    r.Connect();
    auto st = r.driver->SetFrequency(c.hz);
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text, c.wantError) << c.name;
    }
    EXPECT_EQ(r.Writes(), c.wantWrites) << c.name;
  }

  Rig off;
  auto st = off.driver->SetFrequency(14074000);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "not connected");
}

TEST(OmniRig, SetFrequencyLogsAReadbackAtTheFirstReadAfterOneAndAHalfSeconds) {
  LogCapture log;
  Rig r;
  // With "BA" the write goes to FreqB, so A keeps 14074000 and the two readbacks can tell which
  // VFO really moved.
  r.server->SetRig(1, "Vfo", rp::kVfoBA);
  r.server->SetRig(1, "FreqA", std::int32_t{14074000});
  r.Connect();
  ASSERT_TRUE(r.driver->SetFrequency(14076000));
  EXPECT_EQ(log.Count("cat: OmniRig.SetFrequency: readback now FreqA=14074000 FreqB=14076000 Freq=14076000 "
                      "(target 14076000)"),
            1);
  // At 1 s the later readback is not due yet; 600 ms more makes 1.6 s, past the 1.5 s limit. It is
  // logged from within ReadState, as no timer exists for it, and the second read right after
  // proves that it is logged once only.
  r.clock->Advance(1s);
  r.driver->ReadState();
  EXPECT_EQ(log.CountContaining("readback +1.5s"), 0);
  r.clock->Advance(600ms);
  r.driver->ReadState();
  r.driver->ReadState();
  EXPECT_EQ(log.Count("cat: OmniRig.SetFrequency: readback +1.5s FreqA=14074000 FreqB=14076000 Freq=14076000 → "
                      "shown 14076000"),
            1);
}

TEST(OmniRig, SetMode) {
  // Plain "SSB" gets its sideband from a frequency: lower below 10 MHz, upper from 10000000 on. A
  // frequency set within the last 5 s is preferred to the rig's own Freq, so the first rows give
  // the two opposite sidebands to show which one was used. After 6 s the rig's 14074000 decides.
  // If there is neither a recent nor a readable frequency, upper sideband is the fallback, even
  // with the rig at 7074000.
  struct Case {
    const char* name;
    std::optional<std::int64_t> freqBefore;  // a SetFrequency first
    std::chrono::seconds after;
    bool freqUnreadable;
    std::int32_t rigFreq;
    std::string mode;
    std::optional<std::int32_t> wantCode;
    std::string wantError;
  } cases[] = {
      {"SSB after 7074000", 7074000, 1s, false, 14074000, "SSB", rp::kSsbL, ""},
      {"SSB after 14074000", 14074000, 1s, false, 7074000, "SSB", rp::kSsbU, ""},
      {"SSB long after 7074000 follows the rig", 7074000, 6s, false, 14074000, "SSB", rp::kSsbU, ""},
      {"SSB, no recent frequency, Freq unreadable", std::nullopt, 0s, true, 7074000, "SSB", rp::kSsbU, ""},
      {"SSB on 9.999999 MHz", std::nullopt, 0s, false, 9999999, " ssb ", rp::kSsbL, ""},
      {"SSB on 10 MHz", std::nullopt, 0s, false, 10000000, "SSB", rp::kSsbU, ""},
      {"ft8", std::nullopt, 0s, false, 14074000, "ft8", rp::kDigU, ""},
      {"RTTY", std::nullopt, 0s, false, 14074000, "RTTY", rp::kDigU, ""},
      {"CW", std::nullopt, 0s, false, 14074000, "CW", rp::kCwU, ""},
      {"AM", std::nullopt, 0s, false, 14074000, "AM", rp::kAm, ""},
      {"FM", std::nullopt, 0s, false, 14074000, "FM", rp::kFm, ""},
      {"USB", std::nullopt, 0s, false, 14074000, "USB", std::nullopt, "OmniRig: unsupported mode \"USB\""},
      {"LSB", std::nullopt, 0s, false, 14074000, "LSB", std::nullopt, "OmniRig: unsupported mode \"LSB\""},
  };
  for (const auto& c : cases) {
    Rig r;
    r.Connect();
    if (c.freqBefore) ASSERT_TRUE(r.driver->SetFrequency(*c.freqBefore));
    // Set after SetFrequency, which may itself have moved the fake's Freq. This stands for a rig
    // that still reports something else when the mode arrives.
    r.server->SetRig(1, "Freq", c.rigFreq);
    if (c.freqUnreadable) r.server->Fail(Access::Get, "Freq", "member not found");
    r.clock->Advance(c.after);
    // Drops the writes of the preceding SetFrequency, so the comparison below sees only the mode.
    r.server->ClearCalls();
    auto st = r.driver->SetMode(c.mode);
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text, c.wantError) << c.name;
    }
    // Stays empty for an unsupported mode: the refusal must come before the server is touched.
    std::vector<std::string> want;
    if (c.wantCode) want.push_back("Mode=" + std::to_string(*c.wantCode));
    EXPECT_EQ(r.Writes(), want) << c.name;
  }

  // Created after the table has run, so the counts below cover this one call. The attempt is
  // logged before the write and the failure after it, which leaves the code that was sent in the
  // log even when the rig refuses it.
  LogCapture log;
  Rig refused;
  refused.Connect();
  refused.server->Fail(Access::Put, "Mode", "Exception occurred");
  auto st = refused.driver->SetMode("SSB");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "SetMode(SSB) → PM_SSB_U: Exception occurred");
  EXPECT_EQ(log.Count("cat: OmniRig.SetMode(\"SSB\") → PM_SSB_U = 0x02000000 (33554432)"), 1);
  EXPECT_EQ(log.Count("cat: OmniRig.SetMode error: Exception occurred"), 1);
}

TEST(OmniRig, SetPTTOffIsAlwaysTriedOnOnlyWhenWriteable) {
  Rig r;
  // The mask has the receive bit but not the transmit bit. Going back to receive is written, while
  // keying is refused with advice and without any write, so the caller learns that this profile
  // cannot key.
  r.server->SetRig(1, "WriteableParams", std::int32_t{rp::kRx | rp::kCwU});
  r.Connect();
  ASSERT_TRUE(r.driver->SetPTT(false));
  EXPECT_EQ(r.Writes(), std::vector<std::string>{"Tx=" + std::to_string(rp::kRx)});
  r.server->ClearCalls();
  auto st = r.driver->SetPTT(true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text,
            "this rig's OmniRig profile doesn't expose CAT TX keying (PM_TX not writeable) — use RTS/DTR or VOX for "
            "PTT");
  EXPECT_TRUE(r.Writes().empty());

  // Unreadable "WriteableParams": keying is tried.
  r.server->Fail(Access::Get, "WriteableParams", "member not found");
  // A missing mask is no proof that keying is impossible, so it must not block transmitting.
  r.server->ClearCalls();
  ASSERT_TRUE(r.driver->SetPTT(true));
  EXPECT_EQ(r.Writes(), std::vector<std::string>{"Tx=" + std::to_string(rp::kTx)});
  // A value that is not an integer counts as 0, so the check fails instead of dereferencing an
  // empty result.
  EXPECT_EQ(r.server->Rig(1, "Tx").Int() ? *r.server->Rig(1, "Tx").Int() : 0, rp::kTx);

  // A refused return to receive has to reach the caller, since the transmitter may still be keyed.
  r.server->Fail(Access::Put, "Tx", "Exception occurred");
  st = r.driver->SetPTT(false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "set Tx=PM_RX: Exception occurred");
}

TEST(OmniRig, ConnectWithPrivilegeAdviceLogsOnceOverRetriesAndTriesNoOtherWay) {
  LogCapture log;
  Rig r;
  // The refusal stays in force, so each of the ten attempts meets it. The manager retries for as
  // long as the server is unreachable, and the log must not grow with each attempt.
  r.server->FailStep(Step::Create, "Access denied.");
  for (int i = 0; i < 10; ++i) {
    auto st = r.driver->Connect();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text.starts_with("OmniRig and Karvex are running at different privilege levels"));
    EXPECT_TRUE(st.error().text.ends_with(" (Windows said: Access denied.)")) << st.error().text;
  }
  EXPECT_EQ(log.Count("cat: OmniRig.Connect Rig1"), 1);
  EXPECT_EQ(log.CountContaining("cat: OmniRig Rig1: OmniRig and Karvex are running at different privilege"), 1);
  // The total catches any further line that the two counts above would not look for.
  EXPECT_EQ(log.Lines().size(), 2u);
  // A registry lookup is the first step of the 32-bit activation. Its absence shows that a
  // privilege failure ends the attempt at once, as another way of activating would not change the
  // privilege levels.
  for (auto step : r.server->StepsTried()) EXPECT_NE(step, Step::Registry);
  // A failed Connect must leave the apartment it entered; otherwise each retry would add one more
  // unbalanced entry on the poll thread.
  EXPECT_EQ(r.server->Inits(), r.server->Uninits());
}

// The failure text comes in the language of the system, so the hint has to match words as well as
// the error number. The samples vary the case, accented capitals included.
TEST(OmniRig, ElevationHintKnowsEnglishAndFrench) {
  for (const char* text : {"Access Denied", "0x800702E4", "The requested operation requires elevation.",
                           "Accès refusé.", "L'opération demandée nécessite une élévation.", "Élévation requise"})
    EXPECT_FALSE(elevationHint(Error{text}).empty()) << text;
  EXPECT_TRUE(elevationHint(Error{"Class not registered"}).empty());
}

TEST(OmniRig, ConnectFailures) {
  {
    LogCapture log;
    Rig r;
    // Creation fails and no class id is registered, so the 32-bit way ends at the lookup. The
    // returned error starts from the first cause, while the log line keeps both.
    r.server->FailStep(Step::Create, "Class not registered");
    auto st = r.driver->Connect();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text.starts_with("OmniRig (v1) not reachable: Class not registered — Karvex needs OmniRig "
                                            "v1.19/v1.20"))
        << st.error().text;
    EXPECT_EQ(log.Count("cat: OmniRig Rig1: CreateObject(Omnirig.OmnirigX) failed: Class not registered; 32-bit "
                        "activation also failed: no CLSID registered for Omnirig.OmnirigX in either registry view"),
              1);
    EXPECT_FALSE(r.driver->ReadState());
  }
  {
    // Only the 32-bit registry view has a usable class id, and the 32-bit
    // server answers.
    LogCapture log;
    Rig r;
    r.server->FailStep(Step::Create, "Class not registered");
    // This text has 14 characters where a braced class id has 38, so the lookup rejects it and
    // goes on to the 32-bit view. A bad entry in the first view must not hide a good one in the
    // second.
    r.server->SetRegistryClassID(RegistryView::Default, "not a class id");
    r.server->SetRegistryClassID(RegistryView::Bits32, FakeOmniRig::kClassID);
    ASSERT_TRUE(r.driver->Connect());
    EXPECT_EQ(log.Count("cat: OmniRig: reached via explicit 32-bit activation after CreateObject failed (Class not "
                        "registered)"),
              1);
    EXPECT_TRUE(r.driver->ReadState()->Connected);
    r.driver->Disconnect();
    EXPECT_EQ(r.server->References(), r.server->Releases());
  }
  // Each row breaks one stage of connecting. When the 32-bit way fails as well, the error still
  // begins with the ordinary creation's cause, as the rows with "Server execution failed" show.
  struct Case {
    const char* name;
    std::function<void(FakeOmniRig&)> arrange;
    std::string wantPrefix;
  } cases[] = {
      {"apartment", [](FakeOmniRig& f) { f.FailStep(Step::Init, "out of memory"); }, "CoInitializeEx: out of memory"},
      {"dispatch", [](FakeOmniRig& f) { f.FailStep(Step::QueryDispatch, "No such interface supported"); },
       "query interface: No such interface supported"},
      {"32-bit refused",
       [](FakeOmniRig& f) {
         f.FailStep(Step::Create, "Server execution failed");
         f.SetRegistryClassID(RegistryView::Default, FakeOmniRig::kClassID);
         f.FailStep(Step::Create32, "Class not registered");
       },
       "OmniRig (v1) not reachable: Server execution failed"},
      {"32-bit dispatch refused",
       [](FakeOmniRig& f) {
         f.FailStep(Step::Create, "Server execution failed");
         f.SetRegistryClassID(RegistryView::Default, FakeOmniRig::kClassID);
         // By now the 32-bit server object exists, and only its dispatch interface is refused. The
         // object must still be released, which the reference counts in the loop check for this
         // row too.
         f.FailStep(Step::QueryDispatch32, "No such interface supported");
       },
       "OmniRig (v1) not reachable: Server execution failed"},
      {"Rig2", [](FakeOmniRig& f) { f.Fail(Access::Get, "Rig2", "Unknown name."); }, "get Rig2: Unknown name."},
  };
  for (const auto& c : cases) {
    Rig r(2);
    c.arrange(*r.server);
    auto st = r.driver->Connect();
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().text.starts_with(c.wantPrefix)) << c.name << ": " << st.error().text;
    EXPECT_EQ(r.server->References(), r.server->Releases()) << c.name;  // the server object released
    // A failed Connect must not leave a half-connected driver that accepts commands.
    EXPECT_FALSE(r.driver->SetPTT(false)) << c.name;
  }
  {
    LogCapture log;
    // Equal counts alone would also hold if nothing had been taken. The exact 2 proves that the
    // server was reached and given back before the slot failed.
    Rig r(2);
    r.server->Fail(Access::Get, "Rig2", "Unknown name.");
    ASSERT_FALSE(r.driver->Connect());
    EXPECT_EQ(r.server->References(), 2);  // the basic and dispatch interfaces, nothing else
    EXPECT_EQ(r.server->Releases(), 2);
  }
}

TEST(OmniRig, ConnectLogsVersionsAndTheRigType) {
  LogCapture log;
  Rig r;
  // The versions serve the log only: an unreadable one is shown as -1 and does not stop the
  // connection.
  r.server->Fail(Access::Get, "InterfaceVersion", "Unknown name.");
  ASSERT_TRUE(r.driver->Connect());
  EXPECT_EQ(log.Count("cat: OmniRig connected: Rig1 type=\"IC-7300\" (OmniRig interface=-1 software=65556)"), 1);
  // One reference each kept (server and rig); the basic one given back.
  EXPECT_EQ(r.server->References() - r.server->Releases(), 2);
  r.driver->Disconnect();
  EXPECT_EQ(r.server->References(), r.server->Releases());
  EXPECT_EQ(r.server->Inits(), 1);
  EXPECT_EQ(r.server->Uninits(), 1);
  r.driver->Disconnect();  // twice is harmless
  EXPECT_EQ(r.server->Uninits(), 1);
}

// Through the manager: every call on its poll thread (the fake fails the
// test otherwise), the rig's moves show at the next poll.
TEST(OmniRigManager, PollsOnItsOwnThreadAndShowsTheBand) {
  // The fake starts on VFO "AA", so changing FreqA is like turning the dial. The driver leaves
  // Band empty and the manager derives it: 14074000 gives 20m and 7074000 gives 40m.
  auto server = std::make_shared<FakeOmniRig>();
  Manager m(nullptr);
  m.SetPollInterval(50ms);
  m.Start(NewOmniRig(1, "", server));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 5000ms));
  EXPECT_EQ(m.State().Band, "20m");
  server->SetRig(1, "FreqA", std::int32_t{7074000});
  ASSERT_TRUE(WaitUntil([&] { return m.State().FreqHz == 7074000; }, 5000ms));
  EXPECT_EQ(m.State().Band, "40m");
  EXPECT_EQ(m.State().RigNum, 1);

  // Sets the frequency that the "SSB" below follows, hence the upper sideband. The refusal of
  // "USB" in between passes through the manager with the driver's own text.
  ASSERT_TRUE(m.SetFrequency(14074000));
  auto st = m.SetMode("USB");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "OmniRig: unsupported mode \"USB\"");
  ASSERT_TRUE(m.SetMode("SSB"));
  EXPECT_EQ(*server->Rig(1, "Mode").Int(), rp::kSsbU);
  // The counts are compared after the stop, when the driver has disconnected; before it, the
  // references to server and rig are still held.
  m.Stop();
  EXPECT_EQ(server->WrongThreadCalls(), 0);
  EXPECT_EQ(server->References(), server->Releases());
  EXPECT_EQ(server->Inits(), server->Uninits());
}

// Uses the real runtime and so relies on OmniRig being unreachable where the tests run; with a
// working OmniRig installed the expected error would never appear.
TEST(OmniRigManager, OnThisSystemTheServerIsUnreachableAndSaidSoOnce) {
  LogCapture log;
  auto clock = std::make_shared<FakeClock>();
  Manager m(nullptr, clock);
  m.SetPollInterval(50ms);
  m.Start(NewOmniRig(1, ""));  // the platform's own runtime
  ASSERT_TRUE(WaitUntil([&] { return !m.State().Error.empty(); }, 5000ms));
  EXPECT_TRUE(m.State().Error.starts_with("OmniRig (v1) not reachable: "));
  EXPECT_FALSE(m.State().Connected);
  // Retries (every 5 s of the manager's clock) say nothing new.
  // Each tick looks at the clock; three looks after an advance include the
  // retry it made due.
  for (int i = 0; i < 3; ++i) {
    // 6 s is past the 5 s retry interval, so each of the three rounds makes one more attempt due.
    // The waiting itself is in real time, as the poll thread ticks every 50 ms.
    clock->Advance(6s);
    const int reads = clock->Reads();
    ASSERT_TRUE(WaitUntil([&] { return clock->Reads() >= reads + 3; }, 20s));
  }
  m.Stop();
  // The manager and the driver each log the failure in their own words, and each must do so once
  // over all the attempts.
  EXPECT_EQ(log.CountContaining("omnirig connect failed: OmniRig (v1) not reachable: "), 1);
  EXPECT_EQ(log.CountContaining("OmniRig Rig1: CreateObject(Omnirig.OmnirigX) failed"), 1);
  EXPECT_EQ(log.Count("cat: OmniRig.Connect Rig1"), 1);
}

// A server that never answers must not hold the program's close.
TEST(OmniRigManager, StopDoesNotHangOnAServerThatNeverAnswers) {
  LogCapture log;
  // Declared outside the inner block because the test has to release the blocked call after the
  // manager is gone.
  auto server = std::make_shared<FakeOmniRig>();
  {
    Manager m(nullptr);
    m.SetPollInterval(50ms);
    // Shortens the manager's patience so that the test gives up quickly; the same 200 ms appears
    // in the expected log line.
    m.SetStopWait(200ms);
    m.Start(NewOmniRig(1, "", server));
    ASSERT_TRUE(WaitUntil([&] { return m.State().Connected; }, 5000ms));
    server->Block("Freq");
    // Stop must come while the thread is truly inside the server call. Between two polls it would
    // end normally, and the giving up would not be tested.
    ASSERT_TRUE(server->WaitBlocked());
    m.Stop();
    // The stop returned by giving up on the thread, which still waits on the server.
    EXPECT_EQ(log.Count("cat: omnirig did not stop within 200 ms; rig control goes on without waiting for it"), 1);
    // The driver is still connected: only the thread that entered the apartment may leave it, so
    // the stop does not disconnect on its behalf.
    EXPECT_EQ(server->Uninits(), 0);
  }  // the manager is gone while its thread still waits
  server->Unblock();
  // The thread ends by itself: the driver disconnects on it.
  ASSERT_TRUE(WaitUntil([&] { return server->Uninits() == 1; }, 5000ms));
  EXPECT_TRUE(WaitUntil([&] { return server->References() == server->Releases(); }, 5000ms));
  // The late cleanup also ran on the driver's own thread, though no manager was left to direct it.
  EXPECT_EQ(server->WrongThreadCalls(), 0);
}

}  // namespace
}  // namespace karvex::cat
