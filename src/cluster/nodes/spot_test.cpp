/*
 * Runs literal node lines through ParseSpot and ParseShowDX and checks the outcome field by field,
 * then tests BandFromHz at its limits and the JSON form of Spot and Line. The two table tests
 * share one row type and the same loop: parse, compare acceptance, and look at the fields only
 * when a spot came back. The frequency and band columns together cover the path from kHz digits
 * through whole hertz to the band name.
 */
#include "cluster/nodes/spot.h"

#include <gtest/gtest.h>

namespace karvex::cluster {
namespace {

// The defaults let a rejected row end after its false flag, and an accepted row leave out trailing
// fields, which are then expected to be empty.
struct LiveCase {
  const char* line;
  bool spot;
  const char* spotter = "";
  const char* call = "";
  std::int64_t hz = 0;
  const char* band = "";
  const char* comment = "";
  const char* time = "";
  const char* locator = "";
};

// The 7074.0004 row pins the rounding: 7074000.4 Hz plus 0.5, cut to a whole number, is 7074000. A
// frequency of 0 is accepted here, while the listing parser refuses it.
TEST(ParseSpot, LiveLines) {
  const LiveCase cases[] = {
      {"DX de K1ABC:14025.0  JA1XYZ   CW 599         1234Z", true, "K1ABC", "JA1XYZ", 14025000, "20m", "CW 599", "1234Z"},
      {"DX de K1ABC:   14025.0  JA1XYZ  up 2   1234Z FN42", true, "K1ABC", "JA1XYZ", 14025000, "20m", "up 2", "1234Z",
       "FN42"},
      {"DX de K1ABC 14025 JA1XYZ cq 1234", true, "K1ABC", "JA1XYZ", 14025000, "20m", "cq", "1234"},
      {"DX de DL8LAS-#:  7074.0004  PY2XYZ  FT8 +03 dB  2359Z JO62QM", true, "DL8LAS-#", "PY2XYZ", 7074000, "40m",
       "FT8 +03 dB", "2359Z", "JO62QM"},
      {"  DX de W3LPL: 2048.2 VK0AB  0001Z", true, "W3LPL", "VK0AB", 2048200, "", "", "0001Z"},
      {"DX de W3LPL: 0 VK0AB  0001Z", true, "W3LPL", "VK0AB", 0, "", "", "0001Z"},
      // An empty comment needs two blanks: with one, nothing is left for it.
      {"DX de W3LPL: 14025.0 VK0AB 0001Z", false},
      {"DX de K1ABC: 14025.0 ja1xyz cq 1234Z", false},
      {"DX de K1ABC: 14025.0 JA1XYZ cq 1234Z fn42", false},
      {"DX de K1ABC: 14025.0 JA1XYZ cq 1234Z dupe", false},
      {"dx de K1ABC: 14025.0 JA1XYZ cq 1234Z", false},
      {"DX DE K1ABC: 14025.0 JA1XYZ cq 1234Z", false},
      {"K1ABC de JA1XYZ: hello", false},
      // Hertz beyond a 64-bit count: not a spot rather than a wrapped number.
      {"DX de K1ABC: 99999999999999999999 JA1XYZ cq 1234Z", false},
  };
  // One clock reading serves all rows, so ReceivedAt can be compared for equality; the parser's
  // default argument would read the clock anew.
  auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto s = ParseSpot(c.line, now);
    // This has to be an ASSERT: the checks below dereference the optional, so a mismatch must
    // leave the test first.
    ASSERT_EQ(s.has_value(), c.spot);
    if (!s) continue;
    EXPECT_EQ(s->Spotter, c.spotter);
    EXPECT_EQ(s->DXCall, c.call);
    EXPECT_EQ(s->FreqHz, c.hz);
    EXPECT_EQ(s->Band, c.band);
    EXPECT_EQ(s->Comment, c.comment);
    EXPECT_EQ(s->TimeUTC, c.time);
    EXPECT_EQ(s->Locator, c.locator);
    EXPECT_EQ(s->Raw, c.line);
    EXPECT_EQ(s->ReceivedAt, now);
    EXPECT_FALSE(s->Historical);
  }
}

// 401 digits exceed the largest double, about 1.8e308, so from_chars itself fails. The
// twenty-digit row in LiveLines does fit a double and is refused later, at the 64-bit hertz limit.
TEST(ParseSpot, FrequencyBeyondTheFloatRangeIsNoSpot) {
  std::string line = "DX de K1ABC: 1" + std::string(400, '0') + " JA1XYZ cq 1234Z";
  EXPECT_FALSE(ParseSpot(line));
}

// 14.074 has too few digits before the point and 14074 has no point, so the pattern refuses both.
// 000.0 matches the pattern and falls only at the test for a frequency above zero. The row timed
// 0001 shows the "Z" being added.
TEST(ParseShowDX, ListingRows) {
  const LiveCase cases[] = {
      {"14025.0  JA1XYZ      18-Dec-2026 1234Z  CW 599                  <K1ABC>", true, "K1ABC", "JA1XYZ", 14025000,
       "20m", "CW 599", "1234Z"},
      {" 7074.0004 PY2XYZ 1-Jan-2026 0001 FT8", true, "", "PY2XYZ", 7074000, "40m", "FT8", "0001Z"},
      {"2048.2 VK0AB 01-jan-2026 2359Z <DL8LAS-#>", true, "DL8LAS-#", "VK0AB", 2048200, "", "", "2359Z"},
      {"000.0 JA1XYZ 18-Dec-2026 1234Z cq <K1ABC>", false},
      {"14.074 JA1XYZ 18-Dec-2026 1234Z cq <K1ABC>", false},
      {"14074 JA1XYZ 18-Dec-2026 1234Z cq <K1ABC>", false},
      {"14025.0 ja1xyz 18-Dec-2026 1234Z cq", false},
      {"14025.0 JA1XYZ 18-Dec-2026 1234Z seen DX DE station <K1ABC>", false},
      {"14025.0 JA1XYZ 18-Dec-2026 1234Z seen dx de station <K1ABC>", false},
  };
  auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto s = ParseShowDX(c.line, now);
    ASSERT_EQ(s.has_value(), c.spot);
    if (!s) continue;
    EXPECT_EQ(s->Spotter, c.spotter);
    EXPECT_EQ(s->DXCall, c.call);
    EXPECT_EQ(s->FreqHz, c.hz);
    EXPECT_EQ(s->Band, c.band);
    EXPECT_EQ(s->Comment, c.comment);
    EXPECT_EQ(s->TimeUTC, c.time);
    // The listing pattern has no locator capture, so the field keeps its default.
    EXPECT_EQ(s->Locator, "");
    EXPECT_TRUE(s->Historical);
  }
  // A live line is never a listing row, nor a listing row a live spot.
  EXPECT_FALSE(ParseShowDX("DX de K1ABC: 14025.0 JA1XYZ cq 1234Z"));
  EXPECT_FALSE(ParseSpot("14025.0  JA1XYZ      18-Dec-2026 1234Z  CW 599 <K1ABC>"));
}

// Both limits belong to the band: 14350000 / 1000000 rounds to the same double as the table's
// 14.35, and one hertz more is outside.
TEST(BandFromHz, EdgesOfTheTable) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {14350000, "20m"}, {14350001, ""},      {14000000, "20m"}, {13999999, ""},   {10150000, "30m"},
      {27000000, ""},    {1800000, "160m"},   {475000, ""},      {136000, ""},     {50100000, "6m"},
      {144300000, "2m"}, {432100000, "70cm"}, {1296000000, "23cm"}, {10368000000, "3cm"}, {250000000000, "1mm"},
      {250000000001, ""}, {0, ""},
  };
  for (auto [hz, band] : cases) EXPECT_EQ(BandFromHz(hz), band) << hz;
}

TEST(SpotJSON, MembersInOrderAndEmptyOnesLeftOut) {
  Spot s;
  s.SourceID = 3;
  s.SourceName = "Node";
  s.Spotter = "K1ABC";
  s.DXCall = "JA1XYZ";
  s.FreqKHz = 14025.5;
  s.FreqHz = 14025500;
  s.Band = "20m";
  s.CQZone = 25;
  // 1,772,366,400 seconds is a whole number of minutes, so the local time shows ":00" under any
  // offset of whole minutes, and the remaining 120 ms give ".12".
  s.ReceivedAt = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'772'366'400'120'000'000));
  s.Raw = "raw";
  nlohmann::ordered_json j = s;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"source_id", "source_name", "spotter", "dx_call", "freq_khz", "freq_hz",
                                            "band", "cqz", "received_at", "raw"}));
  // Local time with its offset; the fraction keeps only its significant digits.
  EXPECT_TRUE(j["received_at"].get<std::string>().find(":00.12") != std::string::npos) << j.dump();

  // The key list above shows that a false flag is left out; to_json starts from a fresh object, so
  // assigning again leaves nothing over from the first conversion.
  s.Historical = true;
  j = s;
  EXPECT_EQ(j["historical"], true);

  Line l{3, "Node", "sh/dx", true, "12:00:01"};
  EXPECT_EQ(nlohmann::ordered_json(l).dump(),
            R"({"server_id":3,"server_name":"Node","text":"sh/dx","sent":true,"at":"12:00:01"})");
}

}  // namespace
}  // namespace karvex::cluster
