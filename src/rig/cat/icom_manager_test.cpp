#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rig/cat/cattest.h"
#include "rig/cat/icom.h"
#include "rig/cat/manager.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;

// The driver under the rig-control manager: the state the page is sent, and
// a command queued between polls reaching the radio.
TEST(IcomManagerTest, PollsTheFakeIcomAndQueuesAFrequency) {
  karvex::testing::FakeCIV radio(karvex::testing::FakeCIV::Icom());
  radio.Update([](auto& s) { s.data = true; });
  Manager m(nullptr);
  m.SetPollInterval(50ms);
  std::shared_ptr<Backend> d = NewIcomSerial(radio.Path(), 115200, 0x94, "");
  m.Start(d);
  ASSERT_TRUE(testing::WaitUntil([&] { return m.State().FreqHz != 0; }));
  nlohmann::ordered_json j = m.State();
  EXPECT_EQ(j["backend"], "icom");
  EXPECT_EQ(j["rig"], "IC-7300");
  EXPECT_EQ(j["freq_hz"], 14074000);
  EXPECT_EQ(j["mode"], "FT8");
  EXPECT_EQ(j["band"], "20m");
  ASSERT_TRUE(m.SetFrequency(7'074'000));  // answered FB, or this fails
  EXPECT_EQ(radio.Count({0x05, 0x00, 0x40, 0x07, 0x07, 0x00}), 1);
  ASSERT_TRUE(testing::WaitUntil([&] { return m.State().FreqHz == 7'074'000; }));
  auto [icom, ok] = m.IcomState();
  EXPECT_TRUE(ok);
  EXPECT_EQ(icom.Model, "IC-7300");
  m.Stop();
}

}  // namespace
}  // namespace karvex::cat
