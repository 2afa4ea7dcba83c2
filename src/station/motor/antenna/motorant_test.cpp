/*
 * Runs both antenna adapters against fake controllers and checks them through the common
 * interface. The fixture starts each client on a test clock of its own; a test sets what the fakes
 * report, moves the polls on with TickBoth, then compares the status or the frames the fakes
 * received. Commands that pause on the clock run in a second thread while the test steps the time.
 */
#include "station/motor/antenna/motorant.h"

#include <future>

#include <gtest/gtest.h>

#include "station/link/fake_clock.h"
#include "testsupport/fake_radio.h"
#include "testsupport/log_lines.h"
#include "testsupport/testsupport.h"
#include "station/motor/ultrabeam/fake_ultrabeam.h"

namespace karvex::motorant {
namespace {

using namespace std::chrono_literals;
using devlink::testing::FakeClock;
using devlink::testing::PollSteps;
using karvex::testing::FakeRadio;
using karvex::testing::WaitUntil;
using ultrabeam::testing::FakeUltrabeam;

// Builds an 11-byte status frame with the count in units of 10 Hz, high byte first: 1'420'000
// reads back as 14200 kHz. The default motor byte 0xFF means standing still. The brace list of
// chars keeps the zero bytes, which a C string would end at.
std::string SteppirStatus(std::int32_t count, std::uint8_t motor = 0xFF, std::uint8_t dir = 0x00) {
  auto u = static_cast<std::uint32_t>(count);
  return std::string{'@', 'A', static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                     static_cast<char>(u), static_cast<char>(motor), static_cast<char>(dir), 0, 0, '\r'};
}

FakeRadio::Options CRFrames() {
  FakeRadio::Options o;
  o.terminator = "\r";
  return o;
}

// One antenna of each kind, each on its fake controller and its own test
// clock, reached only through the interface.
class MotorAntenna : public ::testing::Test {
 protected:
  MotorAntenna() {
    // Set before Start, so that the first poll already finds an answer.
    steppirRadio.Answer("?A\r", SteppirStatus(1'420'000));
    auto ub = std::make_shared<ultrabeam::Client>(
        "127.0.0.1", ubPeer.port(), ultrabeam::Client::Options{ubClock, [this](std::string_view l) { log.Add(l); }});
    steppir::Transport tr;
    tr.Mode = "serial";
    tr.COM = steppirRadio.Path();
    auto sp = std::make_shared<steppir::Client>(tr, steppir::Client::Options{spClock, [](std::string_view) {}});
    ubAnt = std::make_unique<ubAdapter>(ub);
    spAnt = std::make_unique<steppirAdapter>(sp, 13, 54);
    EXPECT_TRUE(ubAnt->Start());
    EXPECT_TRUE(spAnt->Start());
    ubPoll = std::make_unique<PollSteps>(*ubClock, 2s);
    spPoll = std::make_unique<PollSteps>(*spClock, 2s);
  }
  ~MotorAntenna() override {
    ubAnt->Stop();
    spAnt->Stop();
  }
  // A failed ASSERT here returns from TickBoth only; the calling test goes on.
  void TickBoth() {
    ASSERT_TRUE(ubPoll->Tick());
    ASSERT_TRUE(spPoll->Tick());
  }
  std::vector<std::string> SteppirSetFrames() {
    std::vector<std::string> out;
    for (auto& r : steppirRadio.Requests())
      if (r != "?A\r") out.push_back(r);
    return out;
  }

  // The order matters at teardown: members go in reverse, so the antennas and their clients are
  // gone before the log, clocks and fakes they use.
  FakeUltrabeam ubPeer;
  FakeRadio steppirRadio{CRFrames()};
  std::shared_ptr<FakeClock> ubClock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeClock> spClock = std::make_shared<FakeClock>();
  karvex::testing::LogLines log;
  std::unique_ptr<motorAntenna> ubAnt, spAnt;
  std::unique_ptr<PollSteps> ubPoll, spPoll;
};

TEST_F(MotorAntenna, DisconnectedStatusGivesTheRangeOnlyOfTheSteppir) {
  EXPECT_EQ(ubAnt->Status(), motorStatus{});
  motorStatus sp;
  sp.FreqMin = 13;
  sp.FreqMax = 54;
  EXPECT_EQ(spAnt->Status(), sp);
}

TEST_F(MotorAntenna, StatusCarriesWhatEachControllerReports) {
  auto st = ubPeer.GetState();
  st.frequency = 21300;
  st.band = 6;
  st.direction = 2;
  st.motorsMoving = 2;
  ubPeer.SetState(st);
  // 2'810'000 steps of 10 Hz are 28100 kHz, motor byte 0x04 has a moving bit set, and direction
  // byte 0x40 means reversed.
  steppirRadio.Answer("?A\r", SteppirStatus(2'810'000, 0x04, 0x40));
  TickBoth();
  EXPECT_EQ(ubAnt->Status(), (motorStatus{.Connected = true, .Direction = 2, .Frequency = 21300, .Band = 6,
                                          .Moving = true, .FreqMin = 6, .FreqMax = 54}));
  EXPECT_EQ(spAnt->Status(), (motorStatus{.Connected = true, .Direction = 1, .Frequency = 28100, .Band = 0,
                                          .Moving = true, .FreqMin = 13, .FreqMax = 54}));
}

// The operations the follow and the page use, written once for both kinds.
TEST_F(MotorAntenna, BothKindsTuneAndHoldTheDirectionThroughOneInterface) {
  TickBoth();
  struct Case {
    motorAntenna* ant;
    FakeClock* clock;
  } cases[] = {{ubAnt.get(), ubClock.get()}, {spAnt.get(), spClock.get()}};
  for (auto& c : cases) {
    // On its own thread, because the SteppIR call sleeps on the test clock and would never return
    // if this thread waited for it.
    auto set = std::async(std::launch::async, [&] { return c.ant->SetFrequency(14250, 1); });
    // The SteppIR pauses 120 ms after each frame; the UltraBeam does not.
    for (int i = 0; i < 2 && set.wait_for(0ms) != std::future_status::ready; ++i) {
      // The clock stands still until StepTo, so this is the very time the client sleeps until. Two
      // rounds are enough: one for each frame of a SteppIR SetFrequency.
      auto pause = c.clock->Now() + 120ms;
      ASSERT_TRUE(WaitUntil([&] { return set.wait_for(0ms) == std::future_status::ready || c.clock->HasSleeper(pause); }));
      if (set.wait_for(0ms) != std::future_status::ready) c.clock->StepTo(pause);
    }
    ASSERT_TRUE(set.get());
    EXPECT_EQ(c.ant->LastSetKHz(), 14250);
  }
  // The controllers still report direction 0: the hold shows the commanded one.
  auto st = ubPeer.GetState();
  st.direction = 0;
  ubPeer.SetState(st);
  TickBoth();
  EXPECT_EQ(ubAnt->Status().Direction, 1);
  EXPECT_EQ(spAnt->Status().Direction, 1);
  // One SetFrequency is two SteppIR frames, 'R' and then '1'.
  EXPECT_EQ(SteppirSetFrames().size(), 2u);
  EXPECT_EQ(ubPeer.Count(3), 1);
}

TEST_F(MotorAntenna, ElementControlExistsOnlyOnTheUltrabeam) {
  TickBoth();
  EXPECT_EQ(spAnt->SetElement(1, 5000).error().text, "individual element control is not available on the SteppIR");
  EXPECT_EQ(spAnt->ReadElements().error().text, "individual element control is not available on the SteppIR");
  EXPECT_TRUE(spAnt->Elements().empty());
  // The refusals came from the adapter: no command frame reached the radio.
  EXPECT_TRUE(SteppirSetFrames().empty());

  ASSERT_TRUE(ubAnt->SetElement(2, 300));
  // The length travels low byte first: 0x2C + 0x01 * 256 = 300.
  EXPECT_EQ(ubPeer.Requests().back().data, (std::vector<std::uint8_t>{2, 0, 0x2C, 0x01}));
  EXPECT_EQ(ubAnt->SetElement(6, 300).error().text, "invalid element number: 6");
  auto lengths = ubAnt->ReadElements();
  ASSERT_TRUE(lengths);
  EXPECT_EQ(*lengths, (std::vector<int>{5200, 5000, 4800}));
  // The lengths come from ReadElements; the poll leaves the status's list empty.
  EXPECT_TRUE(ubAnt->Elements().empty());
}

TEST_F(MotorAntenna, TheUltrabeamLogNamesTheCallerOfTheInterface) {
  TickBoth();
  // The default caller argument is filled in at this call, so the log names this very line. The
  // __LINE__ - 1 below counts on directly following it; keep the two together.
  ASSERT_TRUE(ubAnt->SetDirection(2));
  int line = __LINE__ - 1;
  EXPECT_EQ(log.CountContaining("Ultrabeam: SetFrequency(14200 kHz, dir 2) ← "), 1);
  EXPECT_EQ(log.CountContaining("TestBody:" + std::to_string(line)), 1) << ::testing::PrintToString(log.Lines());
}

TEST_F(MotorAntenna, CopiesDriveTheSameClient) {
  TickBoth();
  // The cast holds because the fixture made ubAnt as a ubAdapter. The copy shares the client, so
  // stopping through it disconnects the original too.
  ubAdapter copy = *static_cast<ubAdapter*>(ubAnt.get());
  ASSERT_TRUE(copy.Retract());
  EXPECT_EQ(ubPeer.Count(2), 1);
  copy.Stop();
  EXPECT_EQ(ubAnt->Retract().error().text, "not connected");
}

}  // namespace
}  // namespace karvex::motorant
