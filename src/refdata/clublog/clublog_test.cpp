#include "refdata/clublog/clublog.h"

#include <gtest/gtest.h>

#include "refdata/clublog/testdata.h"
#include "logbook/qso/qso.h"

namespace karvex::clublog {
namespace {

Time T(std::string_view rfc3339) { return qso::ParseRFC3339(rfc3339).value(); }

std::shared_ptr<const DB> Fixture() {
  auto db = LoadGzip(testdata::Gzip(testdata::FixtureXML()));
  EXPECT_TRUE(db) << db.error().text;
  return db ? *db : std::make_shared<DB>();
}

TEST(ClublogLoad, KeepsWellFormedRecordsOnly) {
  auto db = Fixture();
  // Four exception records survive: ADIF 0, a blank call and a zone "1x"
  // are dropped without counting; the entity list, invalid operations and
  // zone exceptions are not records.
  EXPECT_EQ(db->Count(), 4);
  EXPECT_EQ(db->PrefixCount(), 3);
  EXPECT_EQ(db->Date(), "2024-06-01T12:00:00+00:00");
  EXPECT_FALSE(db->HasException("Q1ZERO"));
  EXPECT_FALSE(db->HasException("Q1BADZ"));
}

TEST(ClublogLoad, RecordFields) {
  auto db = Fixture();
  auto e = db->Resolve("Q1AB", T("2020-01-01T00:00:00Z"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Call, "Q1AB");  // " q1ab " in the file
  EXPECT_EQ(e->Entity, "DEM. REP. OF THE CONGO");
  EXPECT_EQ(e->ADIF, 414);
  EXPECT_EQ(e->CQZ, 36);
  EXPECT_EQ(e->Cont, "AF");        // " af "
  EXPECT_DOUBLE_EQ(e->Lat, -4.3);  // "-4.3abc": the leading number
  EXPECT_DOUBLE_EQ(e->Lon, 15.3);
  EXPECT_EQ(e->Start, T("2011-01-02T00:00:00Z"));
  EXPECT_EQ(e->End, kZeroTime);

  auto alaska = db->Resolve("K6EX", T("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(alaska);
  EXPECT_EQ(alaska->Lat, 0);  // empty position elements
  EXPECT_EQ(alaska->Lon, 0);
}

TEST(ClublogResolve, PeriodsAndCallKeys) {
  auto db = Fixture();
  struct Case {
    std::string call;
    std::string at;
    std::string entity;  // "" for not found
  };
  const Case cases[] = {
      // The ended record, then the open-ended one of the same call.
      {"Q1AB", "2020-06-01T00:00:00Z", "DEM. REP. OF THE CONGO"},
      {"Q1AB", "2005-06-01T00:00:00Z", "SOVEREIGN MILITARY ORDER OF MALTA"},
      // No start: every moment up to the end; the end itself is covered.
      {"Q1AB", "1900-01-01T00:00:00Z", "SOVEREIGN MILITARY ORDER OF MALTA"},
      {"Q1AB", "2010-12-31T23:59:59Z", "SOVEREIGN MILITARY ORDER OF MALTA"},
      {"Q1AB", "2010-12-31T23:59:59.000001Z", ""},
      {"Q1AB", "2011-01-02T00:00:00Z", "DEM. REP. OF THE CONGO"},
      // Case and blanks of the asked call do not matter.
      {" q1ab ", "2020-06-01T00:00:00Z", "DEM. REP. OF THE CONGO"},
      // An operating suffix falls back to the base call; a call area does not.
      {"Q1AB/P", "2020-06-01T00:00:00Z", "DEM. REP. OF THE CONGO"},
      {"Q1AB/QRP", "2020-06-01T00:00:00Z", "DEM. REP. OF THE CONGO"},
      {"Q1AB/7", "2020-06-01T00:00:00Z", ""},
      {"Q1AB/X", "2020-06-01T00:00:00Z", ""},
      {"Q1OLD", "2020-06-01T00:00:00Z", ""},
      {"Q1OLD", "1995-06-01T00:00:00Z", "ANTARCTICA"},
      {"Q1NEW", "2020-06-01T00:00:00Z", ""},
  };
  for (const Case& c : cases) {
    auto e = db->Resolve(c.call, T(c.at));
    EXPECT_EQ(e ? e->Entity : "", c.entity) << c.call << " at " << c.at;
  }
}

TEST(ClublogResolve, PrefixRecords) {
  auto db = Fixture();
  struct Case {
    std::string call;
    std::string at;
    std::string entity;
  };
  const Case cases[] = {
      // Written prefix first: only the part before the "/" counts.
      {"XX/Q1ABCD", "2020-06-01T00:00:00Z", "ITALY"},
      // A suffix after the call: the whole text is walked down, so the
      // call's own leading parts decide; an ended prefix record is passed.
      {"Q1ABCD/P", "2020-06-01T00:00:00Z", "BOSNIA-HERZEGOVINA"},
      {"Q1ABCD/P", "1995-06-01T00:00:00Z", "ANTARCTICA"},
      {"Q1ABCD", "2020-06-01T00:00:00Z", "BOSNIA-HERZEGOVINA"},
      {"XX9Z", "2020-06-01T00:00:00Z", "ITALY"},
      {"ZZ1A", "2020-06-01T00:00:00Z", ""},
  };
  for (const Case& c : cases) {
    auto e = db->ResolvePrefix(c.call, T(c.at));
    EXPECT_EQ(e ? e->Entity : "", c.entity) << c.call << " at " << c.at;
  }
}

TEST(ClublogResolve, HasExceptionIgnoresPeriods) {
  auto db = Fixture();
  EXPECT_TRUE(db->HasException("Q1OLD"));
  EXPECT_TRUE(db->HasException("q1old/p"));
  EXPECT_FALSE(db->HasException("Q1OLD/7"));
  EXPECT_FALSE(db->HasException("Q1NEW"));
}

TEST(ClublogCandidates, OperatingSuffixesOnly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(candidates("Q1AB"), V{"Q1AB"});
  for (std::string s : {"A", "M", "P", "AM", "MM", "QRP"}) EXPECT_EQ(candidates("Q1AB/" + s), (V{"Q1AB/" + s, "Q1AB"}));
  EXPECT_EQ(candidates("Q1AB/7"), V{"Q1AB/7"});
  EXPECT_EQ(candidates("/P"), V{"/P"});  // no call before the suffix
  EXPECT_EQ(candidates("XX/Q1AB/P"), (V{"XX/Q1AB/P", "XX/Q1AB"}));
}

TEST(ClublogLoad, NamespacedElementsAndLaterChildren) {
  auto db = Load(R"(<c:clublog xmlns:c="urn:x" date="d1"><c:exception><c:call>Q9A</c:call>)"
                 R"(<c:adif>1</c:adif><c:adif>291</c:adif><c:entity>UNITED STATES</c:entity></c:exception></c:clublog>)");
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ((*db)->Date(), "d1");
  auto e = (*db)->Resolve("Q9A", T("2020-01-01T00:00:00Z"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ADIF, 291);
  EXPECT_EQ(e->CQZ, 0);  // absent
}

TEST(ClublogLoad, Errors) {
  auto notGzip = LoadGzip("<clublog/>");
  ASSERT_FALSE(notGzip);
  EXPECT_TRUE(notGzip.error().text.starts_with("gunzip: ")) << notGzip.error().text;

  std::string cut = testdata::Gzip(testdata::FixtureXML());
  cut.resize(cut.size() / 2);
  auto truncated = LoadGzip(cut);
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().text.starts_with("gunzip: ")) << truncated.error().text;

  auto empty = LoadGzip("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text.starts_with("gunzip: ")) << empty.error().text;

  auto badXML = LoadGzip(testdata::Gzip("<clublog><exception><call>Q1</call></clublog>"));
  ASSERT_FALSE(badXML);
  EXPECT_TRUE(badXML.error().text.starts_with("xml: ")) << badXML.error().text;
}

TEST(ClublogLoad, ConcatenatedMembersReadAsOneFile) {
  std::string xml = testdata::FixtureXML();
  std::size_t half = xml.size() / 2;
  auto db = LoadGzip(testdata::Gzip(xml.substr(0, half)) + testdata::Gzip(xml.substr(half)));
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ((*db)->Count(), 4);
}

}  // namespace
}  // namespace karvex::clublog
