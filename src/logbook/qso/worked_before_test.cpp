/*
 * Checks the worked-before answer and the recent-rate counts against small logs written by hand,
 * on both SQLite and MySQL. The tests store contacts with add or addRaw, ask through ask or rate,
 * and compare the filled record with values that follow from those few rows. The store works on
 * the fixture's own db_, so a test that closes db_ makes the next statement of the store fail;
 * such tests call the store directly, since ask and rate expect success. Where the two databases
 * compare text differently, the expected value depends on OnMySQL.
 */
#include "logbook/qso/worked_before.h"

#include <array>
#include <chrono>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/repo.h"
#include "logbook/qso/testbackend.h"
#include "logbook/qso/testdata.h"

namespace karvex::qso {
namespace {

using testdata::At;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One contact to store, with defaults so that a test spells out only what matters to it. The tests
// fill it by position, so the field order counts: {"DL1ABC", t, "20m", "CW", 230, "", "", "Y"}
// sets qsl_rcvd, and one more "" before the "Y" would set eqsl_rcvd instead.
struct Logged {
  std::string call;
  Time start;
  std::string band = "20m";
  std::string mode = "SSB";
  std::optional<std::int64_t> dxcc = 230;
  std::string country = "Federal Republic of Germany";
  std::string lotw_rcvd = {};
  std::string qsl_rcvd = {};
  std::string eqsl_rcvd = {};
};

class WorkedBeforeTest : public testbackend::LogbookTest {
 protected:
  void SetUp() override {
    LogbookTest::SetUp();
    // Without a ready backend repo_ stays null, so nothing may use it after this return.
    if (NotReady()) return;
    repo_ = std::make_unique<Repo>(db_);
  }

  std::int64_t add(const Logged& s) {
    QSO q;
    q.callsign = s.call;
    q.qso_date = s.start;
    q.band = s.band;
    q.mode = s.mode;
    q.dxcc = s.dxcc;
    q.country = s.country;
    q.lotw_rcvd = s.lotw_rcvd;
    q.qsl_rcvd = s.qsl_rcvd;
    q.eqsl_rcvd = s.eqsl_rcvd;
    auto id = repo_->Add(q);
    EXPECT_TRUE(id) << id.error().text;
    // EXPECT_TRUE doesn't end the test, so a failed add is reported and the caller goes on with id
    // 0.
    return id.value_or(0);
  }

  // Starts from a new record on every call, so nothing from an earlier answer can satisfy a later
  // check. An entity above 0 is used as given, 0 takes that of the call's newest contact, and a
  // negative one leaves the entity part out.
  WorkedBefore ask(std::string_view call, std::int64_t entity) {
    WorkedBefore out;
    auto st = repo_->WorkedBefore(call, entity, out);
    EXPECT_TRUE(st) << st.error().text;
    return out;
  }

  std::unique_ptr<Repo> repo_;
};
KARVEX_ON_BOTH_BACKENDS(WorkedBeforeTest);

// Flattens each cell to "band class status", such as "20m PH dxcc_c". The cells come in no defined
// order, so compare the result without regard to order.
std::vector<std::string> cells(const WorkedBefore& w) {
  std::vector<std::string> out;
  for (const auto& c : w.band_status) out.push_back(c.band + " " + c.class_ + " " + c.status);
  return out;
}

TEST_P(WorkedBeforeTest, BlankCallAnswersEmptyWithoutAnyStatement) {
  add({"DL1ABC", At(2024, 1, 1)});
  db_->Close();  // any statement would now fail
  for (std::string_view call : {"", "   ", "\t \n"}) {
    WorkedBefore out;
    // A leftover value shows that the call resets the record it is given rather than returning
    // early and leaving it as it was.
    out.count = 99;
    auto st = repo_->WorkedBefore(call, 230, out);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(out.callsign, "");
    EXPECT_EQ(out.count, 0);
    // Entity 230 was asked for and has a contact, yet a blank call gets no entity part either.
    EXPECT_EQ(out.dxcc, 0);
    EXPECT_THAT(out.entries, IsEmpty());
    EXPECT_THAT(out.band_status, IsEmpty());
  }
}

// The contacts are stored out of time order, so first, last and the entries' order must come from
// the start times. DL1ABC/P is the newest of all but a different call: counted in, it would make
// the count 4 and move last to July.
TEST_P(WorkedBeforeTest, CallIsTrimmedAndUpperCasedAndItsContactsSummarised) {
  add({"DL1ABC", At(2023, 3, 1, 10), "40m", "CW"});
  add({"DL1ABC", At(2024, 6, 2, 11), "20m", "SSB"});
  add({"DL1ABC", At(2024, 1, 5, 9), "20m", "FT8"});
  add({"DL1ABC/P", At(2024, 7, 1), "20m", "SSB"});
  WorkedBefore w = ask("\tdl1abc ", -1);
  EXPECT_EQ(w.callsign, "DL1ABC");
  EXPECT_EQ(w.count, 3);
  EXPECT_EQ(w.first, At(2023, 3, 1, 10));
  EXPECT_EQ(w.last, At(2024, 6, 2, 11));
  EXPECT_THAT(w.bands, ElementsAre("20m", "40m"));
  EXPECT_THAT(w.modes, ElementsAre("CW", "FT8", "SSB"));
  EXPECT_THAT(w.band_modes, UnorderedElementsAre(BandMode{"40m", "CW"}, BandMode{"20m", "SSB"},
                                                 BandMode{"20m", "FT8"}));
  ASSERT_EQ(w.entries.size(), 3u);
  EXPECT_EQ(w.entries[0].qso_date, At(2024, 6, 2, 11));  // newest first
  EXPECT_EQ(w.entries[0].country, "Federal Republic of Germany");
  EXPECT_EQ(w.dxcc, 0);  // negative: no entity part
  EXPECT_EQ(w.dxcc_count, 0);
}

TEST_P(WorkedBeforeTest, FiftyOneContactsGiveFiftyEntriesAndTheTrueOldestStart) {
  // One contact a day, from day 0 to day 50. Newest first, the 50 entries run from day 50 down to
  // day 1, and day 0 drops off the end, so first can't be read from the entries.
  for (int i = 0; i < 51; ++i) add({"K1ABC", At(2020, 1, 1) + std::chrono::days(i), "20m", "CW", 291, "United States"});
  WorkedBefore w = ask("K1ABC", 0);
  EXPECT_EQ(w.count, 51);
  ASSERT_EQ(w.entries.size(), 50u);
  EXPECT_EQ(w.entries.front().qso_date, At(2020, 1, 1) + std::chrono::days(50));
  EXPECT_EQ(w.entries.back().qso_date, At(2020, 1, 1) + std::chrono::days(1));
  EXPECT_EQ(w.first, At(2020, 1, 1));  // the 51st, not among the entries
  EXPECT_EQ(w.last, At(2020, 1, 1) + std::chrono::days(50));
  // Entity 0 takes the entity of the call's newest contact.
  EXPECT_EQ(w.dxcc, 291);
  EXPECT_EQ(w.dxcc_count, 51);
  EXPECT_EQ(w.dxcc_name, "United States");
}

TEST_P(WorkedBeforeTest, EntityPartForACallNeverWorked) {
  // The last value is lotw_rcvd, which is what turns the 20m PH cell into dxcc_c below.
  add({"DL2XYZ", At(2022, 5, 1), "20m", "SSB", 230, "Germany", "Y"});
  // The newest contact of the entity has no country, so the name has to come from the next newest,
  // the one of 2022, while dxcc_last still comes from this one.
  add({"DL3XYZ", At(2023, 5, 1), "40m", "CW", 230, ""});
  add({"DL4XYZ", At(2021, 5, 1), "40m", "FT8", 230, "Fed. Rep. Germany"});

  WorkedBefore w = ask("DL1NEW", 230);
  EXPECT_EQ(w.count, 0);
  EXPECT_THAT(w.entries, IsEmpty());
  EXPECT_EQ(w.dxcc, 230);
  EXPECT_EQ(w.dxcc_name, "Germany");  // the newest contact that names one
  EXPECT_EQ(w.dxcc_count, 3);
  EXPECT_EQ(w.dxcc_first, At(2021, 5, 1));
  EXPECT_EQ(w.dxcc_last, At(2023, 5, 1));
  EXPECT_THAT(w.dxcc_bands, ElementsAre("20m", "40m"));
  EXPECT_THAT(w.dxcc_modes, ElementsAre("CW", "FT8", "SSB"));
  EXPECT_EQ(w.dxcc_band_modes.size(), 3u);
  EXPECT_THAT(cells(w), UnorderedElementsAre("20m PH dxcc_c", "40m CW dxcc_w", "40m DIG dxcc_w"));

  // With entity 0 the entity comes only from the call's own contacts.
  WorkedBefore none = ask("DL1NEW", 0);
  EXPECT_EQ(none.dxcc, 0);
  EXPECT_EQ(none.dxcc_count, 0);
  EXPECT_THAT(none.band_status, IsEmpty());
}

TEST_P(WorkedBeforeTest, EntityWithoutContactsInJSON) {
  add({"DL1ABC", At(2024, 1, 1)});
  // The given entity wins over the call's own 230, and its number is written even though nothing
  // is logged for it.
  Json j = ask("DL1ABC", 1);  // no contact of entity 1
  EXPECT_EQ(j["dxcc"], 1);
  EXPECT_FALSE(j.contains("dxcc_name"));
  EXPECT_FALSE(j.contains("mw_rank"));
  EXPECT_EQ(j["dxcc_count"], 0);
  EXPECT_EQ(j["dxcc_first"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["dxcc_bands"], Json::array());
  EXPECT_EQ(j["dxcc_modes"], Json::array());
  EXPECT_EQ(j["dxcc_band_modes"], Json::array());
  // Unlike the other lists, which are [] when empty, the matrix is null without cells.
  EXPECT_TRUE(j["band_status"].is_null());
  EXPECT_EQ(j["count"], 1);
  EXPECT_EQ(j["first"], "2024-01-01T00:00:00Z");
  EXPECT_EQ(j["band_modes"], Json::parse(R"([{"band":"20m","mode":"SSB"}])"));
  EXPECT_EQ(j["entries"][0]["callsign"], "DL1ABC");

  Json empty = ask("NOBODY", -1);
  EXPECT_FALSE(empty.contains("dxcc"));
  EXPECT_EQ(empty["first"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(empty["entries"], Json::array());
  EXPECT_EQ(empty["bands"], Json::array());
}

// Each case checks which grade wins when several contacts fall into one band and class. SSB and
// USB are both PH, so in the first case the call's unconfirmed contact and the other call's
// confirmed one meet in a single cell, and call_w outranks dxcc_c. On 80m one confirmed contact of
// two is enough for call_c.
TEST_P(WorkedBeforeTest, BandAndClassMatrix) {
  struct Case {
    std::string name;
    std::vector<Logged> log;
    std::vector<std::string> want;
  };
  const Time t = At(2024, 3, 1);
  const std::vector<Case> cases = {
      {"the call worked in USB beats the entity confirmed in SSB",
       {{"DL9OTH", t, "20m", "SSB", 230, "Germany", "Y"}, {"DL1ABC", t, "20m", "USB"}},
       {"20m PH call_w"}},
      {"the call confirmed by card, eQSL or LoTW",
       {{"DL1ABC", t, "20m", "CW", 230, "", "", "Y"},
        {"DL1ABC", t, "40m", "CW", 230, "", "", "", "Y"},
        {"DL1ABC", t, "80m", "CW"},
        {"DL1ABC", t, "80m", "CW", 230, "", "Y"}},
       {"20m CW call_c", "40m CW call_c", "80m CW call_c"}},
      // Text compares as the database compares it: exactly on SQLite,
      // without regard to case under MySQL's collation.
      {"20m and 20M are two bands, on SQLite",
       {{"DL9OTH", t, "20m", "CW"}, {"DL9OTH", t, "20M", "CW"}},
       OnMySQL() ? std::vector<std::string>{"20m CW dxcc_w"} : std::vector<std::string>{"20m CW dxcc_w", "20M CW dxcc_w"}},
      {"a mode with a blank before it is digital",
       {{"DL9OTH", t, "20m", " SSB"}},
       {"20m DIG dxcc_w"}},
      {"rows without band or mode make no cell",
       {{"DL9OTH", t, "", "CW"}, {"DL9OTH", t, "20m", ""}, {"DL9OTH", t, "40m", "FT4"}},
       {"40m DIG dxcc_w"}},
      {"other entities stay out",
       {{"F4ABC", t, "20m", "CW", 227, "France", "Y"}, {"DL9OTH", t, "15m", "FM"}},
       {"15m PH dxcc_w"}},
  };
  // The call's cells come from its own list when that holds all its
  // contacts; newer contacts of it elsewhere fill the list, and the
  // contacts that make the cells fall outside it.
  for (const std::int64_t newer : {std::int64_t{0}, kWorkedBeforeEntries}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {} newer contacts of the call in another entity", c.name, newer));
      // The cases share one logbook, so the rows of the previous one have to go first.
      Exec("DELETE FROM qso");
      for (const auto& s : c.log) add(s);
      // These start 1 to 50 days after t, so they take up all 50 entries and push out the contacts
      // of the case. They belong to entity 227, so no 2m cell may appear.
      for (std::int64_t i = 0; i < newer; ++i) add({"DL1ABC", t + std::chrono::days(1 + i), "2m", "FM", 227, "France"});
      // The entity has to be given: with 0 the newest contact would choose it, which is 227 once
      // the newer contacts are there.
      WorkedBefore w = ask("DL1ABC", 230);
      EXPECT_THAT(cells(w), ::testing::UnorderedElementsAreArray(c.want));
    }
  }
}

TEST_P(WorkedBeforeTest, SameBandTwiceKeepsTheBandsApart) {
  add({"DL1ABC", At(2024, 1, 1), "20m", "CW"});
  add({"DL1ABC", At(2024, 1, 2), "20M", "CW"});
  WorkedBefore w = ask("DL1ABC", 230);
  // The call's bands come from its contacts as read; the entity's from the
  // database, which under MySQL's collation sees one band.
  EXPECT_THAT(w.bands, ElementsAre("20M", "20m"));  // byte order: upper case first
  // Under MySQL only the number of bands is checked, which leaves open which of the two spellings
  // stands for both.
  if (OnMySQL()) {
    EXPECT_EQ(w.dxcc_bands.size(), 1u);
  } else {
    EXPECT_THAT(w.dxcc_bands, ElementsAre("20M", "20m"));
  }
}

TEST_P(WorkedBeforeTest, FailuresNameTheirStatement) {
  db_->Close();
  WorkedBefore out;
  auto st = repo_->WorkedBefore("DL1ABC", 230, out);
  ASSERT_FALSE(st);
  // The text before the first colon names the step that failed, here the count of the call's
  // contacts; the database's own message follows.
  EXPECT_EQ(st.error().text, "count worked: sql: database is closed");
  EXPECT_EQ(out.callsign, "DL1ABC");  // what was filled comes back
}

// ---- Recent rate. ---------------------------------------------------------------

class RateTest : public WorkedBeforeTest {
 protected:
  // Inserts with plain SQL rather than through the store, so that a NULL operator and one with
  // blanks and lower case reach the column as written. The ASSERT_TRUE leaves only this function
  // on failure; the calling test carries on.
  void addRaw(const std::optional<std::string>& op, Time start) {
    auto r = db_->Exec("INSERT INTO qso (callsign, qso_date, band, mode, operator) VALUES ('K1ABC', ?, '20m', 'CW', ?)",
                       {FormatTimestamp(start), op ? db::Value(*op) : db::Null()});
    ASSERT_TRUE(r) << r.error().text;
  }
  RateCounts rate(Time now, std::string_view op) {
    // Both result lists follow this order: the 10 minute count first, then the 60 minute count.
    const std::array<Time::duration, 2> windows{10min, 60min};
    RateCounts out;
    auto st = repo_->RecentRateBreakdown(now, op, windows, out);
    EXPECT_TRUE(st) << st.error().text;
    return out;
  }
};

// RateTest is a test suite of its own, so the backends have to be set up for it again although it
// derives from WorkedBeforeTest.
KARVEX_ON_BOTH_BACKENDS(RateTest);

TEST_P(RateTest, WindowEdgesAndTheOperator) {
  const Time now = At(2024, 6, 1, 12);
  addRaw("F4ABC", now - 10min);     // exactly 10 minutes old: both windows
  addRaw(" f4abc ", now - 30min);   // the operator, normalised: 60 only
  addRaw("DL1XYZ", now - 5min);     // someone else
  addRaw("F4ABC", now - 61min);     // too old for both
  addRaw("F4ABC", now + 1min);      // in the future: neither
  addRaw("", now - 1min);           // no operator
  addRaw(std::nullopt, now - 2min);  // no operator either

  RateCounts mine = rate(now, "F4ABC");
  // The contact exactly 10 minutes old counts in both windows, the one 30 minutes old only in the
  // second.
  EXPECT_THAT(mine.own, ElementsAre(1, 2));
  // The team counts include the operator's own contacts and those without an operator: 10, 5, 1
  // and 2 minutes old make 4, and the one 30 minutes old makes 5.
  EXPECT_THAT(mine.team, ElementsAre(4, 5));

  // An empty operator counts the rows without one as its own.
  RateCounts anonymous = rate(now, "  ");
  // Blanks trim to an empty operator, which matches both the empty text and the NULL row, 1 and 2
  // minutes old.
  EXPECT_THAT(anonymous.own, ElementsAre(2, 2));
  EXPECT_THAT(anonymous.team, ElementsAre(4, 5));
}

TEST_P(RateTest, OnlyTheContactsStoredLastAreLookedAt) {
  const Time now = At(2024, 6, 1, 12);
  addRaw("F4ABC", now - 1min);  // recent, but stored first
  // Exactly as many rows as are looked at, so the recent contact is the 2001st counting back from
  // the last one stored.
  std::vector<QSO> old(kRateRows);
  for (auto& q : old) {
    q.callsign = "DL1ABC";
    q.qso_date = At(2020, 1, 1);
    q.band = "20m";
    q.mode = "CW";
  }
  ASSERT_TRUE(repo_->AddBatch(old));
  RateCounts r = rate(now, "F4ABC");
  // The recent contact is inside both windows by its start time, yet it isn't counted, because the
  // rows are picked by storage order before the windows apply.
  EXPECT_THAT(r.own, ElementsAre(0, 0));
  EXPECT_THAT(r.team, ElementsAre(0, 0));
}

TEST_P(RateTest, AFailureKeepsTheZeroLists) {
  db_->Close();
  const std::array<Time::duration, 2> windows{10min, 60min};
  RateCounts out;
  auto st = repo_->RecentRateBreakdown(At(2024, 1, 1), "F4ABC", windows, out);
  ASSERT_FALSE(st);
  // The lists start out empty here, so two zeros in each show that they were sized to the windows
  // even though the statement failed.
  EXPECT_THAT(out.own, ElementsAre(0, 0));
  EXPECT_THAT(out.team, ElementsAre(0, 0));
}

}  // namespace
}  // namespace karvex::qso
