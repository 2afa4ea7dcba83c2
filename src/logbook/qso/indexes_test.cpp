#include "logbook/qso/indexes.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logbook/qso/repo.h"
#include "logbook/qso/row.h"
#include "logbook/qso/testbackend.h"
#include "logbook/qso/testdata.h"

namespace karvex::qso {
namespace {

using testdata::At;
using ::testing::IsSupersetOf;
using Json = nlohmann::json;

class IndexesTest : public testbackend::LogbookTest {
 protected:
  std::vector<std::string> indexNames() {
    std::string sql = OnMySQL() ? "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS "
                                  "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'qso'"
                                : "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'qso'";
    std::vector<std::string> names;
    auto st = db_->Query(sql, {}, [&](const db::Row& row) -> Status {
      names.push_back(row.Text(0));
      return {};
    });
    EXPECT_TRUE(st) << st.error().text;
    return names;
  }

  std::int64_t migrationsRecorded() {
    auto row = db_->QueryRow("SELECT COUNT(*) FROM schema_migrations");
    EXPECT_TRUE(row) << row.error().text;
    return row ? row->Int(0) : -1;
  }

  // A log with what the entity and call reads must tell apart: several
  // entities, a busy call, a band in two spellings, rows without band,
  // mode, entity or country, and each kind of confirmation.
  void addVariedLog() {
    Repo repo(db_);
    std::vector<QSO> log;
    auto add = [&](std::string call, Time start, std::string band, std::string mode, std::optional<std::int64_t> dxcc,
                   std::string country, std::string confirmation = "") {
      QSO q;
      q.callsign = std::move(call);
      q.qso_date = start;
      q.band = std::move(band);
      q.mode = std::move(mode);
      q.dxcc = dxcc;
      q.country = std::move(country);
      if (confirmation == "lotw") q.lotw_rcvd = "Y";
      if (confirmation == "card") q.qsl_rcvd = "Y";
      if (confirmation == "eqsl") q.eqsl_rcvd = "Y";
      log.push_back(std::move(q));
    };
    for (int i = 0; i < 60; ++i) {
      add("DL1ABC", At(2020, 1, 1) + std::chrono::days(i), i % 3 == 0 ? "20m" : "40m", i % 2 == 0 ? "CW" : "FT8", 230,
          i % 7 == 0 ? "" : "Germany", i % 11 == 0 ? "lotw" : "");
    }
    add("DL1ABC", At(2021, 1, 1), "20M", "SSB", 230, "Fed. Rep. Germany", "card");
    add("DL2XYZ", At(2021, 2, 1), "15m", "USB", 230, "Germany", "eqsl");
    add("DL2XYZ", At(2021, 2, 1), "", "CW", 230, "Germany");
    add("DL3QRP", At(2021, 3, 1), "10m", "", 230, "");
    add("F4ABC", At(2019, 5, 5), "20m", "CW", 227, "France", "lotw");
    add("F4ABC", At(2019, 5, 5), "20m", "CW", std::nullopt, "");
    add("K1ABC", At(2018, 1, 1), "80m", "SSB", 291, "United States");
    auto n = repo.AddBatch(log);
    ASSERT_TRUE(n) << n.error().text;
  }

  // Everything the reads that the indexes serve give, for comparison.
  Json answers() {
    Repo repo(db_);  // a new store: nothing kept from before
    Json out = Json::object();
    for (const auto& [call, entity] : std::vector<std::pair<std::string, std::int64_t>>{
             {"DL1ABC", 0}, {"DL1ABC", 230}, {"DL2XYZ", 0}, {"NEWCALL", 230}, {"F4ABC", 0}, {"K1ABC", 291}}) {
      WorkedBefore w;
      auto st = repo.WorkedBefore(call, entity, w);
      EXPECT_TRUE(st) << st.error().text;
      Json j = w;
      // Lists the database gives in no defined order are compared as sets.
      for (const char* key : {"band_modes", "dxcc_band_modes", "band_status"}) {
        if (j[key].is_array()) std::sort(j[key].begin(), j[key].end());
      }
      out[call + "/" + std::to_string(entity)] = j;
    }
    Json walked = Json::array();
    auto st = repo.IterateAll([&](const QSO& q) -> Status {
      walked.push_back(q.id);
      return {};
    });
    EXPECT_TRUE(st) << st.error().text;
    out["walk"] = walked;
    auto page = repo.List(ListFilter{});
    EXPECT_TRUE(page) << page.error().text;
    Json listed = Json::array();
    if (page) {
      for (const auto& q : *page) listed.push_back(q.id);
    }
    out["list"] = listed;
    return out;
  }
};
KARVEX_ON_BOTH_BACKENDS(IndexesTest);

TEST_P(IndexesTest, AreMadeOnceAndRecordNoMigration) {
  const std::int64_t migrations = migrationsRecorded();
  ASSERT_TRUE(EnsureIndexes(*db_));
  auto st = EnsureIndexes(*db_);  // a second connection of the same logbook
  ASSERT_TRUE(st) << st.error().text;
  std::vector<std::string> want = {"idx_qso_callsign_qso_date", "idx_qso_dxcc_qso_date", "idx_qso_contest_id_qso_date"};
  if (OnMySQL()) {
    want.push_back("idx_qso_dxcc_band_mode");
  } else {
    want.push_back("idx_qso_dxcc_band_mode_callsign_lotw_rcvd_qsl_rcvd_eqsl_rcvd");
    want.push_back("idx_qso_qso_date");
  }
  EXPECT_THAT(indexNames(), IsSupersetOf(want));
  if (!OnMySQL()) {
    // Each insert kept these up for nothing: a longer index above leads
    // with the same column.
    EXPECT_THAT(indexNames(), ::testing::Each(::testing::Not(::testing::AnyOf(
                                  "idx_qso_callsign", "idx_qso_dxcc", "idx_qso_contest_id", "idx_qso_date"))));
  }
  EXPECT_EQ(migrationsRecorded(), migrations);
}

TEST_P(IndexesTest, ReadsAnswerTheSameWithThem) {
  addVariedLog();
  if (HasFatalFailure()) return;
  Json before = answers();
  ASSERT_TRUE(EnsureIndexes(*db_));
  EXPECT_EQ(answers(), before);
}

TEST_P(IndexesTest, FailureNamesTheIndex) {
  db_->Close();
  auto st = EnsureIndexes(*db_);
  ASSERT_FALSE(st);
  std::string want = OnMySQL() ? "look for index idx_qso_callsign_qso_date: sql: database is closed"
                               : "create index idx_qso_callsign_qso_date: sql: database is closed";
  EXPECT_EQ(st.error().text, want);
}

// The reads that a big log made slow are answered from the indexes: the
// worked-before entity reads without touching the table, the call's newest
// contacts and the oldest-first walk without sorting.
TEST(IndexesSQLiteTest, ServeTheReadsTheyAreFor) {
  karvex::testing::TempDir dir;
  auto db = db::Open((dir / "logbook.db").string());
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE(EnsureIndexes(**db));
  struct Case {
    std::string sql;
    std::string plan;  // the plan's text, all lines joined
  };
  const std::string cells = "idx_qso_dxcc_band_mode_callsign_lotw_rcvd_qsl_rcvd_eqsl_rcvd";
  const std::vector<Case> cases = {
      {"SELECT COUNT(*), MIN(qso_date), MAX(qso_date) FROM qso WHERE dxcc = 1",
       "SEARCH qso USING COVERING INDEX idx_qso_dxcc_qso_date (dxcc=?)"},
      {"SELECT country FROM qso WHERE dxcc = 1 AND country IS NOT NULL AND country != '' ORDER BY qso_date DESC "
       "LIMIT 1",
       "SEARCH qso USING INDEX idx_qso_dxcc_qso_date (dxcc=?)"},
      {"SELECT DISTINCT band, mode FROM qso WHERE dxcc = 1 AND band IS NOT NULL AND band != '' AND mode IS NOT NULL "
       "AND mode != ''",
       "SEARCH qso USING COVERING INDEX " + cells + " (dxcc=?)"},
      {"SELECT band, mode, MAX(CASE WHEN lotw_rcvd = 'Y' OR qsl_rcvd = 'Y' OR eqsl_rcvd = 'Y' THEN 1 ELSE 0 END) "
       "FROM qso WHERE dxcc = 1 AND band IS NOT NULL AND band != '' AND mode IS NOT NULL AND mode != '' "
       "GROUP BY band, mode",
       "SEARCH qso USING COVERING INDEX " + cells + " (dxcc=?)"},
      {"SELECT MAX(CASE WHEN lotw_rcvd = 'Y' OR qsl_rcvd = 'Y' OR eqsl_rcvd = 'Y' THEN 1 ELSE 0 END) FROM qso "
       "WHERE dxcc = 1 AND band = '20m' AND mode = 'CW' AND callsign = 'K1ABC'",
       "SEARCH qso USING COVERING INDEX " + cells + " (dxcc=? AND band=? AND mode=? AND callsign=?)"},
      {"SELECT id FROM qso WHERE callsign = 'K1ABC' ORDER BY qso_date DESC, id DESC LIMIT 50",
       "SEARCH qso USING COVERING INDEX idx_qso_callsign_qso_date (callsign=?)"},
      {"SELECT * FROM qso ORDER BY qso_date ASC, id ASC", "SCAN qso USING INDEX idx_qso_qso_date"},
      // A contest's contacts in the store's walk order, as its scoreboard reads them.
      {"SELECT * FROM qso WHERE 1=1 AND contest_id = 'CQ-WW-CW' ORDER BY qso_date ASC, id ASC",
       "SEARCH qso USING INDEX idx_qso_contest_id_qso_date (contest_id=?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string plan;
    auto st = (*db)->Query("EXPLAIN QUERY PLAN " + c.sql, {}, [&](const db::Row& row) -> Status {
      if (!plan.empty()) plan += "; ";
      plan += row.Text(3);
      return {};
    });
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(plan, c.plan);
  }
}

// The log view's common filters, on a log where the filtered value is
// common (a band, a mode, the station): with the statistics that connecting
// the logbook gathers, the page is read from the start-time index in order
// and stops at its size, instead of collecting every match and sorting it.
// Without statistics SQLite takes any equality for a rare one and does sort.
TEST(IndexesSQLiteTest, FilteredPagesReadTheStartIndexInOrder) {
  karvex::testing::TempDir dir;
  auto db = db::Open((dir / "logbook.db").string());
  ASSERT_TRUE(db) << db.error().text;
  // A log large enough for the choice to matter (on a few thousand contacts
  // sorting a band's matches is the cheaper plan, and SQLite rightly takes
  // it), made by SQLite itself so that the test stays quick: ten bands, four
  // modes, two station callsigns.
  ASSERT_TRUE((*db)->ExecScript(
      "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 99999) "
      "INSERT INTO qso (callsign, qso_date, band, mode, station_callsign, dxcc) "
      "SELECT 'DL' || (x % 700) || 'ABC', strftime('%Y-%m-%dT%H:%M:%fZ', '2020-01-01', '+' || (x * 7) || ' minutes'), "
      "CASE x % 10 WHEN 0 THEN '160m' WHEN 1 THEN '80m' WHEN 2 THEN '40m' WHEN 3 THEN '30m' WHEN 4 THEN '20m' "
      "WHEN 5 THEN '17m' WHEN 6 THEN '15m' WHEN 7 THEN '12m' WHEN 8 THEN '10m' ELSE '6m' END, "
      "CASE (x / 3) % 4 WHEN 0 THEN 'CW' WHEN 1 THEN 'SSB' WHEN 2 THEN 'FT8' ELSE 'RTTY' END, "
      "CASE WHEN x % 5 = 0 THEN 'DL0XX' ELSE 'DL1ME' END, 200 + x % 40 FROM n"));
  auto plan = [&](const QueryFilter& filter) {
    auto where = buildWhere(filter, "sqlite");
    EXPECT_TRUE(where) << where.error().text;
    std::string text;
    auto st = (*db)->Query(
        fmt::format("EXPLAIN QUERY PLAN {} WHERE {} ORDER BY qso_date DESC, id DESC LIMIT ? OFFSET ?", SelectFull(),
                    where->sql),
        [&] {
          db::Args values = where->values;
          values.emplace_back(std::int64_t{10'000});
          values.emplace_back(std::int64_t{0});
          return values;
        }(),
        [&](const db::Row& row) -> Status {
          if (!text.empty()) text += "; ";
          text += row.Text(3);
          return {};
        });
    EXPECT_TRUE(st) << st.error().text;
    return text;
  };
  QueryFilter by_band;
  by_band.conditions = {{"band", "eq", "20m"}};
  // (A narrower filter, band and mode together, matches few enough contacts
  // that sorting them is the cheaper plan, which SQLite then rightly takes.)
  // The fault this guards against: without statistics the match is sorted.
  ASSERT_TRUE((*db)->ExecScript("DROP TABLE IF EXISTS sqlite_stat1"));
  EXPECT_THAT(plan(by_band), ::testing::HasSubstr("USE TEMP B-TREE FOR ORDER BY"));

  ASSERT_TRUE(EnsureIndexes(**db));
  struct Case {
    std::string name;
    std::vector<Condition> conditions;
  };
  const std::vector<Case> cases = {
      {"no filter", {}},
      {"band", {{"band", "eq", "20m"}}},
      {"mode", {{"mode", "eq", "FT8"}}},
      {"station", {{"station_callsign", "eq", "DL1ME"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueryFilter filter;
    filter.conditions = c.conditions;
    std::string text = plan(filter);
    EXPECT_THAT(text, ::testing::HasSubstr("USING INDEX idx_qso_qso_date"));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("TEMP B-TREE")));
  }
}

// The statistics are gathered when missing and again once the log has grown
// or shrunk by a quarter, not on every connection.
TEST(IndexesSQLiteTest, StatisticsFollowTheSizeOfTheLog) {
  karvex::testing::TempDir dir;
  auto db = db::Open((dir / "logbook.db").string());
  ASSERT_TRUE(db) << db.error().text;
  auto analysed = [&]() -> std::int64_t {
    auto row = (*db)->QueryRow("SELECT stat FROM sqlite_stat1 WHERE tbl = 'qso' AND idx IS NOT NULL LIMIT 1");
    return row ? row->Int(0) : -1;
  };
  auto add = [&](int n) {
    std::vector<QSO> batch(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      batch[static_cast<std::size_t>(i)].callsign = fmt::format("K{}AA", i);
      batch[static_cast<std::size_t>(i)].band = "20m";
      batch[static_cast<std::size_t>(i)].mode = "CW";
    }
    // Added one by one, as logging does: no large write refreshes them.
    for (const auto& q : batch) ASSERT_TRUE(Repo(*db).Add(q));
  };
  add(100);
  ASSERT_TRUE(RefreshStatistics(**db));
  EXPECT_EQ(analysed(), 100);
  add(20);
  ASSERT_TRUE(RefreshStatistics(**db));
  EXPECT_EQ(analysed(), 100) << "a fifth more is not stale yet";
  add(10);
  ASSERT_TRUE(RefreshStatistics(**db));
  EXPECT_EQ(analysed(), 130);

  // A large write refreshes them by itself.
  std::vector<QSO> import(2000);
  for (std::size_t i = 0; i < import.size(); ++i) {
    import[i].callsign = fmt::format("W{}X", i);
    import[i].band = "40m";
    import[i].mode = "SSB";
  }
  ASSERT_TRUE(Repo(*db).AddBatch(import));
  EXPECT_EQ(analysed(), 2130);
}

// The connection of a logbook makes the indexes at once and leaves the
// statistics, which may take seconds on a large log, to a later refresh.
TEST(IndexesSQLiteTest, CreatingTheIndexesLeavesTheStatisticsForLater) {
  karvex::testing::TempDir dir;
  auto db = db::Open((dir / "logbook.db").string());
  ASSERT_TRUE(db) << db.error().text;
  for (int i = 0; i < 5; ++i) {
    QSO q;
    q.callsign = fmt::format("K{}AA", i);
    q.band = "20m";
    q.mode = "CW";
    ASSERT_TRUE(Repo(*db).Add(q));
  }
  auto analysed = [&]() -> std::int64_t {
    auto row = (*db)->QueryRow("SELECT stat FROM sqlite_stat1 WHERE tbl = 'qso' AND idx IS NOT NULL LIMIT 1");
    return row ? row->Int(0) : -1;
  };
  auto made = [&] {
    auto row = (*db)->QueryRow("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_qso_qso_date'");
    return row ? row->Int(0) : -1;
  };
  ASSERT_TRUE(CreateMissingIndexes(**db));
  EXPECT_EQ(made(), 1);
  EXPECT_EQ(analysed(), -1) << "no statistics gathered yet";
  ASSERT_TRUE(RefreshStatistics(**db));
  EXPECT_EQ(analysed(), 5);
}

// The indexes of table qso as the file holds them: name and statement.
std::vector<std::pair<std::string, std::string>> qsoIndexes(db::DB& db) {
  std::vector<std::pair<std::string, std::string>> out;
  auto st = db.Query("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'qso' ORDER BY name", {},
                     [&](const db::Row& row) -> Status {
                       out.emplace_back(row.Text(0), row.Text(1));
                       return {};
                     });
  EXPECT_TRUE(st) << st.error().text;
  return out;
}

std::int64_t pausedCount(db::DB& db) {
  auto row = db.QueryRow("SELECT COUNT(*) FROM qso_paused_indexes");
  return row ? row->Int(0) : -1;  // -1: no such table
}

std::vector<QSO> someContacts(int n) {
  std::vector<QSO> batch(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& q = batch[static_cast<std::size_t>(i)];
    q.callsign = fmt::format("K{}AA", i);
    q.band = i % 2 ? "20m" : "40m";
    q.mode = "CW";
    q.grid = fmt::format("FN{}", 10 + i % 80);
  }
  return batch;
}

// An empty log's indexes go aside for the import and come back as they
// were, every row kept; a log that holds rows keeps its indexes.
TEST(IndexPauseTest, SetsTheIndexesOfAnEmptyLogAsideAndMakesThemAgain) {
  karvex::testing::TempDir dir;
  auto db = db::Open((dir / "logbook.db").string());
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE(EnsureIndexes(**db));
  const auto before = qsoIndexes(**db);
  ASSERT_GT(before.size(), 10u);
  Repo repo(*db);

  auto pause = repo.PauseIndexesIfEmpty();
  ASSERT_TRUE(pause) << pause.error().text;
  ASSERT_TRUE(pause->Active());
  EXPECT_TRUE(qsoIndexes(**db).empty());
  EXPECT_EQ(pausedCount(**db), static_cast<std::int64_t>(before.size()));
  for (int part = 0; part < 3; ++part) ASSERT_TRUE(repo.AddBatch(someContacts(1500)));
  ASSERT_TRUE(pause->End());
  EXPECT_FALSE(pause->Active());
  EXPECT_EQ(qsoIndexes(**db), before);
  EXPECT_EQ(pausedCount(**db), -1) << "the table of paused indexes is gone";
  EXPECT_EQ(repo.Count().value_or(0), 4500);
  auto analysed = (*db)->QueryRow("SELECT stat FROM sqlite_stat1 WHERE tbl = 'qso' AND idx IS NOT NULL LIMIT 1");
  ASSERT_TRUE(analysed) << "statistics gathered for the indexes made again";
  EXPECT_EQ(analysed->Int(0), 4500);

  auto again = repo.PauseIndexesIfEmpty();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_FALSE(again->Active());
  EXPECT_EQ(qsoIndexes(**db), before);
}

// A program stopped while the indexes were aside leaves them to the next
// connect, which makes them (an index made meanwhile is passed over).
TEST(IndexPauseTest, IndexesLeftAsideAreMadeAtTheNextConnect) {
  karvex::testing::TempDir dir;
  auto db = db::Open((dir / "logbook.db").string());
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE(EnsureIndexes(**db));
  const auto before = qsoIndexes(**db);
  Repo repo(*db);
  auto pause = repo.PauseIndexesIfEmpty();
  ASSERT_TRUE(pause && pause->Active());
  // The stop: this pause never ends by itself.
  auto* stopped = new IndexPause(std::move(*pause));
  ASSERT_TRUE(repo.AddBatch(someContacts(100)));
  ASSERT_TRUE((*db)->ExecScript("CREATE INDEX idx_qso_grid ON qso (grid)"));

  ASSERT_TRUE(EnsureIndexes(**db));
  EXPECT_EQ(qsoIndexes(**db), before);
  EXPECT_EQ(pausedCount(**db), -1);
  EXPECT_EQ(repo.Count().value_or(0), 100);
  ASSERT_TRUE(stopped->End());  // nothing left to make
  delete stopped;
  EXPECT_EQ(qsoIndexes(**db), before);
}

}  // namespace
}  // namespace karvex::qso
