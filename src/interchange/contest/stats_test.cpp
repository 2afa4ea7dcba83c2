/*
 * Checks the scoreboard, the dupe check and their text helpers against small logs with known
 * answers. Each log test builds contacts, changes the fields its rule looks at, stores them and
 * compares the totals. The five multiplier sources are each covered: received exchange, CQ zone,
 * ITU zone, prefix and DXCC entity. The current time is passed in as a fixed value, so the
 * last-hour count does not depend on when the tests run.
 */
#include "interchange/contest/stats.h"

#include <gtest/gtest.h>

#include "logbook/qso/logtest.h"

namespace karvex::contest {
namespace {

using qso::QSO;
using qso::testdata::At;
using qso::testdata::Contact;

class ContestLog : public qso::testdata::LogTest {
 protected:
  // Only builds the contact; the test still has to store it with Add, which leaves room to set
  // zones, entity or exchange first.
  QSO inContest(std::string call, std::string contest, qso::Time start, std::string band = "20m",
                std::string mode = "CW") {
    QSO q = Contact(std::move(call), start, std::move(band), std::move(mode));
    q.contest_id = std::move(contest);
    return q;
  }
  // "Now" is fixed at 12:00 on 24 November 2024, so the last hour begins at 11:00 that day.
  ContestStatsResult stats(std::string_view id, std::string_view kind, std::string_view from = "",
                           std::string_view to = "") {
    return Stats(repo_.get(), id, kind, from, to, At(2024, 11, 24, 12, 0));
  }
};

TEST(ContestHelpers, ModeClassesAndTimes) {
  struct Case {
    const char* mode;
    const char* cls;
  };
  const Case cases[] = {{"", ""},     {"  ", ""},     {"cw", "CW"},     {"USB", "PH"}, {" lsb ", "PH"},
                        {"AM", "PH"}, {"FM", "PH"},   {"PHONE", "PH"}, {"PH", "PH"},  {"FT8", "DIG"},
                        {"RTTY", "DIG"}, {"CWR", "DIG"}};
  for (const auto& c : cases) EXPECT_EQ(contestModeClass(c.mode), c.cls) << c.mode;

  EXPECT_EQ(parseTimeISO(" 2024-11-23T07:12:00Z "), At(2024, 11, 23, 7, 12));
  // 07:12:00.5 at one hour ahead of UTC is 06:12:00.5 UTC, and the half second is 500,000
  // microseconds.
  EXPECT_EQ(parseTimeISO("2024-11-23T07:12:00.5+01:00"), At(2024, 11, 23, 6, 12, 0, 500000));
  EXPECT_FALSE(parseTimeISO(""));
  EXPECT_FALSE(parseTimeISO("   "));
  // A date alone is not an RFC 3339 time; as a bound it would count as absent.
  EXPECT_FALSE(parseTimeISO("2024-11-23"));
  EXPECT_FALSE(parseTimeISO("yesterday"));
}

TEST_F(ContestLog, EmptyContestAndMissingStore) {
  auto none = stats("CQ-WW-CW", "cq-zone");
  EXPECT_EQ(none.qsos, 0);
  // The label is not "Zones" despite the kind, because the rule's label is set only once a contact
  // has been counted.
  EXPECT_EQ(none.mult_label, "DXCC");
  EXPECT_EQ(none.mult, 0);
  EXPECT_EQ(none.score, 0);
  EXPECT_TRUE(none.by_band.empty());
  nlohmann::ordered_json j = none;
  // The ordered JSON type keeps the members as to_json lists them, so this text also fixes their
  // order.
  EXPECT_EQ(j.dump(), R"({"qsos":0,"by_band":[],"mult":0,"mult_label":"DXCC","score":0,"last_hour":0})");

  // Stored so that the zeros below come from the missing store and the blank id, not from an empty
  // log.
  Add(inContest("QX1A", "CQ-WW-CW", At(2024, 11, 23, 1, 0)));
  EXPECT_EQ(Stats(nullptr, "CQ-WW-CW", "cq-zone", "", "", At(2024, 11, 24)).qsos, 0);
  EXPECT_EQ(stats("  ", "cq-zone").qsos, 0);
}

TEST_F(ContestLog, ZonesCountOncePerZone) {
  for (auto [call, zone] : {std::pair{"QX1A", 14}, {"QX2B", 14}, {"QX3C", 5}}) {
    QSO q = inContest(call, "CQ-WW-CW", At(2024, 11, 23, 1, 0));
    q.cqz = zone;
    // The ITU zones become 34, 34 and 25, which are two distinct values like the CQ zones 14, 14
    // and 5.
    q.ituz = zone + 20;
    Add(q);
  }
  Add(inContest("QX9Z", "CQ-WW-SSB", At(2024, 11, 23, 1, 0)));  // another contest
  auto s = stats("CQ-WW-CW", "cq-zone");
  EXPECT_EQ(s.qsos, 3);
  EXPECT_EQ(s.mult_label, "Zones");
  EXPECT_EQ(s.mult, 2);
  // 3 contacts times 2 zones.
  EXPECT_EQ(s.score, 6);
  EXPECT_EQ(stats("CQ-WW-CW", "itu-zone").mult, 2);

  // A contact without a zone (or zone 0) is a contact, not a multiplier.
  QSO q = inContest("QX4D", "CQ-WW-CW", At(2024, 11, 23, 2, 0));
  q.cqz = 0;
  Add(q);
  s = stats("CQ-WW-CW", "cq-zone");
  EXPECT_EQ(s.qsos, 4);
  EXPECT_EQ(s.mult, 2);
  EXPECT_EQ(s.score, 8);
}

TEST_F(ContestLog, PrefixesOrEntitiesForSerialExchanges) {
  for (auto [call, entity] : {std::pair{"QA1AAA", 291}, {"QA1BBB", 291}, {"QB2CC/P", 230}}) {
    QSO q = inContest(call, "CQ-WPX-SSB", At(2024, 11, 23, 1, 0));
    q.dxcc = entity;
    Add(q);
    // The same three contacts are stored again under a second contest, so only the contest id can
    // explain the different rule and label below.
    q.contest_id = "ARRL-SS-CW";
    Add(q);
  }
  auto wpx = stats("CQ-WPX-SSB", "serial");
  EXPECT_EQ(wpx.mult_label, "Prefixes");
  EXPECT_EQ(wpx.mult, 2);  // QA1 and QB2
  auto ss = stats("ARRL-SS-CW", "serial");
  EXPECT_EQ(ss.mult_label, "DXCC");
  EXPECT_EQ(ss.mult, 2);  // 291 and 230
  // 3 contacts times 2 entities.
  EXPECT_EQ(ss.score, 6);
}

TEST_F(ContestLog, ReceivedExchangesAreMultipliersWhateverTheirCase) {
  // In turn the keys are MA, MA again after trimming and upper-casing, NH, then 7 from the number
  // because the text is blank, and none. All five still count as contacts.
  const std::pair<const char*, std::optional<std::int64_t>> received[] = {
      {"ma", std::nullopt}, {" MA ", std::nullopt}, {"NH", std::nullopt}, {"", 7}, {"", std::nullopt}};
  int n = 0;
  for (auto [text, number] : received) {
    QSO q = inContest("QX" + std::to_string(n++) + "A", "ARRL-10", At(2024, 11, 23, 1, 0));
    q.srx_string = text;
    q.srx = number;
    Add(q);
  }
  auto s = stats("ARRL-10", "state");
  EXPECT_EQ(s.qsos, 5);
  EXPECT_EQ(s.mult_label, "Mults");
  EXPECT_EQ(s.mult, 3);  // MA, NH and 7
}

TEST_F(ContestLog, BoundsAreInclusiveAndBandsSortAsText) {
  Add(inContest("QX1A", "T", At(2024, 11, 23, 0, 0, 0), "20m"));
  // One second before the lower bound used below, so it is the nearest contact that must be left
  // out; QX1A lies exactly on the bound and is kept.
  Add(inContest("QX2A", "T", At(2024, 11, 23, 0, 0, 0) - std::chrono::seconds(1), "20m"));
  Add(inContest("QX3A", "T", At(2024, 11, 23, 23, 59, 59), "160m"));
  Add(inContest("QX4A", "T", At(2024, 11, 24, 0, 0, 0), "10m"));
  Add(inContest("QX5A", "T", At(2024, 11, 24, 11, 30), "10m"));
  // A contact without a band adds to the total but gets no band row, which is why 3 contacts below
  // give only 2 rows.
  Add(inContest("QX6A", "T", At(2024, 11, 23, 12, 0), ""));

  auto s = stats("T", "serial", "2024-11-23T00:00:00Z", "2024-11-23T23:59:59Z");
  EXPECT_EQ(s.qsos, 3);
  ASSERT_EQ(s.by_band.size(), 2u);
  EXPECT_EQ(s.by_band[0], (ContestBandRow{"160m", 1}));
  EXPECT_EQ(s.by_band[1], (ContestBandRow{"20m", 1}));

  // An unreadable upper bound limits nothing, so all six contacts count.
  auto all = stats("T", "serial", "", "not a time");
  EXPECT_EQ(all.qsos, 6);
  EXPECT_EQ(all.last_hour, 1);  // 11:30 of the 24th, half an hour before "now"
  std::vector<std::string> bands;
  for (const auto& r : all.by_band) bands.push_back(r.band);
  // Text order, not wavelength: "10m" and "160m" differ at the second character, and both come
  // before "20m".
  EXPECT_EQ(bands, (std::vector<std::string>{"10m", "160m", "20m"}));
}

TEST_F(ContestLog, DupeByCallContestBandAndModeClass) {
  Add(inContest("QX1ABC", "CQ-WW-SSB", At(2024, 11, 23, 1, 0), "20m", "LSB"));
  Add(inContest("QX2ABC", "CQ-WW-SSB", At(2024, 11, 23, 1, 0), "20m", "FT8"));
  // A day earlier than the others, so that the case with a since time can exclude it.
  Add(inContest("QX3ABC", "CQ-WW-SSB", At(2024, 11, 22, 1, 0), "40m", "CW"));
  Add(inContest("QX4ABC", "OTHER", At(2024, 11, 23, 1, 0), "20m", "USB"));

  struct Case {
    const char* call;
    const char* contest;
    const char* band;
    const char* mode;
    const char* since;
    bool want;
  };
  const Case cases[] = {
      {"QX1ABC", "CQ-WW-SSB", "20m", "USB", "", true},    // LSB and USB are both phone
      {" qx1abc ", "CQ-WW-SSB", "20m", "USB", "", true},  // the call as typed
      {"QX2ABC", "CQ-WW-SSB", "20m", "USB", "", false},   // FT8 is another class
      {"QX2ABC", "CQ-WW-SSB", "20m", "", "", true},       // no mode: any mode
      {"QX1ABC", "CQ-WW-SSB", "40m", "USB", "", false},
      {"QX3ABC", "CQ-WW-SSB", "", "CW", "", true},        // no band: every band
      {"QX3ABC", "CQ-WW-SSB", "", "CW", "2024-11-23T00:00:00Z", false},  // before the contest began
      {"QX1ABC", "CQ-WW-SSB", "20m", "USB", "2024-11-23T01:00:00Z", true},
      {"QX4ABC", "CQ-WW-SSB", "20m", "USB", "", false},
      {"  ", "CQ-WW-SSB", "20m", "USB", "", false},
      {"QX1ABC", " ", "20m", "USB", "", false},
  };
  // The case whose since time is 01:00 equals the start of QX1ABC's contact and is still a dupe,
  // as only contacts strictly before that time are skipped.
  for (const auto& c : cases) {
    EXPECT_EQ(Dupe(repo_.get(), c.call, c.contest, c.band, c.mode, c.since), c.want)
        << c.call << " " << c.contest << " " << c.band << " " << c.mode << " " << c.since;
  }
  EXPECT_FALSE(Dupe(nullptr, "QX1ABC", "CQ-WW-SSB", "20m", "USB", ""));
  // A store whose reads fail answers "not a dupe" and counts nothing.
  auto closed = Closed();
  EXPECT_FALSE(Dupe(closed.get(), "QX1ABC", "CQ-WW-SSB", "20m", "USB", ""));
  EXPECT_EQ(Stats(closed.get(), "CQ-WW-SSB", "serial", "", "", At(2024, 11, 24)).qsos, 0);
}

}  // namespace
}  // namespace karvex::contest
