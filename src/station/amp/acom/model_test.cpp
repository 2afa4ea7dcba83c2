/*
 * Checks the tables, the frame decoding, the checksum and the JSON record without a link or a
 * worker. Frames are built by MakeFrame from the few fields a case cares about and decoded into a
 * fresh Status, so no value can be left over from an earlier case.
 */
#include "station/amp/acom/model.h"

#include <gtest/gtest.h>

#include "station/amp/acom/client.h"
#include "station/amp/acom/testing.h"

namespace karvex::acom {
namespace {

Status Decoded(const Frame& f, std::string_view model = "700S") {
  Status s;
  Decode(f, LookupModel(model), s);
  return s;
}

TEST(Models, NamesAreTrimmedUpperCasedAndUnknownOnesTakeThe700S) {
  struct Case {
    const char* given;
    const char* name;
    int offset, nominal, max;
  } cases[] = {
      {" 1200s ", "1200S", 281, 1200, 1400},
      {"500S", "500S", 282, 500, 600},
      {"600s", "600S", 273, 600, 700},
      {"2020S", "2020S", 282, 1800, 2000},
      {"900S", "700S", 282, 700, 800},
      {"", "700S", 282, 700, 800},
  };
  // " 1200s " needs both trimming and upper-casing to match; "900S" and the empty name match no
  // row and take the default.
  for (const auto& c : cases) {
    const auto& m = LookupModel(c.given);
    EXPECT_EQ(m.Name, c.name) << c.given;
    EXPECT_EQ(m.TempOffset, c.offset) << c.given;
    EXPECT_EQ(m.NominalW, c.nominal) << c.given;
    EXPECT_EQ(m.MaxW, c.max) << c.given;
  }
  // The client is never started, so its model fields must be filled at creation. The status shows
  // the name of the row in use, not the configured "900S".
  auto st = Client::New({.Model = "900S", .Transport = "serial", .ComPort = "/dev/null"})->GetStatus();
  EXPECT_EQ(st.Model, "700S");
  EXPECT_EQ(st.NominalW, 700);
  EXPECT_EQ(st.MaxW, 800);
  EXPECT_EQ(st.Transport, "serial");
}

TEST(Decode, StateNibbleGivesStateOperateAndTX) {
  struct Case {
    int code;
    const char* name;
    bool operate, tx;
  } cases[] = {
      {0, "?0", false, false},    {1, "RESET", false, false},    {5, "STANDBY", false, false},
      {6, "RECEIVE", true, false}, {7, "TRANSMIT", true, true},  {8, "?8", false, false},
      {9, "SYSTEM", false, false}, {10, "OFF", false, false},    {11, "?11", false, false},
      {15, "?15", false, false},
  };
  // Codes 0, 8, 11 and 15 have no name and keep their number in the text. Only 6 and 7 count as
  // operating, and only 7 as transmitting.
  for (const auto& c : cases) {
    auto r = Decoded(testing::MakeFrame({.state = c.code}));
    EXPECT_EQ(r.State, c.name) << c.code;
    EXPECT_EQ(r.Operate, c.operate) << c.code;
    EXPECT_EQ(r.TX, c.tx) << c.code;
  }
}

TEST(Decode, ErrorByteBandFanAndWords) {
  struct Case {
    int err;
    const char* text;
  } errors[] = {{255, ""},
                {0, "Hot switching"},
                {8, "Hot switching"},
                {1, "ERROR — see display"},
                {4, "Reflected power warning"},
                {89, "Excessive PAM current"},
                {112, "CAT error"},
                {254, "ERROR — see display"}};
  // The raw code is kept even where the text is the general one, as for 1 and 254.
  for (const auto& c : errors) {
    auto r = Decoded(testing::MakeFrame({.err = c.err}));
    EXPECT_EQ(r.ErrCode, c.err);
    EXPECT_EQ(r.ErrText, c.text) << c.err;
  }

  // 0x3C has band index 12, just past the table, and gives an empty name like index 0; the fan
  // level 3 is still read. 0xF1 gives the highest level, 15.
  struct BandCase {
    int byte69;
    const char* band;
    int fan;
  } bands[] = {{0x35, "20m", 3}, {0x30, "", 3}, {0x3C, "", 3}, {0xF1, "160m", 15}, {0x0B, "4m", 0}, {0x03, "40/60m", 0}};
  for (const auto& c : bands) {
    auto r = Decoded(testing::MakeFrame({.bandFan = c.byte69}));
    EXPECT_EQ(r.Band, c.band) << c.byte69;
    EXPECT_EQ(r.FanLevel, c.fan) << c.byte69;
  }

  // 9999 tenths are cut to 999 W, and 270 - 282 makes the temperature negative.
  auto r = Decoded(testing::MakeFrame({.dc = 9999, .temp = 270, .drive = 35, .fwd = 650, .refl = 12, .swr = 150}));
  EXPECT_EQ(r.DCPowerW, 999);
  EXPECT_EQ(r.TempC, -12);
  EXPECT_EQ(r.DriveW, 35);
  EXPECT_EQ(r.FwdW, 650);
  EXPECT_EQ(r.ReflW, 12);
  EXPECT_DOUBLE_EQ(r.SWR, 1.5);
  // Words are little-endian: 0x0102 is 258, on a 600S 258 - 273 = -15.
  EXPECT_EQ(Decoded(testing::MakeFrame({.temp = 0x0102}), "600S").TempC, -15);
  // The top bit is no sign: the largest word stays 65535.
  EXPECT_EQ(Decoded(testing::MakeFrame({.fwd = 0xFFFF}), "600S").FwdW, 65535);
}

TEST(Checksum, OneChangedByteFailsTheFrame) {
  auto f = testing::MakeFrame({.fwd = 500});
  EXPECT_TRUE(ChecksumOK(f));
  // Flipping the lowest bit moves the sum by one, so it is no longer 0 modulo 256.
  f[22] ^= 0x01;
  EXPECT_FALSE(ChecksumOK(f));
}

TEST(StatusJSON, MembersInOrderAndEmptyTextsLeftOut) {
  Status s;
  s.Transport = "serial";
  s.Model = "700S";
  s.ErrCode = 255;
  s.NominalW = 700;
  s.MaxW = 800;
  std::vector<std::string> keys;
  // The record needs a name of its own, because items() only refers to it while the loop runs.
  auto bare = ToJSON(s);
  for (auto& [k, v] : bare.items()) keys.push_back(k);
  // Sixteen of the twenty members: the four empty texts, last_error, state, band and err_text, are
  // missing.
  EXPECT_EQ(keys, (std::vector<std::string>{"connected", "port_open", "transport", "model", "operate", "tx", "fwd_w",
                                            "refl_w", "swr", "drive_w", "dc_w", "temp_c", "fan", "err_code",
                                            "nominal_w", "max_w"}));
  s.LastError = "no data";
  s.State = "RECEIVE";
  s.Band = "20m";
  s.ErrText = "Hot switching";
  s.SWR = 1.5;
  auto j = ToJSON(s);
  // Without this the second list would be added to the first.
  keys.clear();
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"connected", "port_open", "transport", "last_error", "model", "state",
                                            "operate", "tx", "fwd_w", "refl_w", "swr", "drive_w", "dc_w", "temp_c",
                                            "band", "fan", "err_code", "err_text", "nominal_w", "max_w"}));
  EXPECT_EQ(j["swr"], 1.5);
  EXPECT_EQ(j["err_text"], "Hot switching");
}

TEST(HexBytes, UpperCasePairsSeparatedByBlanks) {
  std::vector<std::uint8_t> b{0x55, 0x2F, 0x0a, 0xff};
  // 0x0a shows that a small value keeps its leading zero.
  EXPECT_EQ(HexBytes(b), "55 2F 0A FF");
  EXPECT_EQ(HexBytes({}), "");
}

}  // namespace
}  // namespace karvex::acom
