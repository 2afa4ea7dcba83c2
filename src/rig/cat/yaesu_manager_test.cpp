// The Yaesu driver under the rig-control manager: console settings and CW go
// through the manager's queue, the console state is read beside it.
#include <gtest/gtest.h>

#include "rig/cat/cattest.h"
#include "rig/cat/kenwood.h"
#include "rig/cat/manager.h"
#include "rig/cat/yaesu.h"
#include "testsupport/fake_yaesu.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using karvex::cat::testing::WaitUntil;
using karvex::testing::FakeYaesu;

TEST(YaesuManagerTest, ConsoleThroughTheQueue) {
  FakeYaesu radio;
  Manager m(nullptr);
  m.SetPollInterval(50ms);
  m.Start(NewYaesu(radio.Path(), 38400, ""));
  ASSERT_TRUE(WaitUntil([&] { return m.State().Connected && m.State().FreqHz == 14'074'000; }));
  EXPECT_EQ(m.State().Rig, "FTDX10");
  EXPECT_EQ(m.State().Band, "20m");

  // A setting shows in the console state as soon as the call returns.
  ASSERT_TRUE(m.YaesuDo([](YaesuController& c) { return c.SetYaesuPower(30); }));
  auto [state, ok] = m.YaesuState();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(state.Available);
  EXPECT_EQ(state.RFPower, 30);

  ASSERT_TRUE(m.YaesuDo([](YaesuController& c) { return c.SendCW("cq test"); }));
  EXPECT_EQ(radio.Keyed(), std::vector<std::string>{"CQ TEST"});
  auto bad = m.YaesuDo([](YaesuController& c) { return c.SetYaesuBand("2m"); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "yaesu: no band code for \"2m\"");

  m.Stop();
  EXPECT_FALSE(m.YaesuState().second);
  EXPECT_EQ(m.YaesuDo([](YaesuController& c) { return c.RefreshYaesu(); }).error().text, "cat not running");
}

TEST(YaesuManagerTest, AnotherMakeIsNotAYaesu) {
  Manager m(nullptr);
  m.Start(NewKenwood("", 0));
  auto st = m.YaesuDo([](YaesuController& c) { return c.SetYaesuPower(30); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "active CAT backend is not a Yaesu");
  auto [state, ok] = m.YaesuState();
  EXPECT_FALSE(ok);
  EXPECT_EQ(state, YaesuTXState{});
  m.Stop();
}

}  // namespace
}  // namespace karvex::cat
