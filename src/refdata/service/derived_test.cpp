/*
 * Checks each derivation routine on contacts built in memory, against the small country file and
 * Club Log data of the shared test data. Most cases give a field a recognisable starting value and
 * then look whether it was replaced, kept or filled, since that choice is what separates the
 * routines. The call K6ABC runs through several tests because its zones differ with and without
 * the call-area step: 3 and 6 against 5 and 8. Unknown calls and empty resolvers cover the paths
 * where nothing may change.
 */
#include "refdata/service/derived.h"

#include <gtest/gtest.h>

#include "logbook/qso/testdata.h"
#include "refdata/service/testdata.h"

namespace karvex::refdata {
namespace {

using qso::testdata::At;
using testdata::TestCty;

TEST(DerivedFields, DXCCNumberAndCallAreaZones) {
  struct Case {
    std::string name, call, country;
    std::optional<std::int64_t> dxcc, cqz, ituz;
    std::optional<std::int64_t> wantDXCC, wantCQZ, wantITUZ;
  };
  // An empty {} is an absent value. In the row with Italy and 291 the number decides, not the
  // country name, so the zones change. KABC gets its number from the name, but without a digit its
  // zones stay. In K6ABC/1 the digit after the slash outranks the 6.
  const Case cases[] = {
      {"US call area 6, zones set by hand", "K6ABC", "United States", {}, 5, 8, 291, 3, 6},
      {"US call area 1 after a slash", "K6ABC/1", "United States", {}, {}, {}, 291, 5, 8},
      {"Australian call area 6", "VK6AB", "Australia", {}, 30, 59, 150, 29, 58},
      {"number already there", "K6ABC", "Italy", 291, 5, 8, 291, 3, 6},
      {"unknown country", "Q1ABC", "Atlantis", {}, 7, 9, {}, 7, 9},
      {"other entity keeps its zones", "I1ABC", "Italy", {}, 15, 28, 248, 15, 28},
      {"no digit", "KABC", "United States", {}, 5, 8, 291, 5, 8},
  };
  for (const Case& c : cases) {
    qso::QSO q;
    q.callsign = c.call;
    q.country = c.country;
    q.dxcc = c.dxcc;
    q.cqz = c.cqz;
    q.ituz = c.ituz;
    // The number comes first: the rows that start without one could not be refined in the other
    // order.
    applyDXCCNumber(q);
    refineDistrictZones(q);
    EXPECT_EQ(q.dxcc, c.wantDXCC) << c.name;
    EXPECT_EQ(q.cqz, c.wantCQZ) << c.name;
    EXPECT_EQ(q.ituz, c.wantITUZ) << c.name;
  }
}

TEST(DerivedFields, ClublogException) {
  karvex::testing::TempDir dir;
  auto m = testdata::LoadedClublog(dir.path());
  ASSERT_TRUE(m);

  // Every field starts with a value that the records do not supply, so an overwritten field can be
  // told from a kept one.
  auto contact = [](std::string call, qso::Time at) {
    qso::QSO q;
    q.callsign = std::move(call);
    q.qso_date = at;
    q.country = "As typed";
    q.cont = "XX";
    q.dxcc = 1;
    q.cqz = 2;
    q.ituz = 3;
    q.lat = 10;
    q.lon = 20;
    return q;
  };

  // An exception valid at the contact's time: everything but the ITU zone.
  qso::QSO congo = contact("Q1AB", At(2020, 6, 1));
  EXPECT_TRUE(applyClublogException(congo, m.get()));
  EXPECT_EQ(congo.country, "Dem. Rep. Of The Congo");
  EXPECT_EQ(congo.cont, "AF");
  EXPECT_EQ(congo.dxcc, 414);
  EXPECT_EQ(congo.cqz, 36);
  // Still the starting value, as the override carries no ITU zone.
  EXPECT_EQ(congo.ituz, 3);
  EXPECT_EQ(congo.lat, -4.3);
  EXPECT_EQ(congo.lon, 15.3);

  // Its only exception ended before the contact: the prefix record decides.
  qso::QSO old = contact("Q1OLD", At(2020, 6, 1));
  EXPECT_TRUE(applyClublogException(old, m.get()));
  EXPECT_EQ(old.country, "Bosnia-herzegovina");
  EXPECT_EQ(old.dxcc, 501);
  EXPECT_EQ(old.lat, 10);  // the record's position is 0, 0
  EXPECT_EQ(old.lon, 20);

  // No exception at any date: nothing, even though a prefix record fits.
  qso::QSO fresh = contact("Q1NEW", At(2020, 6, 1));
  EXPECT_FALSE(applyClublogException(fresh, m.get()));
  EXPECT_EQ(fresh.country, "As typed");
  EXPECT_EQ(fresh.dxcc, 1);

  // Without a time the contact is taken as made now.
  qso::QSO now = contact("Q1AB", qso::kZeroTime);
  // Uses the real clock, so the test data must hold an exception for Q1AB that is valid today.
  EXPECT_TRUE(applyClublogException(now, m.get()));
  EXPECT_EQ(now.dxcc, 414);

  qso::QSO noCall = contact("", At(2020, 6, 1));
  EXPECT_FALSE(applyClublogException(noCall, m.get()));
  EXPECT_FALSE(applyClublogException(congo, nullptr));
}

TEST(DerivedFields, ContactedStationFromTheCountryFile) {
  qso::QSO blank;
  blank.callsign = "K6ABC";
  enrichContactedFromCty(blank, TestCty());
  EXPECT_EQ(blank.country, "United States");
  EXPECT_EQ(blank.cont, "NA");
  EXPECT_EQ(blank.dxcc, 291);
  EXPECT_EQ(blank.cqz, 5);  // no call-area refinement
  EXPECT_EQ(blank.ituz, 8);
  EXPECT_FALSE(blank.lat);  // and no position

  // Each value disagrees with the country file's answer for K6ABC, so the filling and the forcing
  // variant must give opposite results.
  qso::QSO typed;
  typed.callsign = "K6ABC";
  typed.country = "Somewhere";
  typed.cont = "EU";
  typed.dxcc = 7;
  typed.cqz = 14;
  typed.ituz = 27;
  qso::QSO filled = typed;
  enrichContactedFromCty(filled, TestCty());
  EXPECT_EQ(filled.country, "Somewhere");
  EXPECT_EQ(filled.cont, "EU");
  EXPECT_EQ(filled.dxcc, 7);
  EXPECT_EQ(filled.cqz, 14);

  qso::QSO forced = typed;
  EXPECT_TRUE(enrichContactedFromCtyForce(forced, TestCty()));
  EXPECT_EQ(forced.country, "United States");
  EXPECT_EQ(forced.cont, "NA");
  EXPECT_EQ(forced.dxcc, 291);
  EXPECT_EQ(forced.cqz, 3);  // refined from the digit 6
  EXPECT_EQ(forced.ituz, 6);

  qso::QSO unknown = typed;
  unknown.callsign = "Q9ZZZ";
  // An unresolved call returns false before any field is touched.
  EXPECT_FALSE(enrichContactedFromCtyForce(unknown, TestCty()));
  EXPECT_EQ(unknown.country, "Somewhere");
  // An empty function stands for a program without a country file and must not be called.
  EXPECT_FALSE(enrichContactedFromCtyForce(typed, CountryFile()));

  EXPECT_EQ(entityOfCallsign("DL1ABC", TestCty()), 230);
  EXPECT_EQ(entityOfCallsign("Q9ZZZ", TestCty()), 0);
  EXPECT_EQ(entityOfCallsign("DL1ABC", CountryFile()), 0);
}

TEST(DerivedFields, OwnStationLocation) {
  profile::Profile p;
  p.callsign = "DL6ABC";  // the prefix entry DL6 carries its own position
  // The centre of this square works out as follows. Longitude: J gives 0, 5 adds 10, t adds 19 × 5
  // minutes and half a subsquare adds 2.5 minutes, together 11.625. Latitude: N gives 40, 8 adds
  // 8, d adds 3 × 2.5 minutes and the half adds 1.25 minutes, together 48.145833.
  p.my_grid = "JN58td";

  qso::QSO q;
  applyOwnStationLocation(q, p, TestCty());
  EXPECT_EQ(q.my_country, "Fed. Rep. of Germany");
  EXPECT_EQ(q.my_dxcc, 230);
  EXPECT_EQ(q.my_cq_zone, 14);
  EXPECT_EQ(q.my_itu_zone, 28);
  // The locator's centre, not the country file's position.
  EXPECT_NEAR(*q.my_lat, 48.145833, 1e-6);
  EXPECT_NEAR(*q.my_lon, 11.625, 1e-6);

  // Without a usable locator: the prefix entry's position.
  p.my_grid = "ZZ99";
  qso::QSO noGrid;
  applyOwnStationLocation(noGrid, p, TestCty());
  EXPECT_EQ(noGrid.my_lat, 50.5);
  EXPECT_EQ(noGrid.my_lon, 9.5);

  // Only what is absent is filled; a position given in part is completed.
  qso::QSO own;
  own.my_country = "Germany";
  own.my_dxcc = 1;
  own.my_cq_zone = 15;
  // Only the latitude is given; the longitude must then come from the prefix entry, as the locator
  // is still the invalid one.
  own.my_lat = 1.0;
  applyOwnStationLocation(own, p, TestCty());
  EXPECT_EQ(own.my_country, "Germany");
  EXPECT_EQ(own.my_dxcc, 1);
  EXPECT_EQ(own.my_cq_zone, 15);
  EXPECT_EQ(own.my_itu_zone, 28);
  EXPECT_EQ(own.my_lat, 1.0);
  EXPECT_EQ(own.my_lon, 9.5);

  // A call the country file does not know: the locator still places it.
  p.callsign = "Q9ZZZ";
  // Four characters give the centre of the larger square: 10 + 1 degrees east and 48 + 0.5 north.
  p.my_grid = "JN58";
  qso::QSO unknown;
  applyOwnStationLocation(unknown, p, TestCty());
  EXPECT_EQ(unknown.my_country, "");
  EXPECT_FALSE(unknown.my_dxcc);
  EXPECT_EQ(unknown.my_lat, 48.5);
  EXPECT_EQ(unknown.my_lon, 11.0);
}

TEST(DerivedFields, ComputeStationInfo) {
  // Without a usable locator the position is the country file's, while the zones are already those
  // of call area 6.
  StationInfoComputed us = ComputeStationInfo("K6ABC", "", TestCty());
  EXPECT_EQ(nlohmann::ordered_json(us).dump(),
            R"({"country":"United States","dxcc":291,"cqz":3,"ituz":6,"lat":37.6,"lon":-91.87})");

  StationInfoComputed located = ComputeStationInfo("K6ABC", "JN58td", TestCty());
  EXPECT_EQ(located.CQZ, 3);
  // Rounded from 48.145833.
  EXPECT_DOUBLE_EQ(located.Lat, 48.146);
  EXPECT_DOUBLE_EQ(located.Lon, 11.625);

  // The locator alone gives a position, though the call yields no country and no number.
  StationInfoComputed gridOnly = ComputeStationInfo("Q9ZZZ", "JN58td", TestCty());
  EXPECT_EQ(gridOnly.Country, "");
  EXPECT_EQ(gridOnly.DXCC, 0);
  EXPECT_DOUBLE_EQ(gridOnly.Lat, 48.146);

  // With neither source usable the defaults remain, and they are written as zeros and an empty
  // text, not as null.
  StationInfoComputed none = ComputeStationInfo("Q9ZZZ", "nonsense", TestCty());
  EXPECT_EQ(nlohmann::ordered_json(none).dump(), R"({"country":"","dxcc":0,"cqz":0,"ituz":0,"lat":0.0,"lon":0.0})");
}

TEST(DerivedFields, ResolverOfTheLookupChain) {
  dxccAdapter adapter(TestCty());
  auto r = adapter.Resolve("K6ABC");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dxcc, 291);
  EXPECT_EQ(r->entity, "United States");
  EXPECT_EQ(r->continent, "NA");
  // ComputeStationInfo gives 3 for the same call.
  EXPECT_EQ(r->cqz, 5);  // no call-area refinement
  EXPECT_EQ(r->ituz, 8);
  EXPECT_DOUBLE_EQ(r->lat, 37.6);
  EXPECT_DOUBLE_EQ(r->lon, -91.87);
  EXPECT_FALSE(adapter.Resolve("Q9ZZZ"));
  EXPECT_FALSE(dxccAdapter(CountryFile()).Resolve("K6ABC"));
}

TEST(DerivedFields, DisplayCaseOfEntityNames) {
  // Besides plain words, the rows cover a hyphen and an apostrophe inside a word, runs of blanks
  // with a tab, and a letter outside ASCII, which must be lowered too.
  const std::pair<std::string, std::string> entity[] = {
      {"DEM. REP. OF THE CONGO", "Dem. Rep. Of The Congo"},
      {"BOSNIA-HERZEGOVINA", "Bosnia-herzegovina"},
      {"  ST.   KITTS\tAND NEVIS ", "St. Kitts And Nevis"},
      {"CÔTE D'IVOIRE", "Côte D'ivoire"},
      {"", ""},
  };
  for (const auto& [in, out] : entity) EXPECT_EQ(titleEntity(in), out) << in;

  // Only the two names written fully in upper case change. The others come back exactly as given,
  // including their outer blanks.
  const std::pair<std::string, std::string> ifUpper[] = {
      {"ITALY ", "Italy"},
      {"Italy", "Italy"},
      {"italy ", "italy "},
      {" Mixed CASE ", " Mixed CASE "},
      {"   ", "   "},
      {"ÅLAND ISLANDS", "Åland Islands"},
  };
  for (const auto& [in, out] : ifUpper) EXPECT_EQ(titleCaseIfUpper(in), out) << in;
}

}  // namespace
}  // namespace karvex::refdata
