// The compact snapshot against full records on a generated log: the same
// contacts come back, and the award tables of the catalog and the band
// statistics computed from it, after contacts were merged in, equal those
// computed from the full records of the award walk.
#include <random>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "awards/engine/catalog.h"
#include "awards/engine/engine.h"
#include "awards/stats/ref_metas.h"
#include "awards/stats/snapshot.h"
#include "awards/stats/stats.h"
#include "logbook/qso/logtest.h"

namespace karvex::awardstats {
namespace {

using Json = nlohmann::ordered_json;

// generatedLog: contacts with what the catalog's awards read, in an order
// that is not their start order, with repeated stations and the odd value
// (manual references, WWFF among the extras, an empty extras map, an
// entity number wider than 32 bits, a contact without a band).
std::vector<qso::QSO> generatedLog(std::size_t n) {
  std::mt19937_64 rng(54);
  auto pick = [&](const auto& table) { return table[rng() % std::size(table)]; };
  static const char* kBands[] = {"160m", "80m", "40m", "20m", "17m", "15m", "10m", "6m", "2m", "70cm", "20M", ""};
  static const char* kModes[] = {"SSB", "CW", "FT8", "FT4", "RTTY", "FM", "C4FM", "PSK31"};
  static const char* kStates[] = {"MA", "NH", "TX", "CA", "NY", "FL", "OH", "WA"};
  static const char* kCounties[] = {"Middlesex", "Harris", "Los Angeles", "St. Louis", ""};
  static const char* kFlags[] = {"Y", "N", "V", "", "R"};
  static const char* kConts[] = {"NA", "EU", "AS", "OC", "SA", "AF", ""};
  static const std::int64_t kEntities[] = {291, 227, 230, 1, 110, 6, 339, 281, 0};
  std::vector<qso::QSO> log;
  log.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    qso::QSO q;
    const std::uint64_t station = rng() % 3000;
    q.callsign = fmt::format("{}{}{}", pick(std::array{"K", "W", "F", "DL", "JA", "VK", "G"}), station % 10,
                             static_cast<char>('A' + station % 26));
    q.callsign += static_cast<char>('A' + station / 26 % 26);
    q.qso_date = qso::Time(std::chrono::seconds(1'200'000'000 + static_cast<std::int64_t>(rng() % 500'000'000)));
    q.band = pick(kBands);
    if (q.band.empty()) q.freq_hz = 14'025'000;
    q.mode = pick(kModes);
    if (rng() % 10 != 0) q.dxcc = kEntities[station % std::size(kEntities)];
    if (rng() % 4 != 0) q.cqz = static_cast<std::int64_t>(1 + station % 40);
    if (rng() % 4 != 0) q.ituz = static_cast<std::int64_t>(1 + station % 75);
    q.cont = pick(kConts);
    q.country = fmt::format("Entity {}", station % 40);
    q.grid = fmt::format("FN{}{}", station % 10, (station / 10) % 10);
    if (rng() % 40 == 0) q.vucc_grids = "FN20,FN21";
    if (q.dxcc == 291) {
      q.state = pick(kStates);
      q.cnty = pick(kCounties);
    }
    if (q.dxcc == 227 && rng() % 3 == 0) q.notes = fmt::format("dept D{:02}", 1 + rng() % 95);
    q.name = fmt::format("Op {}", station);
    q.qth = pick(std::array{"Toronto, Ontario", "Quebec City", "Vancouver", "Annecy", "Lyon", ""});
    if (rng() % 50 == 0) q.iota = fmt::format("EU-{:03}", rng() % 200);
    if (rng() % 30 == 0) q.pota_ref = fmt::format("K-{:04}", rng() % 500);
    if (rng() % 60 == 0) q.sota_ref = fmt::format("W1/HA-{:03}", rng() % 50);
    if (rng() % 45 == 0) {
      q.sig = "WWFF";
      q.sig_info = fmt::format("KFF-{:04}", rng() % 300);
    }
    if (rng() % 80 == 0) q.wwff_ref = fmt::format("FFF-{:04}", rng() % 300);
    q.qsl_rcvd = pick(kFlags);
    q.lotw_rcvd = pick(kFlags);
    q.eqsl_rcvd = pick(kFlags);
    if (rng() % 97 == 0) q.extras = qso::Extras{{"APP_KARVEX_AWARDREFS", "WAS@MA;DDFM@D75"}};
    if (rng() % 70 == 0) q.extras = qso::Extras{{"WWFF_REF", "ONFF-0001"}, {"SIG", "WWFF"}};
    if (rng() % 300 == 0) q.extras = qso::Extras{};
    if (i == n / 2) q.dxcc = 5'000'000'000;
    log.push_back(std::move(q));
  }
  return log;
}

std::vector<award::RefMeta> parseRefs(const std::string& text) {
  std::vector<award::RefMeta> rows;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return rows;
  for (const auto& r : j) {
    rows.push_back({r.value("code", ""), r.value("name", ""), r.value("group", ""), r.value("subgrp", ""), {},
                    r.value("pattern", ""), r.value("valid", true)});
  }
  return rows;
}

// enrich stands for the country file: it fills what a contact lacks.
void enrich(qso::QSO& q) {
  if (q.band.empty() && q.freq_hz) q.band = "20m";
  if (!q.cqz) q.cqz = 5;
}

class SnapshotCompareTest : public qso::testdata::LogTest {
 protected:
  void Store(std::span<const qso::QSO> records) {
    auto added = repo_->AddBatch(records);
    ASSERT_TRUE(added) << added.error().text;
  }

  // fullRecords: the old road, every contact of the walk kept as a full
  // record and enriched.
  std::vector<qso::QSO> fullRecords() {
    std::vector<qso::QSO> out;
    auto st = repo_->IterateForAwards([&](qso::QSO& q) -> Status {
      out.push_back(q);
      enrich(out.back());
      return {};
    });
    EXPECT_TRUE(st) << st.error().text;
    return out;
  }

  Snapshot snap_;
};

TEST_F(SnapshotCompareTest, TablesAndStatisticsEqualThoseOfFullRecords) {
  const auto log = generatedLog(12'000);
  const std::span<const qso::QSO> all(log);
  Store(all.first(10'000));
  ASSERT_TRUE(snap_.Get(*repo_, enrich));
  // Logged since the snapshot was read, most of them older than its newest.
  Store(all.subspan(10'000));
  auto snap = snap_.Get(*repo_, enrich);
  ASSERT_TRUE(snap) << snap.error().text;

  const auto full = fullRecords();
  ASSERT_EQ((*snap)->size(), full.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    ASSERT_EQ((*snap)->At(i), full[i]) << "contact " << i;
  }
  // Through the engine's reading, in pieces of uneven size: one record
  // filled contact after contact within each piece takes nothing of the
  // contact before that the next one lacks.
  const auto range = (*snap)->Range();
  ASSERT_EQ(range.size, full.size());
  for (std::size_t begin = 0, piece = 1; begin < range.size; begin += piece, piece = piece * 3 + 1) {
    const std::size_t end = std::min(range.size, begin + piece);
    std::size_t at = begin;
    range.read(begin, end, [&](const qso::QSO& q) {
      // Only the award walk's columns are filled; the rest stays unset as in At.
      EXPECT_EQ(q, full[at]) << "contact " << at;
      ++at;
    });
    ASSERT_EQ(at, end);
  }

  std::vector<award::Def> defs;
  award::RefLists lists;
  for (const auto& entry : award::Catalog()) {
    defs.push_back(entry.def);
    if (!entry.references.empty()) lists[entry.def.Code] = parseRefs(entry.references);
  }
  ASSERT_GE(defs.size(), 20u);
  const auto want = award::Compute(defs, full, lists);
  const auto got = award::Compute(defs, (*snap)->Range(), lists, {}, 4);
  std::int64_t worked = 0;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    EXPECT_EQ(Json(got[i]).dump(), Json(want[i]).dump()) << defs[i].Code;
    worked += want[i].Worked;
  }
  EXPECT_GT(worked, 500);  // the log earns plenty, so equal tables mean something

  for (const auto& def : defs) {
    const award::PreparedAward prepared = Prepare(lists, def);
    EXPECT_EQ(Json(CountStats(prepared, (*snap)->Range(), 4)).dump(), Json(CountStats(prepared, full)).dump())
        << def.Code;
  }
}

// Each award alone, read with only the columns it needs and filled with
// only the fields it reads, gives the table and statistics of full records:
// the fields left out are none that it looks at, and extras whose keys
// hide among others or behind escapes are still read.
TEST_F(SnapshotCompareTest, EachAwardReadWithItsOwnFieldsEqualsFullRecords) {
  auto log = generatedLog(3'000);
  // Each of these earns a reference that no other contact does.
  log[10].wwff_ref = log[10].sig = log[10].sig_info = "";
  log[10].extras = qso::Extras{{"MY_SIG", "WWFF"}, {"SIG", "WWFF"}, {"SIG_INFO", "KFF-9042"}};
  log[11].extras = qso::Extras{{"AAPP_KARVEX_AWARDREFS", "DXCC@5"}, {"APP_KARVEX_AWARDREFS", "DXCC@21"}};
  Store(log);
  // A key spelt with an escape in the stored text reads as the key it spells.
  SetRaw("extras_json", 13, R"({"APP_KARVEX\u005fAWARDREFS":"DXCC@5"})");
  const auto full = fullRecords();

  award::RefLists lists;
  for (const auto& entry : award::Catalog()) {
    if (!entry.references.empty()) lists[entry.def.Code] = parseRefs(entry.references);
  }
  for (const auto& entry : award::Catalog()) {
    const std::vector<award::Def> one{entry.def};
    snap_.Drop();
    auto snap = snap_.Get(*repo_, enrich, ColumnsFor(one));
    ASSERT_TRUE(snap) << snap.error().text;
    const auto fields = FieldsMatched(one);
    EXPECT_EQ(Json(award::Compute(one, (*snap)->Range(fields), lists, {}, 3)[0]).dump(),
              Json(award::Compute(one, full, lists)[0]).dump())
        << entry.def.Code;
    const award::PreparedAward prepared = Prepare(lists, entry.def);
    EXPECT_EQ(Json(CountStats(prepared, (*snap)->Range(fields), 3)).dump(), Json(CountStats(prepared, full)).dump())
        << entry.def.Code;
  }
}

TEST_F(SnapshotCompareTest, RunningOutOfMemoryIsAnErrorAndTheNextCallReadsAgain) {
  const auto log = generatedLog(300);
  const std::span<const qso::QSO> all(log);
  Store(all.first(200));
  ASSERT_TRUE(snap_.Get(*repo_, enrich));
  Store(all.subspan(200));

  // The merge fails part way: the failure reaches the caller (the page call
  // answers it as its error) and the half-merged snapshot is not used.
  int seen = 0;
  EXPECT_THROW(snap_.Get(*repo_,
                         [&](qso::QSO& q) {
                           if (++seen == 50) throw std::bad_alloc();
                           enrich(q);
                         }),
               std::bad_alloc);
  auto again = snap_.Get(*repo_, enrich);
  ASSERT_TRUE(again) << again.error().text;
  const auto full = fullRecords();
  ASSERT_EQ((*again)->size(), full.size());
  for (std::size_t i = 0; i < full.size(); ++i) EXPECT_EQ((*again)->At(i), full[i]) << "contact " << i;
}

TEST_F(SnapshotCompareTest, RunningOutOfMemoryInAWholeReadIsAnError) {
  // Failing after batches went to the compacting thread: it is stopped and
  // waited for, and nothing is kept.
  const auto log = generatedLog(5'000);
  Store(log);
  int seen = 0;
  EXPECT_THROW(snap_.Get(*repo_,
                         [&](qso::QSO& q) {
                           if (++seen == 3'500) throw std::bad_alloc();
                           enrich(q);
                         }),
               std::bad_alloc);
  auto snap = snap_.Get(*repo_, enrich);
  ASSERT_TRUE(snap) << snap.error().text;
  EXPECT_EQ((*snap)->size(), 5'000u);
  EXPECT_EQ((*snap)->At(4'999), fullRecords().back());
}

TEST_F(SnapshotCompareTest, ADeletedContactMakesTheNextCallReadTheLogWhole) {
  const auto log = generatedLog(50);
  Store(log);
  ASSERT_TRUE(snap_.Get(*repo_, enrich));
  Exec("DELETE FROM qso WHERE id = (SELECT MIN(id) FROM qso)");
  Store(std::span<const qso::QSO>(log).first(2));  // one more than before, under another revision
  auto snap = snap_.Get(*repo_, enrich);
  ASSERT_TRUE(snap) << snap.error().text;
  const auto full = fullRecords();
  ASSERT_EQ((*snap)->size(), full.size());
  for (std::size_t i = 0; i < full.size(); ++i) EXPECT_EQ((*snap)->At(i), full[i]) << "contact " << i;
}

}  // namespace
}  // namespace karvex::awardstats
