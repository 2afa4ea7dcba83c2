#include "station/link/timed_read.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "station/link/fake_clock.h"
#include "platform/serial/serial.h"
#include "testsupport/fake_radio.h"
#include "testsupport/testsupport.h"

namespace karvex::devlink {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using karvex::testing::FakeRadio;

std::unique_ptr<platform::SerialPort> OpenOn(const FakeRadio& radio) {
  auto port = platform::SerialPort::Open(radio.Path(), platform::SerialConfig{});
  EXPECT_TRUE(port) << (port ? "" : port.error().text);
  return port ? std::move(*port) : nullptr;
}

TEST(ReadBy, GivesBytesThatComeBeforeTheDeadline) {
  FakeRadio radio;
  auto port = OpenOn(radio);
  ASSERT_TRUE(port);
  FakeClock clock;
  StopSignal stop;
  radio.Send("abc");
  std::uint8_t buf[8];
  auto got = ReadBy(*port, clock, buf, clock.Now() + 4s, stop);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *got), "abc");
}

// A silent peer ends the read at the clock's deadline, not before, and the
// error says it was a time-out; a stop signal ends it too.
TEST(ReadBy, EndsAtTheClocksDeadlineOrTheStopSignal) {
  FakeRadio radio;  // silent
  auto port = OpenOn(radio);
  ASSERT_TRUE(port);
  FakeClock clock;
  StopSignal stop;
  std::uint8_t buf[8];
  auto deadline = clock.Now() + 4s;
  auto read = std::async(std::launch::async, [&] { return ReadBy(*port, clock, buf, deadline, stop); });
  ASSERT_TRUE(karvex::testing::WaitUntil([&] { return clock.HasWaiter(deadline); }));
  clock.Advance(4s - 1ms);
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(clock.StepTo(deadline));
  auto got = read.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsTimeout(got.error()));
  EXPECT_EQ(got.error().text, "i/o timeout");

  auto later = clock.Now() + 4s;
  auto stopped = std::async(std::launch::async, [&] { return ReadBy(*port, clock, buf, later, stop); });
  ASSERT_TRUE(karvex::testing::WaitUntil([&] { return clock.HasWaiter(later); }));
  stop.Close();
  auto after = stopped.get();
  ASSERT_FALSE(after);
  EXPECT_FALSE(IsTimeout(after.error()));
  EXPECT_EQ(after.error().text, "stopped");
}

TEST(Drain, DropsWhatWaitsAndCountsIt) {
  FakeRadio radio;
  auto port = OpenOn(radio);
  ASSERT_TRUE(port);
  radio.Send(std::string(1500, 'x'));
  std::uint8_t buf[512];
  // Up to 32 reads of 512 bytes take it all in; with nothing left the drain
  // ends. The pty may hand the bytes over in pieces, hence the loop.
  std::size_t total = 0;
  for (int i = 0; i < 50 && total < 1500; ++i) total += Drain(*port, buf, 32, 30ms);
  EXPECT_EQ(total, 1500u);
  EXPECT_EQ(Drain(*port, buf, 32, 30ms), 0u);
  // A bound of 1 read takes at most one buffer's worth.
  radio.Send(std::string(2000, 'y'));
  std::size_t first = 0;
  for (int i = 0; i < 50 && first == 0; ++i) first = Drain(*port, buf, 1, 30ms);
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, 512u);
}

}  // namespace
}  // namespace karvex::devlink
