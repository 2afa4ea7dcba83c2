/*
 * Tests the statistics end to end: contacts are written into a log through the repository, read
 * back as a Stats record, and compared with figures worked out by hand from the times and fields
 * stored. AddAt and Add store a contact and return its id, SetRaw overwrites one stored column of
 * that id, for starts the normal path would not write, and Get asks for the record under optional
 * filters. Tests that loop over cases empty table qso first when each case needs its own log.
 * ContestRuns, Operators and the two text helpers are checked at the end.
 */
#include "logbook/qso/stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/logtest.h"

namespace karvex::qso {
namespace {

using testdata::At;
using testdata::Contact;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Drops the counts, so that a test can check the labels of a series and their order apart from its
// numbers.
std::vector<std::string> Keys(const std::vector<Bucket>& buckets) {
  std::vector<std::string> out;
  for (const auto& b : buckets) out.push_back(b.key);
  return out;
}

std::vector<std::int64_t> Counts(const std::vector<Bucket>& buckets) {
  std::vector<std::int64_t> out;
  for (const auto& b : buckets) out.push_back(b.count);
  return out;
}

class StatsTest : public testdata::LogTest {
 protected:
  // The callsign is fixed, so contacts added here differ just in start, operator, band and mode.
  // The default operator is blank, which the statistics report under the dash key. The returned id
  // is what SetRaw needs to alter the row afterwards.
  std::int64_t AddAt(Time t, std::string op = "", std::string band = "20m", std::string mode = "CW") {
    QSO q = Contact("DL1ABC", t, std::move(band), std::move(mode));
    q.operator_ = std::move(op);
    return Add(q);
  }

  // The defaults mean no filter: kZeroTime leaves that side of the window open, and an empty
  // contest or operator and year 0 select everything. A failed read marks the test as failed but
  // yields an empty record, so the caller carries on instead of reading a result that isn't there.
  qso::Stats Get(Time from = kZeroTime, Time to = kZeroTime, std::string contest = "", int year = 0,
                 std::string op = "") {
    auto s = repo_->Stats(from, to, contest, year, op);
    EXPECT_TRUE(s) << s.error().text;
    return s.value_or(qso::Stats{});
  }
};

// The recent series hang on a reference day rather than on contacts, so they keep their full
// length with zero counts even when nothing is logged. Everything else must be zero, blank or an
// empty list.
TEST_F(StatsTest, EmptyLogHasOnlyTheRecentBuckets) {
  qso::Stats s = Get();
  EXPECT_EQ(s.total, 0);
  EXPECT_EQ(s.first_qso, "");
  EXPECT_EQ(s.window_hours, 0);
  EXPECT_EQ(s.best_60, 0);
  EXPECT_EQ(Counts(s.by_hour), std::vector<std::int64_t>(24, 0));
  EXPECT_EQ(Counts(s.by_day7), std::vector<std::int64_t>(7, 0));
  EXPECT_EQ(Counts(s.by_day30), std::vector<std::int64_t>(30, 0));
  EXPECT_EQ(Counts(s.by_month12), std::vector<std::int64_t>(12, 0));

  nlohmann::json j = s;
  const char* recent[] = {"by_hour", "by_day7", "by_day30", "by_month12"};
  for (const auto& [key, value] : j.items()) {
    // Skips numbers and texts, but would skip a null as well, so a list sent as null passes this
    // loop unnoticed. The loop over the names below closes that gap.
    if (!value.is_array()) continue;
    bool is_recent = std::find_if(std::begin(recent), std::end(recent), [&](const char* r) { return key == r; }) !=
                     std::end(recent);
    if (!is_recent) {
      EXPECT_TRUE(value.empty()) << key;
    }
  }
  const char* lists[] = {"by_mode",    "by_band",      "by_band_category", "by_operator", "by_station",
                         "by_continent", "top_entities", "by_year",        "by_month",    "by_day_win",
                         "by_week_win", "by_month_win", "by_year_win",     "by_hour_of_day", "by_weekday",
                         "gaps",        "rate",         "rate_ops",        "rate_by_op"};
  for (const char* key : lists) {
    // Must stop the test here: indexing a mutable JSON object with an absent key would insert a
    // null under it, and the message would then blame the wrong thing.
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j[key].is_array()) << key << " must be a list, never null";
  }
}

TEST_F(StatsTest, Best60CountsOnlyContactsLessThanAnHourApart) {
  struct Case {
    Time second;
    std::int64_t want;
  };
  // The 60 minutes are half open: a second contact exactly 3600 s after the first falls outside,
  // giving 1, while one 3599 s later falls inside, giving 2.
  const Case cases[] = {{At(2024, 5, 1, 11, 0, 0), 1}, {At(2024, 5, 1, 10, 59, 59), 2}};
  for (const auto& c : cases) {
    // Each case needs a log of its own; contacts left from the case before would raise the count.
    Exec("DELETE FROM qso");
    AddAt(At(2024, 5, 1, 10));
    AddAt(c.second);
    EXPECT_EQ(Get().best_60, c.want);
  }
}

TEST_F(StatsTest, BreaksOfThirtyMinutesOrMore) {
  struct Case {
    std::chrono::seconds apart;
    std::vector<Gap> want;
    std::int64_t off_air;
  };
  // A break starts at exactly 30 minutes, so 29:59 is none and adds no off-air time. Seconds are
  // cut, not rounded: 95 min 30 s counts as 95 minutes, though the end keeps its 30 seconds.
  const Case cases[] = {
      {30min, {{"2024-05-01T10:00:00Z", "2024-05-01T10:30:00Z", 30}}, 30},
      {29min + 59s, {}, 0},
      {95min + 30s, {{"2024-05-01T10:00:00Z", "2024-05-01T11:35:30Z", 95}}, 95},
  };
  for (const auto& c : cases) {
    Exec("DELETE FROM qso");
    AddAt(At(2024, 5, 1, 10));
    AddAt(At(2024, 5, 1, 10) + c.apart);
    qso::Stats s = Get();
    EXPECT_EQ(s.gaps, c.want);
    EXPECT_EQ(s.off_air_minutes, c.off_air);
    // With no bounds the window runs from the first contact to the last, so on-air time is its
    // whole minutes less the breaks: 29 - 0 for the middle case, and 95 - 95 = 0 for the last.
    EXPECT_EQ(s.on_air_minutes, std::chrono::floor<std::chrono::minutes>(c.apart).count() - c.off_air);
  }
}

TEST_F(StatsTest, WindowMetricsWithBounds) {
  // Window 10:00 to 14:00; contacts at 10:40, 10:50, 11:10, 11:15, 13:00.
  for (auto t : {At(2024, 5, 1, 10, 40), At(2024, 5, 1, 10, 50), At(2024, 5, 1, 11, 10), At(2024, 5, 1, 11, 15),
                 At(2024, 5, 1, 13, 0)}) {
    AddAt(t);
  }
  // Given bounds set the window in place of the first and last contact, so the idle stretches at
  // both ends count as breaks and the average is taken over the full 4 hours.
  qso::Stats s = Get(At(2024, 5, 1, 10), At(2024, 5, 1, 14));
  EXPECT_EQ(s.window_start, "2024-05-01T10:00:00Z");
  EXPECT_EQ(s.window_end, "2024-05-01T14:00:00Z");
  EXPECT_DOUBLE_EQ(s.window_hours, 4);
  EXPECT_DOUBLE_EQ(s.avg_per_hour, 5.0 / 4);
  EXPECT_EQ(s.peak_hour_key, "2024-05-01 10");  // 10h and 11h both hold 2: the earlier
  EXPECT_EQ(s.peak_hour_count, 2);
  // The four contacts from 10:40 to 11:15 lie within 35 minutes, across a clock hour; that is why
  // this exceeds the peak hour's 2.
  EXPECT_EQ(s.best_60, 4);
  // Breaks: 10:00-10:40 (40), 11:15-13:00 (105), 13:00-14:00 (60); longest first.
  EXPECT_THAT(s.gaps, ElementsAre(Gap{"2024-05-01T11:15:00Z", "2024-05-01T13:00:00Z", 105},
                                  Gap{"2024-05-01T13:00:00Z", "2024-05-01T14:00:00Z", 60},
                                  Gap{"2024-05-01T10:00:00Z", "2024-05-01T10:40:00Z", 40}));
  // 40 + 105 + 60 = 205 minutes off the air, leaving 240 - 205 = 35. The 20 minutes from 10:50 to
  // 11:10 are too short for a break and stay on-air time.
  EXPECT_EQ(s.off_air_minutes, 205);
  EXPECT_EQ(s.on_air_minutes, 35);
  EXPECT_DOUBLE_EQ(s.avg_per_active, 5 / (35.0 / 60));
  // The clock hour holding the end bound gets a bucket too, so a window of 4 hours starting on the
  // hour gives 5 keys, the last one empty here.
  EXPECT_THAT(Keys(s.rate), ElementsAre("05-01 10", "05-01 11", "05-01 12", "05-01 13", "05-01 14"));
  EXPECT_THAT(Counts(s.rate), ElementsAre(2, 2, 0, 1, 0));
  EXPECT_THAT(s.rate_ops, ElementsAre("\u2014"));
}

TEST_F(StatsTest, RateOperatorsBeyondEightCountAsOther) {
  // Operators OP0 … OP9; OPi logs 10 - i contacts, so OP8 and OP9 are the quietest.
  for (int i = 0; i < 10; ++i) {
    // Operator i starts at minute 10 * i and logs at most 10 contacts a minute apart, so no two
    // starts coincide. The names go in lower case and are expected back in upper case.
    for (int k = 0; k < 10 - i; ++k) AddAt(At(2024, 5, 1, 10) + std::chrono::minutes(i * 10 + k), fmt::format("op{}", i));
  }
  qso::Stats s = Get();
  // Eight operators keep a column of their own, ordered by contacts, and the rest share one last
  // column.
  EXPECT_THAT(s.rate_ops, ElementsAre("OP0", "OP1", "OP2", "OP3", "OP4", "OP5", "OP6", "OP7", "Other"));
  std::vector<std::int64_t> per_op(9, 0);
  for (const auto& hour : s.rate_by_op) {
    // Guards the indexing below: a row shorter than the list of operators would be read past its
    // end.
    ASSERT_EQ(hour.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) per_op[i] += hour[i];
  }
  // The last column is the sum of the two quietest operators, 2 for OP8 and 1 for OP9, so no
  // contact is lost by the grouping.
  EXPECT_THAT(per_op, ElementsAre(10, 9, 8, 7, 6, 5, 4, 3, 2 + 1));
  ASSERT_EQ(s.rate.size(), s.rate_by_op.size());
}

TEST_F(StatsTest, RateOnlyForWindowsOfUpToAWeek) {
  AddAt(At(2024, 5, 1, 0, 0));
  AddAt(At(2024, 5, 1, 0, 0) + 168h);
  qso::Stats week = Get();
  // Exactly 168 hours still qualify. Both end hours count, from 00h on 1 May to 00h on 8 May,
  // hence 169 buckets and not 168.
  EXPECT_EQ(week.rate.size(), 169u);
  EXPECT_EQ(week.rate_ops.size(), 1u);

  // One minute more takes the window past the limit, and the rate lists become empty as a whole
  // rather than being cut short. This contact and the one a minute before it make the best 60
  // minutes 2.
  AddAt(At(2024, 5, 1, 0, 0) + 168h + 1min);
  qso::Stats longer = Get();
  EXPECT_THAT(longer.rate, IsEmpty());
  EXPECT_THAT(longer.rate_ops, IsEmpty());
  EXPECT_THAT(longer.rate_by_op, IsEmpty());
  EXPECT_EQ(longer.best_60, 2);  // the other metrics stay
}

TEST_F(StatsTest, DistributionsAndTheirKeys) {
  struct Row {
    std::string call, band, mode, cont, country, op, station, lotw, eqsl, qsl;
    std::optional<std::int64_t> dxcc;
  };
  // The rows mix case, outer blanks and empty fields on purpose, so that each distribution shows
  // how it folds its keys and whether a blank one is counted, renamed or left out.
  const Row rows[] = {
      {"DL1ABC", "20M", "cw", "eu", "Germany", "dl9xx", "DL0AA", "Y", "", "", 230},
      {"dl1abc", " 20m", "SSB", "EU", "Germany", "", "dl0aa", "", " y ", "", 230},
      {"K1ABC", "3cm", "FT8", "", "United States", "", "", "", "", "V", 291},
      {"JA1ABC", "13cm", "", "AS", "Japan", "DL9XX", " ", "N", "", "", 339},
      {"VK2ABC", "", "JT65", "OC", " ", "", "", "", "", "", 0},
      {"ZL1ABC", "1mm", "DIGITALVOICE", " ", "New Zealand", "", "", "", "", "", std::nullopt},
  };
  for (const auto& r : rows) {
    QSO q = Contact(r.call, At(2024, 5, 1), r.band, r.mode, r.dxcc);
    q.cont = r.cont;
    q.country = r.country;
    q.operator_ = r.op;
    q.station_callsign = r.station;
    q.lotw_rcvd = r.lotw;
    q.eqsl_rcvd = r.eqsl;
    q.qsl_rcvd = r.qsl;
    Add(q);
  }
  qso::Stats s = Get();
  EXPECT_EQ(s.total, 6);
  // "DL1ABC" and "dl1abc" are one callsign, so six contacts give five.
  EXPECT_EQ(s.unique_calls, 5);
  // 230, 291 and 339; entity number 0 and a missing number are not counted as entities.
  EXPECT_EQ(s.entities, 3);
  EXPECT_EQ(s.continents, 3);  // EU, AS, OC; "Unknown" is no continent
  EXPECT_EQ(s.confirmed_lotw, 1);
  EXPECT_EQ(s.confirmed_eqsl, 1);
  EXPECT_EQ(s.confirmed_qsl, 1);
  // Three different contacts are confirmed, each by another route. The "N" on a fourth confirms
  // nothing.
  EXPECT_EQ(s.confirmed_any, 3);
  // The contact without a band is left out, so the counts add up to 5 of the 6. The same holds for
  // the categories below.
  EXPECT_THAT(s.by_band, ElementsAre(Bucket{"20m", 2}, Bucket{"13cm", 1}, Bucket{"1mm", 1}, Bucket{"3cm", 1}));
  EXPECT_THAT(s.by_band_category,
              ElementsAre(BandCategory{"20m", 1, 1, 0, 2}, BandCategory{"13cm", 0, 0, 1, 1},
                          BandCategory{"1mm", 0, 1, 0, 1}, BandCategory{"3cm", 0, 0, 1, 1}));
  // The blank mode has no bucket here, yet its contact counts as data for 13cm above. Equal counts
  // are ordered by key.
  EXPECT_THAT(s.by_mode, ElementsAre(Bucket{"CW", 1}, Bucket{"DIGITALVOICE", 1}, Bucket{"FT8", 1}, Bucket{"JT65", 1},
                                     Bucket{"SSB", 1}));
  // Blank operators are kept under the dash, while blank stations and countries below are dropped
  // and blank continents become "Unknown".
  EXPECT_THAT(s.by_operator, ElementsAre(Bucket{"\u2014", 4}, Bucket{"DL9XX", 2}));
  EXPECT_THAT(s.by_station, ElementsAre(Bucket{"DL0AA", 2}));
  EXPECT_THAT(s.by_continent, ElementsAre(Bucket{"EU", 2}, Bucket{"Unknown", 2}, Bucket{"AS", 1}, Bucket{"OC", 1}));
  EXPECT_THAT(s.top_entities, ElementsAre(Bucket{"Germany", 2}, Bucket{"Japan", 1}, Bucket{"New Zealand", 1},
                                          Bucket{"United States", 1}));
}

// A large log is read in id ranges side by side; the parts' counts must
// add up to what one read gives: callsigns and entities worked in both
// ranges count once, keys first seen in the later range keep their counts
// and the rate's operators stay those of their contacts.
TEST_F(StatsTest, LargeLogCountsAsOneRead) {
  constexpr int kRows = 20'000;  // enough ids for more than one range
  const Time t0 = At(2024, 3, 1);
  std::vector<QSO> batch;
  for (int i = 0; i < kRows; ++i) {
    // One contact every 30 s: the whole log spans under a week, so the rate
    // per operator is part of the answer. The later half of the log starts
    // with operator "OPC", and its last tenth works 500 new callsigns on a
    // band and in a mode of their own.
    const bool late = i >= 18'000;
    // Callsigns repeat every 1000 contacts, K0 to K999. The late part is shifted to K500 to K1499,
    // so half its calls were already worked and the total is 1500, not 2000. Entity numbers run
    // from 1 to 300 throughout.
    QSO q = Contact(fmt::format("K{}", i % 1000 + (late ? 500 : 0)), t0 + std::chrono::seconds{30 * i},
                    late ? "10m" : "20m", late ? "SSB" : (i % 2 == 0 ? "FT8" : "CW"), i % 300 + 1);
    q.operator_ = i >= 10'000 && i < 14'000 ? "OPC" : "OPA";
    batch.push_back(std::move(q));
  }
  auto added = repo_->AddBatch(batch);
  ASSERT_TRUE(added) << added.error().text;

  // These bounds are the log's own first and last start, so both requests cover the same window
  // and must agree. It spans 19,999 * 30 s, about 166.7 hours, just under the limit for the rate.
  qso::Stats s = Get(t0, t0 + std::chrono::seconds{30 * (kRows - 1)});
  qso::Stats all = Get();
  for (const qso::Stats* got : {&s, &all}) {
    EXPECT_EQ(got->total, kRows);
    EXPECT_EQ(got->unique_calls, 1500);
    EXPECT_EQ(got->entities, 300);
    // At one contact every 30 s, 120 of them span 59 min 30 s; the 121st would be exactly an hour
    // after the first and is out.
    EXPECT_EQ(got->best_60, 120);
    EXPECT_EQ(got->first_qso, "2024-03-01T00:00:00Z");
    EXPECT_THAT(got->by_mode, ElementsAre(Bucket{"CW", 9000}, Bucket{"FT8", 9000}, Bucket{"SSB", 2000}));
    EXPECT_THAT(got->by_band_category,
                ElementsAre(BandCategory{"20m", 9000, 0, 9000, 18000}, BandCategory{"10m", 0, 2000, 0, 2000}));
    EXPECT_THAT(got->by_operator, ElementsAre(Bucket{"OPA", 16000}, Bucket{"OPC", 4000}));
  }
  // The whole-log answer matches the one over the same window read in one go.
  EXPECT_EQ(all.rate_ops, s.rate_ops);
  EXPECT_EQ(all.rate_by_op, s.rate_by_op);
  EXPECT_EQ(all.by_day_win, s.by_day_win);
  ASSERT_THAT(all.rate_ops, ElementsAre("OPA", "OPC"));
  std::int64_t opc = 0;
  // Column 1 is OPC only because the check above has fixed the order of the operators; it also
  // stops the test before a missing column could be read.
  for (const auto& hour : all.rate_by_op) opc += hour[1];
  EXPECT_EQ(opc, 4000);
}

TEST_F(StatsTest, TopEntitiesKeepFifteen) {
  for (int i = 0; i < 20; ++i) {
    QSO q = Contact("DL1ABC", At(2024, 5, 1));
    q.country = fmt::format("Country {:02d}", i);
    // Country i gets i + 1 contacts, identical but each counted. The 15 largest of the 20 are
    // therefore 19 down to 05, with 20 down to 6 contacts.
    for (int k = 0; k <= i; ++k) Add(q);
  }
  qso::Stats s = Get();
  ASSERT_EQ(s.top_entities.size(), 15u);
  EXPECT_EQ(s.top_entities.front(), (Bucket{"Country 19", 20}));
  EXPECT_EQ(s.top_entities.back(), (Bucket{"Country 05", 6}));
}

TEST_F(StatsTest, FiltersSelectTheCountedContacts) {
  auto with = [&](Time t, std::string contest, std::string op) {
    QSO q = Contact("DL1ABC", t);
    q.contest_id = std::move(contest);
    q.operator_ = std::move(op);
    return Add(q);
  };
  // The first two starts are the last second of a year and of a month, and the third is the first
  // second of a month, so a bound that is off by one second changes a count below.
  with(At(2023, 12, 31, 23, 59, 59), "CQ-WW-CW", "DL9XX");
  with(At(2024, 3, 31, 23, 59, 59), " cq-ww-cw ", "");
  with(At(2024, 4, 1, 0, 0, 0), "", "dl9xx");
  std::int64_t unreadable = with(At(2024, 4, 2), "CQ-WW-CW", "");
  // This text can't be read as a time. The contact still matches the contest and operator filters,
  // but no year or time bound can select it.
  SetRaw("qso_date", unreadable, "sometime");

  struct Case {
    std::string name;
    Time from, to;
    std::string contest;
    int year;
    std::string op;
    std::int64_t want;
  };
  // Contest and operator are compared trimmed and without regard to case, and the dash selects
  // contacts without an operator. Both time bounds are inclusive: the "to" case keeps the contact
  // at 23:59:59, and the "from" case the one at midnight.
  const Case cases[] = {
      {"none", kZeroTime, kZeroTime, "", 0, "", 4},
      {"contest", kZeroTime, kZeroTime, "cq-ww-cw", 0, "", 3},
      {"year", kZeroTime, kZeroTime, "", 2024, "", 2},
      {"negative year is none", kZeroTime, kZeroTime, "", -1, "", 4},
      {"operator", kZeroTime, kZeroTime, "", 0, " dl9xx", 2},
      {"no operator", kZeroTime, kZeroTime, "", 0, "\u2014", 2},
      {"to the end of a day", kZeroTime, At(2024, 3, 31, 23, 59, 59), "", 0, "", 2},
      {"from", At(2024, 4, 1), kZeroTime, "", 0, "", 1},
      {"contest and year", kZeroTime, kZeroTime, "CQ-WW-CW", 2023, "", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.from, c.to, c.contest, c.year, c.op).total, c.want) << c.name;

  // The unreadable start counts in the totals but in no time series.
  qso::Stats all = Get();
  EXPECT_EQ(all.first_qso, "2023-12-31T23:59:59Z");
  EXPECT_EQ(all.last_qso, "2024-04-01T00:00:00Z");
  // The months add up to 3 although the total is 4. February, without contacts, is still listed
  // with 0, as is January.
  std::int64_t in_months = 0;
  for (const auto& b : all.by_month) in_months += b.count;
  EXPECT_EQ(in_months, 3);
  EXPECT_THAT(Keys(all.by_year), ElementsAre("2023", "2024"));
  EXPECT_THAT(Keys(all.by_month), ElementsAre("2023-12", "2024-01", "2024-02", "2024-03", "2024-04"));
  EXPECT_THAT(Counts(all.by_month), ElementsAre(1, 0, 0, 1, 1));
}

TEST_F(StatsTest, TimeFiltersKeepStartsStoredInEveryReadableForm) {
  // Starts written with a blank instead of the T, and with other fractions,
  // are read the same and must pass the same filters.
  const std::pair<std::string, Time> stored[] = {
      {"2024-05-01 13:07:09", At(2024, 5, 1, 13, 7, 9)},
      {"2024-05-01T23:59:59.999Z", At(2024, 5, 1, 23, 59, 59, 999000)},
      {"2024-04-30 23:59:59.5", At(2024, 4, 30, 23, 59, 59, 500000)},
      {"2025-01-01 00:00:00", At(2025, 1, 1)},
  };
  // The contact is first stored with a proper start, then its text is replaced, because the
  // repository would write its own form.
  for (const auto& [text, when] : stored) SetRaw("qso_date", AddAt(when), text);
  struct Case {
    std::string name;
    Time from, to;
    int year;
    std::int64_t want;
  };
  // Compared as plain text, "2024-05-01 13:07:09" sorts before "2024-05-01T12:00:00Z", since a
  // blank comes before "T", and the first case would lose it. The cases put bounds inside a day,
  // at its edges and at a year's end, where the written form matters.
  const Case cases[] = {
      {"from within the day", At(2024, 5, 1, 12), kZeroTime, 0, 3},
      {"to within the day", kZeroTime, At(2024, 5, 1, 13, 7, 9), 0, 2},
      {"a single day", At(2024, 5, 1), At(2024, 5, 1, 23, 59, 59, 999999), 0, 2},
      {"year", kZeroTime, kZeroTime, 2024, 3},
      {"year and bounds", At(2024, 4, 30, 23, 59, 59), kZeroTime, 2024, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.from, c.to, "", c.year).total, c.want) << c.name;
}

TEST_F(StatsTest, RecentSeriesEndWithTheReferenceDay) {
  // Reference day Tuesday 5 March 2024 (the to bound).
  AddAt(At(2024, 3, 5, 7, 30));
  AddAt(At(2024, 3, 5, 23, 59, 59));
  AddAt(At(2024, 2, 28, 12));   // 6 days before: first of the 7
  AddAt(At(2024, 2, 5, 12));    // 29 days before: first of the 30
  AddAt(At(2023, 4, 30, 12));   // 11 months before
  AddAt(At(2023, 3, 31, 12));   // 12 months before: in none
  // The end bound is inclusive, so the contact in its very last second counts in the day, the 7
  // days, the 30 days and the month.
  qso::Stats s = Get(kZeroTime, At(2024, 3, 5, 23, 59, 59));

  EXPECT_EQ(s.by_hour[7], (Bucket{"07h", 1}));
  EXPECT_EQ(s.by_hour[23], (Bucket{"23h", 1}));
  // Counting back 7 days from 5 March crosses the leap day, so the series begins on Wednesday 28
  // February.
  EXPECT_THAT(Keys(s.by_day7), ElementsAre("Wed 28", "Thu 29", "Fri 1", "Sat 2", "Sun 3", "Mon 4", "Tue 5"));
  EXPECT_THAT(Counts(s.by_day7), ElementsAre(1, 0, 0, 0, 0, 0, 2));
  EXPECT_EQ(s.by_day30.front(), (Bucket{"5/2", 1}));
  EXPECT_EQ(s.by_day30.back(), (Bucket{"5/3", 2}));
  // The twelve months include the reference month itself, so they begin in April 2023, and the
  // contact of 31 March 2023 is just too old.
  EXPECT_EQ(s.by_month12.front(), (Bucket{"Apr 23", 1}));
  EXPECT_EQ(s.by_month12.back(), (Bucket{"Mar 24", 2}));
}

TEST_F(StatsTest, WindowSeriesByDayWeekMonthYearHourAndWeekday) {
  AddAt(At(2024, 12, 30, 9));  // Monday of ISO week 2025-W01
  AddAt(At(2025, 1, 5, 18));   // Sunday of the same week
  AddAt(At(2025, 1, 6, 9));    // Monday of 2025-W02
  // The window opens on a Tuesday, which leaves out the contact of Monday 30 December although its
  // ISO week is listed. That is why 2025-W01, "09h" and "Mon" each hold 1.
  qso::Stats s = Get(At(2024, 12, 31), At(2025, 1, 6, 23, 59, 59));

  EXPECT_EQ(s.by_day_win.size(), 7u);
  EXPECT_EQ(s.by_day_win.front(), (Bucket{"2024-12-31", 0}));
  EXPECT_EQ(s.by_day_win.back(), (Bucket{"2025-01-06", 1}));
  // The weeks start on the Monday before the window; only contacts inside it count.
  EXPECT_THAT(s.by_week_win, ElementsAre(Bucket{"2025-W01", 1}, Bucket{"2025-W02", 1}));
  // Months and years go by the calendar, unlike the weeks: 31 December belongs to 2024-12 here but
  // to a week of 2025 above.
  EXPECT_THAT(s.by_month_win, ElementsAre(Bucket{"2024-12", 0}, Bucket{"2025-01", 2}));
  EXPECT_THAT(s.by_year_win, ElementsAre(Bucket{"2024", 0}, Bucket{"2025", 2}));
  EXPECT_EQ(s.by_hour_of_day[9], (Bucket{"09h", 1}));
  EXPECT_EQ(s.by_hour_of_day[18], (Bucket{"18h", 1}));
  EXPECT_THAT(Keys(s.by_weekday), ElementsAre("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"));
  EXPECT_THAT(Counts(s.by_weekday), ElementsAre(1, 0, 0, 0, 0, 0, 1));
}

TEST_F(StatsTest, LongWindowsDropTheFineSeries) {
  AddAt(At(2020, 1, 1));
  AddAt(At(2022, 6, 1));  // 882 days, 126 weeks, 29 months
  qso::Stats s = Get();
  // Each series is held to its limit of 750 on its own: 883 days are too many, while the weeks and
  // months still fit.
  EXPECT_THAT(s.by_day_win, IsEmpty());
  // Both end weeks count, so 126 weeks apart gives 127 buckets; likewise 29 months apart gives 30.
  EXPECT_EQ(s.by_week_win.size(), 127u);
  EXPECT_EQ(s.by_month_win.size(), 30u);
  EXPECT_THAT(Keys(s.by_year_win), ElementsAre("2020", "2021", "2022"));
}

TEST_F(StatsTest, SingleContactHasNoWindowMetrics) {
  AddAt(At(2024, 5, 1, 12));
  qso::Stats s = Get();
  EXPECT_EQ(s.total, 1);
  // With no bounds, a lone contact is both start and end of the window. Its length is zero, so
  // there is nothing to take an hourly average over, and the window fields stay at their defaults.
  // The years and months of the log don't depend on a window and are still filled.
  EXPECT_EQ(s.window_hours, 0);
  EXPECT_EQ(s.window_start, "");
  EXPECT_EQ(s.peak_hour_key, "");
  EXPECT_EQ(s.best_60, 0);
  EXPECT_THAT(s.gaps, IsEmpty());
  EXPECT_THAT(s.rate, IsEmpty());
  EXPECT_THAT(s.by_year, ElementsAre(Bucket{"2024", 1}));
  EXPECT_THAT(s.by_month, ElementsAre(Bucket{"2024-05", 1}));
}

TEST_F(StatsTest, ContestRunsNewestYearFirst) {
  auto add = [&](Time t, std::string contest) {
    QSO q = Contact("DL1ABC", t);
    q.contest_id = std::move(contest);
    return Add(q);
  };
  add(At(2023, 11, 25, 10), "CQ-WW-CW");
  // Stored before the 09:00 contact of the same run, and with a trailing blank in lower case:
  // start and end must come from the times rather than the order of storing, and the id must be
  // trimmed and upper-cased first.
  add(At(2024, 11, 23, 12), "cq-ww-cw ");
  add(At(2024, 11, 23, 9), "CQ-WW-CW");
  add(At(2024, 3, 2), "ARRL-DX-SSB");
  add(At(2024, 3, 3), "");
  std::int64_t unreadable = add(At(2024, 3, 4), "ARRL-DX-SSB");
  SetRaw("qso_date", unreadable, "later");

  auto runs = repo_->ContestRuns();
  ASSERT_TRUE(runs) << runs.error().text;
  // The same contest in two years gives two runs. A contact without a contest makes no run, and
  // one with an unreadable start isn't counted, so ARRL-DX-SSB has 1 and not 2.
  EXPECT_THAT(*runs, ElementsAre(ContestRun{"ARRL-DX-SSB", 2024, 1, "2024-03-02T00:00:00Z", "2024-03-02T00:00:00Z"},
                                 ContestRun{"CQ-WW-CW", 2024, 2, "2024-11-23T09:00:00Z", "2024-11-23T12:00:00Z"},
                                 ContestRun{"CQ-WW-CW", 2023, 1, "2023-11-25T10:00:00Z", "2023-11-25T10:00:00Z"}));
}

TEST_F(StatsTest, OperatorsInTextOrderWithNoneLast) {
  for (std::string op : {"dl9xx", " DL1AA", "", "DL9XX", "K1ZZ"}) AddAt(At(2024, 5, 1), op);
  auto ops = repo_->Operators();
  ASSERT_TRUE(ops) << ops.error().text;
  // Five contacts give four names: "dl9xx" and "DL9XX" fold into one, and " DL1AA" loses its
  // blank.
  EXPECT_THAT(*ops, ElementsAre("DL1AA", "DL9XX", "K1ZZ", "\u2014"));

  // On a closed database each read has to report an error, not an empty result that would look
  // like an empty log.
  EXPECT_FALSE(Closed()->Operators());
  EXPECT_FALSE(Closed()->ContestRuns());
  EXPECT_EQ(Closed()->Stats(kZeroTime, kZeroTime, "", 0, "").error().text, "sql: database is closed");
}

TEST(StatsHelpersTest, ModeCategoryAndYes) {
  // The whole name decides, not its beginning: "CWR" is data although it starts with "CW". A name
  // outside the cw and phone sets falls to data, as the blank one does.
  const std::pair<std::string, std::string> modes[] = {{" cw ", "cw"},    {"ssb", "phone"}, {"C4FM", "phone"},
                                                       {"FreeDV", "phone"}, {"DV", "phone"}, {"FT8", "data"},
                                                       {"", "data"},       {"CWR", "data"}};
  for (const auto& [mode, want] : modes) EXPECT_EQ(modeCategory(mode), want) << mode;
  EXPECT_TRUE(yes(" y "));
  EXPECT_TRUE(yes("V"));
  // The text must be the single letter; a longer word starting with it doesn't confirm.
  EXPECT_FALSE(yes("YES"));
  EXPECT_FALSE(yes(""));
  EXPECT_FALSE(yes("N"));
}

}  // namespace
}  // namespace karvex::qso
