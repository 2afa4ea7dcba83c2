/*
 * Builds small logs row by row and checks what the set builders, slot counts and award walks make
 * of them. The plain test pins the text of the slot keys, which the later expectations then spell
 * out literally. The fixture tests add contacts through the fixture, query them through `repo_`,
 * and overwrite single stored columns where a value must differ from what was added. A repository
 * on a closed database covers the error paths, and also shows when a call returns without running
 * a statement. The last test needs no log, as it feeds hand-made rows straight to the row reader.
 */
#include "logbook/qso/sets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/logtest.h"
#include "logbook/qso/modes.h"

namespace karvex::qso {
namespace {

using testdata::At;
using testdata::Contact;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// The band is only lowered, while the mode is reduced to its class. A mode that is not recognised
// as phone or CW lands in DIG, and so does an empty one.
TEST(SlotKeysTest, EntityBandAndModeClass) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {BandKey(291, "20M"), "291|20m"},
      {SlotClassKey(291, "20M", "usb"), "291|20m|PH"},
      {SlotClassKey(230, "40m", "CW"), "230|40m|CW"},
      {SlotClassKey(230, "2m", "FT8"), "230|2m|DIG"},
      {ModeClassKey(291, ""), "291|DIG"},
      {ModeClassKey(291, "PSK31"), "291|DIG"},
      {ModeClassKey(291, "DigitalVoice"), "291|PH"},
      // Nothing is trimmed: a blank before SSB makes it another mode.
      {ModeClassKey(291, " SSB"), "291|DIG"},
      {BandKey(291, " 20M"), "291| 20m"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

class SetsTest : public testdata::LogTest {
 protected:
  // Contacts made here share one start, 1 May 2024 12:00, so a test that depends on date order
  // must set `qso_date` itself. A `dxcc` of nullopt reaches the set statements as 0 through their
  // coalesce.
  QSO WithDXCC(std::string call, std::string band, std::string mode, std::optional<std::int64_t> dxcc,
               std::string country = "") {
    QSO q = Contact(std::move(call), At(2024, 5, 1, 12), std::move(band), std::move(mode), dxcc);
    q.country = std::move(country);
    return q;
  }
};

// The slot's country is set only when its entity is first met, so DL1ABC's text stays and the
// differing text of DL2ABC is ignored. The statement has no ORDER BY, so this expectation relies
// on rows coming back in the order they were added.
TEST_F(SetsTest, EntitySlotMapGroupsDigitalModesWhenAsked) {
  Add(WithDXCC("DL1ABC", "20m", "FT8", 230, "Fed. Rep. of Germany"));
  Add(WithDXCC("DL2ABC", "40M", "rtty", 230, "Germany (other text)"));
  Add(WithDXCC("DL3ABC", "20m", "SSB", 230));
  Add(WithDXCC("DL4ABC", "20m", "CW", 230));
  Add(WithDXCC("K1ABC", "20m", "CW", 291, "United States"));
  Add(WithDXCC("NODXCC", "20m", "CW", std::nullopt));

  // With no resolver the stored dxcc is the entity itself, and with no grouping the modes stay as
  // the statement's upper() gives them, so "rtty" appears as RTTY.
  auto plain = repo_->EntitySlotMap(nullptr, nullptr);
  ASSERT_TRUE(plain) << plain.error().text;
  ASSERT_EQ(plain->size(), 2u);  // the contact without an entity is left out
  const EntitySlot& de = plain->at(230);
  EXPECT_EQ(de.country, "fed. rep. of germany");  // from the first row, lower case
  EXPECT_THAT(de.bands, UnorderedElementsAre("20m", "40m"));
  EXPECT_THAT(de.modes, UnorderedElementsAre("FT8", "RTTY", "SSB", "CW"));

  // Grouping happens before the mode goes into either set, so FT8 and RTTY become DIG both in
  // `modes` and under each band, while SSB and CW keep their names.
  auto grouped = repo_->EntitySlotMap(nullptr, GroupDigitalMode);
  ASSERT_TRUE(grouped) << grouped.error().text;
  const EntitySlot& g = grouped->at(230);
  EXPECT_THAT(g.modes, UnorderedElementsAre("DIG", "SSB", "CW"));
  EXPECT_THAT(g.slots.at("20m"), UnorderedElementsAre("DIG", "SSB", "CW"));
  EXPECT_THAT(g.slots.at("40m"), UnorderedElementsAre("DIG"));
  EXPECT_THAT(grouped->at(291).slots.at("20m"), UnorderedElementsAre("CW"));
}

// The resolver's answer overrides the stored number in both directions: SKIPME is dropped despite
// its 230, and NODXCC, which arrives with 0, is filed under 110. Three contacts therefore give two
// entities.
TEST_F(SetsTest, EntitySlotMapAsksTheResolver) {
  Add(WithDXCC("K1ABC", "20m", "CW", 291));
  Add(WithDXCC("NODXCC", "20m", "SSB", std::nullopt));
  Add(WithDXCC("SKIPME", "20m", "SSB", 230));
  auto resolve = [](std::string_view call, std::int64_t dxcc, std::string_view) -> std::int64_t {
    if (call == "SKIPME") return 0;
    if (call == "NODXCC") return 110;
    return dxcc;
  };
  auto map = repo_->EntitySlotMap(resolve, nullptr);
  ASSERT_TRUE(map) << map.error().text;
  ASSERT_EQ(map->size(), 2u);
  EXPECT_TRUE(map->contains(291));
  EXPECT_THAT(map->at(110).modes, UnorderedElementsAre("SSB"));
}

TEST_F(SetsTest, WorkedSetsOfCallsCountiesParksAndKeys) {
  QSO a = WithDXCC("k1abc", "20m", "ssb", 291);
  a.state = "CT";
  a.cnty = "Hartford";
  // Splitting at the commas gives "k-1234", " K-5678" and an empty piece after the last comma.
  // Pieces are trimmed and upper-cased and the empty one is skipped, so together with the padded
  // reference of the second contact only two parks remain.
  a.pota_ref = "k-1234, K-5678,";
  Add(a);
  QSO b = WithDXCC("KH6ABC", "40m", "CW", 110);
  b.state = "HI";
  b.cnty = "Maui";
  b.pota_ref = " K-1234 ";
  Add(b);
  // Entity 6 passes the statement's filter (291, 110, 6), so this county does reach the key
  // function. It is the empty key returned there that keeps it out.
  QSO c = WithDXCC("KL7ABC", "20m", "FT8", 6);
  c.state = "AK";
  c.cnty = "Drop";  // the key function keeps nothing for it
  Add(c);
  // Entity 230 is filtered out by the statement, so the key function is never asked about this
  // county, although it would have made a key for it.
  QSO d = WithDXCC("DL1ABC", "20m", "CW", 230);
  d.state = "NW";
  d.cnty = "Koeln";  // not a US entity
  Add(d);

  auto parks = repo_->WorkedPOTARefs();
  ASSERT_TRUE(parks) << parks.error().text;
  EXPECT_THAT(*parks, UnorderedElementsAre("K-1234", "K-5678"));

  auto counties = repo_->WorkedCountyKeys([](std::string_view state, std::string_view county) {
    return county == "Drop" ? std::string() : fmt::format("{},{}", state, county);
  });
  ASSERT_TRUE(counties) << counties.error().text;
  EXPECT_THAT(*counties, UnorderedElementsAre("CT,Hartford", "HI,Maui"));

  auto calls = repo_->WorkedCallsigns();
  ASSERT_TRUE(calls) << calls.error().text;
  EXPECT_THAT(*calls, UnorderedElementsAre("K1ABC", "KH6ABC", "KL7ABC", "DL1ABC"));

  // These keys carry the band in upper case and the mode itself, unlike the slot keys, which have
  // a lower-case band and a mode class. The two kinds cannot be looked up in each other's sets.
  auto keys = repo_->WorkedCallBandModeKeys();
  ASSERT_TRUE(keys) << keys.error().text;
  EXPECT_THAT(*keys, UnorderedElementsAre("K1ABC|20M|SSB", "KH6ABC|40M|CW", "KL7ABC|20M|FT8", "DL1ABC|20M|CW"));
}

// These builders pass the database error on without a prefix, whereas the award walk puts "query
// qso (awards): " before it. The null county function plays no part, since the query fails before
// any row arrives.
TEST_F(SetsTest, SetBuildersReportTheDatabaseError) {
  auto closed = Closed();
  EXPECT_FALSE(closed->EntitySlotMap(nullptr, nullptr));
  EXPECT_FALSE(closed->WorkedCallsigns());
  EXPECT_FALSE(closed->WorkedPOTARefs());
  EXPECT_FALSE(closed->WorkedCallBandModeKeys());
  EXPECT_FALSE(closed->WorkedCountyKeys(nullptr));
  auto stats = closed->GetSlotStats();
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().text, "sql: database is closed");
}

TEST_F(SetsTest, SlotStatsCountOnlyLoTWAndPaperConfirmations) {
  struct Row {
    std::optional<std::int64_t> dxcc;
    std::string band, mode, lotw, qsl, eqsl;
  };
  const Row rows[] = {
      {291, "20m", "SSB", "Y", "", ""},   // 291|20m|PH confirmed
      {291, "20M", "USB", "", "", "Y"},   // same slot, eQSL only
      {291, "40m", "CW", "", "", "Y"},    // eQSL only: worked, not confirmed
      {230, "20m", "FT8", "", "Y", ""},   // paper card
      {230, "", "FT8", "", "", ""},       // no band: the entity only
      {0, "20m", "CW", "Y", "", ""},      // no entity: left out
      {std::nullopt, "20m", "CW", "Y", "", ""},
  };
  // One call serves for every row because the counts rest on entity, band and mode class alone.
  for (const auto& r : rows) {
    QSO q = WithDXCC("X1ABC", r.band, r.mode, r.dxcc);
    q.lotw_rcvd = r.lotw;
    q.qsl_rcvd = r.qsl;
    q.eqsl_rcvd = r.eqsl;
    Add(q);
  }
  auto got = repo_->GetSlotStats();
  ASSERT_TRUE(got) << got.error().text;
  // The first two rows share one key, since 20M is lowered and both SSB and USB are PH. The row
  // without a band is counted for its entity and then left before a key is made. Each key names
  // its class, so the class counts add up to the slot count: 1 + 1 + 1 = 3.
  SlotStats want;
  want.slots_worked = 3;     // 291|20m|PH, 291|40m|CW, 230|20m|DIG
  want.slots_confirmed = 2;  // 291|20m|PH, 230|20m|DIG
  want.dxcc_worked = 2;
  want.dxcc_confirmed = 2;
  want.ph_worked = 1;
  want.ph_confirmed = 1;
  want.cw_worked = 1;
  want.cw_confirmed = 0;
  want.dig_worked = 1;
  want.dig_confirmed = 1;
  EXPECT_EQ(*got, want);

  // The header only declares the `to_json` template, and sets.cpp instantiates it for `json` and
  // `ordered_json`. Another JSON type would need its own instantiation there to link.
  nlohmann::json j = *got;
  EXPECT_EQ(j.size(), 10u);
  EXPECT_EQ(j["cw_confirmed"], 0);
}

TEST_F(SetsTest, ConfirmedSlotsUseOnlyTheNamedConfirmationColumns) {
  QSO lotw = WithDXCC("K1ABC", "20M", "USB", 291);
  lotw.lotw_rcvd = "Y";
  Add(lotw);
  // A contact without a band still yields keys here, whereas GetSlotStats makes no slot key for
  // one.
  QSO eqsl_no_band = WithDXCC("K2ABC", "", "SSB", 291);
  eqsl_no_band.eqsl_rcvd = "Y";
  Add(eqsl_no_band);
  QSO paper = WithDXCC("DL1ABC", "40m", "CW", 230);
  paper.qsl_rcvd = "Y";
  Add(paper);
  QSO qrz = WithDXCC("JA1ABC", "15m", "FT8", 339);
  qrz.qrzcom_qso_download_status = "Y";
  Add(qrz);

  ConfirmedSets sets;
  // The third name is dropped before the statement is put together, leaving only the tests on
  // lotw_rcvd and eqsl_rcvd joined by OR. The paper and QRZ contacts therefore stay out.
  const std::vector<std::string> two{"lotw_rcvd", "eqsl_rcvd", "bogus; DROP TABLE qso"};
  ASSERT_TRUE(repo_->ConfirmedSlots(two, sets));
  EXPECT_THAT(sets.dxcc, UnorderedElementsAre(291));
  EXPECT_THAT(sets.band, UnorderedElementsAre("291|20m", "291|"));
  EXPECT_THAT(sets.mode, UnorderedElementsAre("291|PH"));
  EXPECT_THAT(sets.slot, UnorderedElementsAre("291|20m|PH", "291||PH"));

  // The same `sets` is passed again on purpose: the call empties it first, so no key of entity 291
  // may survive.
  const std::vector<std::string> qrz_only{"qrzcom_qso_download_status"};
  ASSERT_TRUE(repo_->ConfirmedSlots(qrz_only, sets));
  EXPECT_THAT(sets.slot, UnorderedElementsAre("339|15m|DIG"));
}

TEST_F(SetsTest, ConfirmedSlotsWithoutKnownColumnsRunNothing) {
  auto closed = Closed();
  ConfirmedSets sets;
  sets.dxcc.insert(1);  // whatever the caller held is replaced
  // Names are compared exactly, so upper case or a leading blank makes them unknown. With no test
  // left the call returns success before touching the closed database.
  const std::vector<std::string> upper{"LOTW_RCVD", " lotw_rcvd"};
  EXPECT_TRUE(closed->ConfirmedSlots(upper, sets));
  EXPECT_THAT(sets.dxcc, IsEmpty());
  EXPECT_THAT(sets.slot, IsEmpty());

  // A known name does lead to a query, and its failure shows that the success above came from
  // running nothing.
  const std::vector<std::string> known{"lotw_rcvd"};
  EXPECT_FALSE(closed->ConfirmedSlots(known, sets));
}

TEST_F(SetsTest, AwardWalkReadsItsColumnsOldestFirst) {
  QSO late = WithDXCC("K1ABC", "20m", "CW", 291, "United States");
  late.qso_date = At(2024, 6, 1);
  late.freq_hz = 14025000;
  late.cqz = 5;
  late.grid = "FN31";
  late.pota_ref = "K-0001";
  late.lotw_rcvd = "Y";
  late.wwff_ref = "KFF-0001";
  late.sig = "WWFF";
  late.sig_info = "KFF-0001";
  late.rst_sent = "599";  // not among the award columns
  late.extras = Extras{{"SIG_X", "1"}};
  std::int64_t late_id = Add(late);
  std::int64_t early_id = Add(WithDXCC("DL1ABC", "40m", "SSB", 230));
  // Dates are ordered as stored text, so "1999…" comes before "2020…" and "2024…", against the
  // order in which the contacts were added.
  SetRaw("qso_date", early_id, "2020-01-01T00:00:00Z");
  std::int64_t bad_id = Add(WithDXCC("JA1ABC", "15m", "FT8", 339));
  SetRaw("qso_date", bad_id, "1999-01-01 garbage");  // sorts first, reads as no time
  // award_refs is not a column of the walk, so the field must still read empty below even though
  // the row holds a value.
  SetRaw("award_refs", late_id, "{\"X\":1}");

  // The walk reuses one record for all rows, so the visitor has to copy it. A kept reference or
  // pointer would show later rows instead.
  std::vector<QSO> seen;
  ASSERT_TRUE(repo_->IterateForAwards([&](const QSO& q) -> Status {
    seen.push_back(q);
    return {};
  }));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, bad_id);
  EXPECT_TRUE(IsZero(seen[0].qso_date));
  EXPECT_EQ(seen[1].id, early_id);
  EXPECT_EQ(seen[1].qso_date, At(2020, 1, 1));
  const QSO& got = seen[2];
  EXPECT_EQ(got.id, late_id);
  EXPECT_EQ(got.callsign, "K1ABC");
  EXPECT_EQ(got.freq_hz, 14025000);
  EXPECT_EQ(got.cqz, 5);
  EXPECT_EQ(got.ituz, std::nullopt);
  EXPECT_EQ(got.dxcc, 291);
  EXPECT_EQ(got.grid, "FN31");
  EXPECT_EQ(got.country, "United States");
  EXPECT_EQ(got.pota_ref, "K-0001");
  EXPECT_EQ(got.lotw_rcvd, "Y");
  EXPECT_EQ(got.wwff_ref, "KFF-0001");
  EXPECT_EQ(got.sig, "WWFF");
  EXPECT_EQ(got.sig_info, "KFF-0001");
  EXPECT_EQ(got.extras, (Extras{{"SIG_X", "1"}}));
  EXPECT_EQ(got.rst_sent, "");
  EXPECT_EQ(got.award_refs, "");
  EXPECT_TRUE(IsZero(got.created_at));

  // The visitor's first error ends the walk and comes back unchanged.
  int calls = 0;
  // The walk remembers the visitor's error and returns that one, so no "query qso (awards)" prefix
  // is added.
  auto st = repo_->IterateForAwards([&](const QSO&) -> Status {
    ++calls;
    return Fail("enough");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "enough");
  EXPECT_EQ(calls, 1);

  // No row was handed on before this failure, which is the case in which the database error gets
  // its prefix.
  auto failed = Closed()->IterateForAwards([](const QSO&) -> Status { return {}; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "query qso (awards): sql: database is closed");
}

TEST_F(SetsTest, AwardWalkOfSomeColumnsLeavesTheOthersEmpty) {
  QSO full = WithDXCC("K1ABC", "20m", "CW", 291, "United States");
  full.qso_date = At(2024, 6, 1);
  full.grid = "FN31";
  full.name = "Joe";
  full.notes = "long note";
  full.state = "CT";
  // This contact is both older and added first, so date order and id order agree and one set of
  // expectations serves both walks.
  const std::int64_t old_id = Add(full);
  QSO later = WithDXCC("DL1ABC", "40m", "SSB", 230);
  later.qso_date = At(2025, 1, 1);
  const std::int64_t new_id = Add(later);

  // Only the grid among the texts asked for; the columns a row needs are
  // read even when their bits are clear.
  AwardColumns columns;
  // AwardColumnOf takes text fields only, so dxcc, an integer, is named by its position in the
  // walk, 14.
  columns.set(*AwardColumnOf(&QSO::grid)).set(14);
  // The two values choose different statements: nullopt walks by date, while 0 walks by id over
  // the rows with an id above 0, which takes in both contacts here.
  for (const std::optional<std::int64_t> after : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}}) {
    std::vector<QSO> seen;
    ASSERT_TRUE(repo_->IterateForAwards(
        [&](const QSO& q) -> Status {
          seen.push_back(q);
          return {};
        },
        after, columns));
    ASSERT_EQ(seen.size(), 2u);
    const QSO& got = seen[0];
    EXPECT_EQ(got.id, old_id);
    EXPECT_EQ(got.callsign, "K1ABC");
    EXPECT_EQ(got.qso_date, At(2024, 6, 1));
    EXPECT_EQ(got.band, "20m");
    EXPECT_EQ(got.mode, "CW");
    EXPECT_EQ(got.dxcc, 291);
    EXPECT_EQ(got.grid, "FN31");
    EXPECT_EQ(got.country, "");
    EXPECT_EQ(got.name, "");
    EXPECT_EQ(got.notes, "");
    EXPECT_EQ(got.state, "");
    EXPECT_EQ(seen[1].id, new_id);
  }

  // The raw rows have the walk's width either way.
  std::size_t width = 0;
  // Only seven columns are really read: grid, dxcc and the five required ones. The other 23 are
  // selected as NULL, so each cell keeps its position whatever the bits say.
  ASSERT_TRUE(repo_->IterateAwardRows(
      [&](db::Cells row) -> Status {
        width = row.size();
        return {};
      },
      std::nullopt, columns));
  EXPECT_EQ(width, 30u);

  // callsign is not in the walk's table of text columns and is answered by a separate comparison,
  // while sig_info is found in that table.
  EXPECT_EQ(AwardColumnOf(&QSO::callsign), 1u);
  EXPECT_EQ(AwardColumnOf(&QSO::sig_info), 29u);
  EXPECT_EQ(AwardColumnOf(&QSO::rst_sent), std::nullopt);
}

TEST(ScanAwardQSOTest, RefusesRowsItCannotRead) {
  auto row = [](std::vector<db::Value> values) { return db::Row(std::move(values), nullptr); };
  // Starting from NULL everywhere and filling in the required cells shows that the remaining
  // columns may be NULL.
  std::vector<db::Value> good(30, db::Null());
  good[0] = std::int64_t{7};
  good[1] = std::string("K1ABC");
  good[2] = std::string("2024-05-01T12:00:00Z");
  good[3] = std::string("20m");
  good[5] = std::string("CW");
  good[14] = std::string("291");  // an engine may hand numbers over as text
  auto q = scanAwardQSO(row(good));
  ASSERT_TRUE(q) << q.error().text;
  EXPECT_EQ(q->dxcc, 291);
  EXPECT_EQ(q->extras, std::nullopt);

  // Each bad row is a copy of the good one with a single cell changed, so the error can only come
  // from that cell.
  auto null_call = good;
  null_call[1] = db::Null();
  auto not_int = good;
  not_int[12] = std::string("five");
  const std::pair<std::vector<db::Value>, std::string> bad[] = {
      {null_call, "scan qso (awards): column \"callsign\": NULL where a value is required"},
      {not_int, "scan qso (awards): column \"cqz\": value is not an integer"},
      {std::vector<db::Value>(3, db::Null()), "scan qso (awards): expected 30 columns, got 3"},
  };
  // The width is checked before any cell is read, so the row of three NULLs reports its width and
  // not its missing id.
  for (const auto& [values, want] : bad) {
    auto r = scanAwardQSO(row(values));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, want);
  }
}

}  // namespace
}  // namespace karvex::qso
