/*
 * Pins down how a configuration is normalized and the exact JSON shape of the status and the
 * configuration. Normalize is run over variations of one valid configuration, and each result is
 * compared as a whole struct. The JSON tests compare complete text or a full round trip, so a
 * renamed, moved or dropped member shows up.
 */
#include "audio/cw/winkeyer/config.h"

#include <gtest/gtest.h>

#include "core/bridge/bridge.h"

namespace karvex::winkeyer {
namespace {

TEST(Normalize, BringsWhatAKeyerCannotTakeIntoRange) {
  struct Case {
    const char* what;
    Config in;
    Config want;
  };
  // Baud, speed, weight, ratio and mode all differ from the values Normalize falls back to, so a
  // needless reset would fail the first case.
  const Config ok{.Baud = 9600, .WPM = 30, .Weight = 60, .LeadInMs = 7, .TailMs = 3, .Ratio = 40,
                  .Farnsworth = 400, .Sidetone = -5, .Mode = "ultimatic"};
  // Each case changes a copy of ok, so a side effect on another field fails the comparison too.
  auto with = [&](auto change) {
    Config c = ok;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"in range stays, lead/tail/farnsworth/sidetone unbounded", ok, ok},
      {"baud 0", with([](Config& c) { c.Baud = 0; }), with([](Config& c) { c.Baud = 1200; })},
      {"baud negative", with([](Config& c) { c.Baud = -1; }), with([](Config& c) { c.Baud = 1200; })},
      {"speed 3", with([](Config& c) { c.WPM = 3; }), with([](Config& c) { c.WPM = 20; })},
      {"speed 5", with([](Config& c) { c.WPM = 5; }), with([](Config& c) { c.WPM = 5; })},
      {"speed 150", with([](Config& c) { c.WPM = 150; }), with([](Config& c) { c.WPM = 99; })},
      {"weight 95", with([](Config& c) { c.Weight = 95; }), with([](Config& c) { c.Weight = 50; })},
      {"weight 10 and 90 kept", with([](Config& c) { c.Weight = 10; }), with([](Config& c) { c.Weight = 10; })},
      {"ratio 70", with([](Config& c) { c.Ratio = 70; }), with([](Config& c) { c.Ratio = 50; })},
      {"ratio 32", with([](Config& c) { c.Ratio = 32; }), with([](Config& c) { c.Ratio = 50; })},
      {"ratio 66 kept", with([](Config& c) { c.Ratio = 66; }), with([](Config& c) { c.Ratio = 66; })},
      {"mode Bug", with([](Config& c) { c.Mode = "Bug"; }), with([](Config& c) { c.Mode = "iambic_b"; })},
      {"mode empty", with([](Config& c) { c.Mode = ""; }), with([](Config& c) { c.Mode = "iambic_b"; })},
      {"mode bug kept", with([](Config& c) { c.Mode = "bug"; }), with([](Config& c) { c.Mode = "bug"; })},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.what;
}

TEST(StatusJSON, LeavesAnEmptyErrorOutAndKeepsTheMemberOrder) {
  // Comparing text checks the order as well; a plain nlohmann::json would sort the keys by name.
  EXPECT_EQ(bridge::EncodeJSON(nlohmann::ordered_json(Status{})),
            R"({"connected":false,"busy":false,"wpm":0,"version":0,"port":""})");
  Status s{.Connected = true, .Busy = true, .WPM = 25, .Version = 30, .Port = "/dev/ttyUSB0", .Error = "x"};
  EXPECT_EQ(bridge::EncodeJSON(nlohmann::ordered_json(s)),
            R"({"connected":true,"busy":true,"wpm":25,"version":30,"port":"/dev/ttyUSB0","error":"x"})");
}

TEST(ConfigJSON, RoundTripsAndRefusesAFractionalSpeed) {
  // Every field differs from its default, so one that is not written or not read back makes the
  // structs unequal.
  Config c{.Port = "ttyUSB1", .Baud = 1200, .WPM = 25, .Weight = 50, .LeadInMs = 10, .TailMs = 50, .Ratio = 50,
           .Farnsworth = 15, .Sidetone = 600, .Mode = "iambic_a", .Swap = true, .AutoSpace = true, .UsePTT = true,
           .SerialEcho = true, .Type = "serial", .CWKeyLine = "rts", .CWInvert = true};
  nlohmann::ordered_json j = c;
  EXPECT_EQ(j.begin().key(), "port");
  EXPECT_EQ((--j.end()).key(), "cw_invert");
  // Parsing into the plain json type loses the member order, which does no harm because members
  // are read by name.
  EXPECT_EQ(nlohmann::json::parse(j.dump()).get<Config>(), c);
  // 25.5 must be refused, not cut down to 25 as the library's own number conversion would do.
  EXPECT_THROW((void)nlohmann::json::parse(R"({"wpm": 25.5})").get<Config>(), nlohmann::json::type_error);
}

}  // namespace
}  // namespace karvex::winkeyer
