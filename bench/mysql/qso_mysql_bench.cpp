// The logbook store on a MariaDB server: AddBatch of 100k generated contacts
// into a fresh database, and the log view's first page (the newest 500, no
// filter) of a 100k-contact log. The same cases run on SQLite in
// qso_bench.cpp; the two sets of figures are read side by side.
//
// Each run works in databases of its own on the server named by
// KARVEX_TEST_MYSQL and drops them at the end. Without the variable every
// case is skipped.
#include <map>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/app.h"
#include "core/db/mysql.h"
#include "core/profile/profile.h"
#include "testsupport/testsupport.h"
#include "core/db/mysql_test_util.h"
#include "../loggen.h"
#include "../report.h"
#include "logbook/qso/indexes.h"
#include "logbook/qso/repo.h"

namespace karvex::bench {
namespace {

using db::testing::TestDatabase;
using karvex::testing::TempDir;

// A database of its own, opened as a logbook (schema complete), or the
// reason the case is skipped.
struct Logbook {
  std::unique_ptr<TestDatabase> database;
  std::shared_ptr<db::DB> handle;
  std::string error;
};

Logbook OpenLogbook() {
  Logbook lb;
  auto server = db::testing::TestServer();
  if (!server) {
    lb.error = "KARVEX_TEST_MYSQL not set: no MariaDB server to measure";
    return lb;
  }
  lb.database = std::make_unique<TestDatabase>(*server);
  auto opened = db::OpenMySQL(lb.database->config());
  if (!opened) {
    lb.error = opened.error().text;
    return lb;
  }
  lb.handle = *opened;
  return lb;
}

// ---- Writing. ---------------------------------------------------------------

void BM_MySQLAddBatch(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  if (!db::testing::TestServer()) {
    state.SkipWithError("KARVEX_TEST_MYSQL not set: no MariaDB server to measure");
    return;
  }
  const std::vector<qso::QSO> records = LogGenerator(n).Batch(static_cast<std::size_t>(n));
  db::SetDialect("mysql");
  for (auto _ : state) {
    state.PauseTiming();
    Logbook lb = OpenLogbook();
    if (!lb.handle) {
      state.SkipWithError(lb.error.c_str());
      return;
    }
    qso::Repo repo(lb.handle);
    state.ResumeTiming();

    auto stored = repo.AddBatch(records);

    state.PauseTiming();
    if (!stored || *stored != n) {
      state.SkipWithError(stored ? "not every record was stored" : stored.error().text.c_str());
      return;
    }
    lb.handle->Close();
    lb.database.reset();  // dropped between iterations, outside the timing
    state.ResumeTiming();
  }
  ReportRows(state, static_cast<double>(n));
}
BENCHMARK(BM_MySQLAddBatch)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- Reading. ---------------------------------------------------------------

// Generated logs by size, made on first use and dropped before the process
// ends (main), while the server and the pools are still there. Each has the
// indexes a connected logbook gets, as the SQLite read benchmarks' logs do.
std::map<std::int64_t, Logbook> shared_logbooks;

Logbook& SharedLogbook(std::int64_t n) {
  auto [it, fresh] = shared_logbooks.try_emplace(n);
  if (fresh) {
    it->second = OpenLogbook();
    if (it->second.handle) {
      db::SetDialect("mysql");
      auto stored = qso::Repo(it->second.handle).AddBatch(LogGenerator(n).Batch(static_cast<std::size_t>(n)));
      Status indexed = stored ? qso::EnsureIndexes(*it->second.handle) : Status{};
      if (!stored || !indexed) {
        it->second.error = !stored ? stored.error().text : indexed.error().text;
        it->second.handle->Close();
        it->second.handle.reset();
      }
    }
  }
  return it->second;
}

// The log view's first page: the newest 500 contacts, no filter.
void BM_MySQLListFilteredFirstPage(benchmark::State& state) {
  Logbook& lb = SharedLogbook(state.range(0));
  if (!lb.handle) {
    state.SkipWithError(lb.error.c_str());
    return;
  }
  db::SetDialect("mysql");
  qso::Repo repo(lb.handle);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto page = repo.ListFiltered(qso::QueryFilter{});
    if (!page) {
      state.SkipWithError(page.error().text.c_str());
      return;
    }
    rows = page->size();
    benchmark::DoNotOptimize(page->data());
  }
  ReportRows(state, static_cast<double>(rows));
}
BENCHMARK(BM_MySQLListFilteredFirstPage)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The live status's last-QSO clock of an operator, which every live publish
// and the page's 5 s poll ask: an operator whose contacts are the newest, and
// one without any (the whole log is looked through).
void BM_MySQLLiveLastQSOAgeSec(benchmark::State& state, const std::string& op) {
  Logbook& lb = SharedLogbook(state.range(0));
  if (!lb.handle) {
    state.SkipWithError(lb.error.c_str());
    return;
  }
  db::SetDialect("mysql");
  TempDir dir;
  auto settings = db::Open((dir.path() / "settings.db").string());
  if (!settings) {
    state.SkipWithError(settings.error().text.c_str());
    return;
  }
  auto profiles = std::make_shared<profile::Repo>(*settings);
  profile::Profile p;
  p.name = "Club";
  p.callsign = op;
  if (!profiles->Save(p) || !profiles->SetActive(p.id)) {
    state.SkipWithError("no profile");
    return;
  }
  app::App app((dir.path() / "data").string());
  app.profiles = profiles;
  app.openLogbook->useLogbook({lb.handle, "mysql", "bench"});
  std::int64_t age = 0;
  for (auto _ : state) {
    age = app.team->LiveLastQSOAgeSec();
    benchmark::DoNotOptimize(age);
  }
  state.counters["age_s"] = static_cast<double>(age);
  (*settings)->Close();
}
BENCHMARK_CAPTURE(BM_MySQLLiveLastQSOAgeSec, operator_with_contacts, std::string("DL1KVX"))
    ->Arg(500'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MySQLLiveLastQSOAgeSec, operator_without_contacts, std::string("N0NE"))
    ->Arg(500'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference of the case above: the statement that answered it before
// the operator was indexed, which compares every row's trimmed upper-case
// operator, run on the same log in the same process.
void BM_MySQLLastQSOFullRead(benchmark::State& state, const std::string& op) {
  Logbook& lb = SharedLogbook(state.range(0));
  if (!lb.handle) {
    state.SkipWithError(lb.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto row = lb.handle->QueryRow(
        "SELECT qso_date FROM qso WHERE UPPER(TRIM(operator)) = ? AND qso_date IS NOT NULL AND qso_date <> '' "
        "ORDER BY id DESC LIMIT 1",
        {op});
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK_CAPTURE(BM_MySQLLastQSOFullRead, operator_with_contacts, std::string("DL1KVX"))
    ->Arg(500'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MySQLLastQSOFullRead, operator_without_contacts, std::string("N0NE"))
    ->Arg(500'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The outbox replay's question for each parked contact, "is its queue id in
// the logbook already?", for an id that is there and one that is not.
// Second argument 1: the store's look-up (the indexed queue id), 0: the
// statement it replaced, which reads the extras of every contact (the
// reference).
void BM_MySQLQueueIDCheck(benchmark::State& state) {
  Logbook& lb = SharedLogbook(state.range(0));
  if (!lb.handle) {
    state.SkipWithError(lb.error.c_str());
    return;
  }
  db::SetDialect("mysql");
  qso::Repo repo(lb.handle);
  static bool parked = false;
  if (!parked) {
    qso::QSO q = LogGenerator(1, 99).Batch(1).front();
    q.extras = qso::Extras{{"APP_KARVEX_QUEUEID", "q-bench-parked"}};
    if (!repo.Add(q)) {
      state.SkipWithError("could not store the parked contact");
      return;
    }
    parked = true;
  }
  const bool indexed = state.range(1) != 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const char* id : {"q-bench-parked", "q-bench-missing"}) {
      if (indexed) {
        auto there = repo.ExistsByQueueID(id);
        found += there && *there;
      } else {
        auto row = lb.handle->QueryRow(
            "SELECT COUNT(*) FROM qso WHERE JSON_UNQUOTE(JSON_EXTRACT(CASE WHEN JSON_VALID(extras_json) THEN "
            "extras_json END, '$.APP_KARVEX_QUEUEID')) = ?",
            {std::string(id)});
        found += row && row->Int(0) > 0;
      }
    }
  }
  state.counters["found_of_2"] = static_cast<double>(found);
}
BENCHMARK(BM_MySQLQueueIDCheck)
    ->ArgNames({"contacts", "indexed"})
    ->ArgsProduct({{500'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void DropSharedLogbooks() {
  for (auto& [n, lb] : shared_logbooks) {
    if (lb.handle) lb.handle->Close();
  }
  shared_logbooks.clear();
}

}  // namespace
}  // namespace karvex::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  karvex::bench::DropSharedLogbooks();
  return 0;
}
