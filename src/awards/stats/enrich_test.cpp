// Award enrichment against the real country-file manager loaded with the
// hand-written test file.
#include <filesystem>

#include <gtest/gtest.h>

#include "awards/stats/enrich.h"
#include "refdata/dxcc/testdata.h"
#include "testsupport/testsupport.h"

namespace karvex::awardstats {
namespace {

namespace fs = std::filesystem;

class EnrichTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(dxcc::testdata::TestCtyDat(), dir_ / "cty.dat");
    ASSERT_TRUE(loaded_.LoadFromDisk());
  }
  karvex::testing::TempDir dir_;
  dxcc::Manager loaded_{dir_.path().string()};
};

qso::QSO Contact(std::string call) {
  qso::QSO q;
  q.callsign = std::move(call);
  return q;
}

TEST_F(EnrichTest, BandFromTheFrequencyOnlyWhenBlank) {
  struct Case {
    std::string band;
    std::optional<std::int64_t> hz;
    std::string want;
  };
  const Case cases[] = {
      {"", 14074000, "20m"},
      {"  ", 7074000, "40m"},
      {"", 915000000, ""},
      {"", 0, ""},
      {"", -1, ""},
      {"", std::nullopt, ""},
      {"40m", 14074000, "40m"},  // a logged band is never replaced
  };
  for (const auto& c : cases) {
    qso::QSO q = Contact("DL1ABC");
    q.band = c.band;
    q.freq_hz = c.hz;
    EnrichForAwards(q, &loaded_);
    EXPECT_EQ(q.band, c.want) << c.band << " " << c.hz.value_or(-99);
  }
}

TEST_F(EnrichTest, FillsOnlyWhatIsMissing) {
  qso::QSO q = Contact("DL1ABC");
  q.cont = "XX";
  q.ituz = 99;
  q.cqz = 0;  // zero counts as missing
  EnrichForAwards(q, &loaded_);
  EXPECT_EQ(q.cqz, 14);
  EXPECT_EQ(q.dxcc, 230);
  EXPECT_EQ(q.cont, "XX");
  EXPECT_EQ(q.ituz, 99);
}

TEST_F(EnrichTest, DistrictZonesOnlyWhenLookedUp) {
  // A US call of district 6: looked up because its DXCC number is missing,
  // its zones become those of the district, whatever was logged.
  qso::QSO missing = Contact("K6XYZ");
  missing.cqz = 5;
  missing.ituz = 8;
  missing.cont = "NA";
  EnrichForAwards(missing, &loaded_);
  EXPECT_EQ(missing.dxcc, 291);
  EXPECT_EQ(missing.cqz, 3);
  EXPECT_EQ(missing.ituz, 6);

  // With all four fields the call is not looked up: the zones stay.
  qso::QSO complete = missing;
  complete.cqz = 5;
  complete.ituz = 8;
  EnrichForAwards(complete, &loaded_);
  EXPECT_EQ(complete.cqz, 5);
  EXPECT_EQ(complete.ituz, 8);
}

TEST_F(EnrichTest, UnknownCallAndNoCountryFileChangeNothingElse) {
  qso::QSO unknown = Contact("QQ1QQ");
  unknown.freq_hz = 14074000;
  EnrichForAwards(unknown, &loaded_);
  EXPECT_EQ(unknown.band, "20m");
  EXPECT_FALSE(unknown.dxcc);
  EXPECT_FALSE(unknown.cqz);
  EXPECT_EQ(unknown.cont, "");

  // A manager whose file is not loaded yet still gives the band.
  karvex::testing::TempDir empty;
  dxcc::Manager notLoaded(empty.path().string());
  qso::QSO early = Contact("DL1ABC");
  early.freq_hz = 14074000;
  EnrichForAwards(early, &notLoaded);
  EXPECT_EQ(early.band, "20m");
  EXPECT_FALSE(early.dxcc);

  qso::QSO none = Contact("DL1ABC");
  none.freq_hz = 14074000;
  EnrichForAwards(none, nullptr);
  EXPECT_EQ(none.band, "");
  EXPECT_FALSE(none.dxcc);
}

TEST_F(EnrichTest, NonUTF8CallIsNoCrash) {
  qso::QSO q = Contact("\xff\xfe\x80");
  q.freq_hz = 14074000;
  EnrichForAwards(q, &loaded_);
  EXPECT_EQ(q.band, "20m");
}

}  // namespace
}  // namespace karvex::awardstats
