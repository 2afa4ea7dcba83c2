/*
 * Pins the JSON text of a rig snapshot and the written form of its time. The expected times depend
 * on the process's time zone, so each test holds a Zone while it formats. Both work from second
 * 1,772,366,400, which is noon UTC on 2026-03-01.
 */
#include "rig/cat/backend.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;

// Local time is read through TZ; tzset makes the change seen at once.
class Zone {
 public:
  explicit Zone(const char* tz) {
    // TZ must be set before tzset runs, as tzset reads the variable at that moment.
    env_.Set("TZ", tz);
    ::tzset();
  }
  ~Zone() { ::tzset(); }

 private:
  karvex::testing::EnvScope env_;
};

TEST(RigStateJSON, MembersInOrderEmptiesLeftOutTimeAlwaysThere) {
  Zone zone("UTC0");
  RigState never;
  EXPECT_EQ(nlohmann::ordered_json(never).dump(),
            R"({"enabled":false,"connected":false,"updated_at":"0001-01-01T00:00:00Z"})");

  RigState s;
  s.Enabled = true;
  s.Connected = true;
  s.Backend = "omnirig";
  s.RigNum = 2;
  s.Rig = "TS-2000";
  s.FreqHz = 14'030'000;
  s.RxFreqHz = 14'025'000;
  s.Split = true;
  s.Mode = "CW";
  s.Band = "20m";
  s.Vfo = "A";
  s.Error = "x";
  // The 250 ms print as .25, since trailing zeros of the fraction are dropped.
  s.UpdatedAt = std::chrono::system_clock::time_point(1'772'366'400s + 250ms);
  EXPECT_EQ(nlohmann::ordered_json(s).dump(),
            R"({"enabled":true,"connected":true,"backend":"omnirig","rig_num":2,"rig":"TS-2000",)"
            R"("freq_hz":14030000,"freq_rx_hz":14025000,"split":true,"mode":"CW","band":"20m","vfo":"A",)"
            R"("error":"x","updated_at":"2026-03-01T12:00:00.25Z"})");
}

TEST(RigStateJSON, UpdatedAtIsLocalTimeWithItsOffset) {
  struct Case {
    const char* tz;
    std::chrono::nanoseconds sub;
    const char* want;
  };
  // POSIX TZ offsets count hours west of UTC: CET-1 lies one hour east, so noon becomes 13:00
  // +01:00, and NST3:30 gives 08:30 -03:30.
  const Case cases[] = {
      {"UTC0", 0ns, "2026-03-01T12:00:00Z"},
      {"CET-1", 123'456'789ns, "2026-03-01T13:00:00.123456789+01:00"},
      {"NST3:30", 500us, "2026-03-01T08:30:00.0005-03:30"},
  };
  for (const auto& c : cases) {
    Zone zone(c.tz);
    auto t = std::chrono::system_clock::time_point(1'772'366'400s) + c.sub;
    EXPECT_EQ(FormatUpdatedAt(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t)), c.want) << c.tz;
  }
}

}  // namespace
}  // namespace karvex::cat
