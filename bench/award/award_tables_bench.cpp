// The award tables and statistics as the page asks for them, on an App over
// a generated log: GetAwardStats for DXCC and the US counties with the
// snapshot held (the case of every click after the first), the first
// GetAward and GetAwardStats (the log read and enriched first) beside the
// bare select of the award walk's columns, GetAwards cold and warm, and the
// first call after each logged contact. Memory: the snapshot's own bytes per
// contact and the process's resident memory (run one size per process to
// read that of one log).
// The country file is Debian's (hamradio-files) when installed, so cold
// calls pay for the enrichment lookups as the program does; the US county
// list is stored as the program stores it, so the counties award matches
// against its 3,102 references.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "logbook/qso/repo.h"
#include "awards/refs/builtin.h"
#include "core/db/migrate.h"
#include "refdata/dxcc/testdata.h"
#include "../loggen.h"
#include "../report.h"

namespace {

namespace fs = std::filesystem;
using karvex::app::App;

// residentMegabytes: the process's resident memory now.
double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// tablesApp: an App (not started) over the generated log of `contacts`,
// with a reference store holding the county list and the country file
// loaded when one is installed. One per size for the whole run.
App& tablesApp(std::int64_t contacts) {
  static std::map<std::int64_t, std::unique_ptr<App>> apps;
  auto& app = apps[contacts];
  if (app) return *app;
  const fs::path dir = karvex::bench::DataDir() / fmt::format("award-tables-{}", contacts);
  fs::create_directories(dir);
  app = std::make_unique<App>(dir.string());
  app->openLogbook->qso.store(std::make_shared<karvex::qso::Repo>(karvex::bench::GeneratedLogbook(contacts)));

  auto settings = karvex::db::OpenSQLiteTemp();
  if (!settings || !karvex::db::Migrate(**settings, {})) {
    std::fprintf(stderr, "settings database not made\n");
    std::exit(1);
  }
  app->awards->OpenReferences(*settings);
  if (auto counties = karvex::awardref::BuiltinRefs("USA-CA")) {
    if (!app->awards->awardRefs()->ReplaceAll("USA-CA", *counties)) std::fprintf(stderr, "county list not stored\n");
  }

  if (fs::exists(karvex::dxcc::testdata::kDebianCtyDat)) {
    fs::copy_file(karvex::dxcc::testdata::kDebianCtyDat, dir / "cty.dat", fs::copy_options::overwrite_existing);
    app->countryFile->Start(dir.string());
    if (auto m = app->countryFile->manager(); !m || !m->LoadFromDisk()) std::fprintf(stderr, "cty.dat not loaded\n");
  } else {
    std::fprintf(stderr, "no %s: cold calls run without enrichment lookups\n",
                 karvex::dxcc::testdata::kDebianCtyDat.c_str());
  }
  return *app;
}

void fail(benchmark::State& state, const karvex::Error& e) { state.SkipWithError(e.text.c_str()); }

// reportMemory: the snapshot's bytes per contact and the resident memory now.
void reportMemory(benchmark::State& state, const karvex::awardstats::Contacts& snap) {
  state.counters["snapshot_B_per_qso"] =
      static_cast<double>(snap.records().Bytes()) / static_cast<double>(std::max<std::size_t>(1, snap.size()));
  state.counters["rss_MB"] = residentMegabytes();
}

// The award walk's statement with every column.
constexpr const char* kEveryColumn =
    "SELECT id, callsign, qso_date, band, freq_hz, mode, grid, vucc_grids, country, state, cnty, cont, cqz, "
    "ituz, dxcc, iota, sota_ref, pota_ref, name, qth, address, comment, notes, qsl_rcvd, lotw_rcvd, eqsl_rcvd, "
    "extras_json, wwff_ref, sig, sig_info FROM qso ORDER BY qso_date ASC, id ASC";
// The same with the columns that a first read for DXCC alone leaves out
// selected as NULL, as that read selects them.
constexpr const char* kDXCCColumns =
    "SELECT id, callsign, qso_date, band, freq_hz, mode, NULL, NULL, NULL, NULL, NULL, cont, cqz, "
    "ituz, dxcc, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, qsl_rcvd, lotw_rcvd, eqsl_rcvd, "
    "extras_json, NULL, NULL, NULL FROM qso ORDER BY qso_date ASC, id ASC";

// The reference: the award walk's statement alone, every cell looked at.
// With every column (the log's whole read, and the first table's
// reference), or with only those of DXCC (the floor of that first read).
void BM_RawAwardSelect(benchmark::State& state, const char* sql) {
  auto db = karvex::bench::GeneratedLogbook(state.range(0));
  std::int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    std::size_t bytes = 0;
    auto st = db->Query(
        sql, {}, [&](const karvex::db::Row& row) -> karvex::Status {
          ++rows;
          for (std::size_t i = 0; i < row.size(); ++i) bytes += row.IsNull(i) ? 0 : 1;
          return {};
        });
    if (!st) return fail(state, st.error());
    benchmark::DoNotOptimize(bytes);
  }
  karvex::bench::ReportRows(state, static_cast<double>(rows));
}

// Statistics with the snapshot held: the read and its memory happen before
// the timed loop.
void BM_AwardStatsWarm(benchmark::State& state, const char* code) {
  App& app = tablesApp(state.range(0));
  app.awards->dropAwardSnapshot();
  const double before = residentMegabytes();
  auto snap = app.awards->awardSnapshot();
  if (!snap) return fail(state, snap.error());
  state.counters["snapshot_MB"] = residentMegabytes() - before;
  for (auto _ : state) {
    auto r = app.awards->GetAwardStats(code);
    if (!r) return fail(state, r.error());
    benchmark::DoNotOptimize(r->Rows);
  }
  state.counters["total"] = static_cast<double>(app.awards->GetAwardStats(code)->Rows[0].Total);
  reportMemory(state, **snap);
  karvex::bench::ReportRows(state, static_cast<double>((*snap)->size()));
}

// Statistics of the first call: the log read, enriched and matched.
void BM_AwardStatsCold(benchmark::State& state, const char* code) {
  App& app = tablesApp(state.range(0));
  for (auto _ : state) {
    app.awards->dropAwardSnapshot();
    auto r = app.awards->GetAwardStats(code);
    if (!r) return fail(state, r.error());
    benchmark::DoNotOptimize(r->Rows);
  }
  karvex::bench::ReportRows(state, static_cast<double>(state.range(0)));
}

// One award's table on the first call.
void BM_GetAwardCold(benchmark::State& state, const char* code) {
  App& app = tablesApp(state.range(0));
  for (auto _ : state) {
    app.awards->dropAwardSnapshot();
    auto r = app.awards->GetAward(code);
    if (!r) return fail(state, r.error());
    benchmark::DoNotOptimize(r->Refs);
  }
  karvex::bench::ReportRows(state, static_cast<double>(state.range(0)));
}

void BM_GetAwardsCold(benchmark::State& state) {
  App& app = tablesApp(state.range(0));
  for (auto _ : state) {
    app.awards->dropAwardSnapshot();
    auto r = app.awards->GetAwards();
    if (!r) return fail(state, r.error());
    benchmark::DoNotOptimize(r->data());
  }
  karvex::bench::ReportRows(state, static_cast<double>(state.range(0)));
}

// Every award's table with the snapshot held; the resident memory after it
// is that of the Awards tab.
void BM_GetAwardsWarm(benchmark::State& state) {
  App& app = tablesApp(state.range(0));
  if (auto snap = app.awards->awardSnapshot(); !snap) return fail(state, snap.error());
  for (auto _ : state) {
    auto r = app.awards->GetAwards();
    if (!r) return fail(state, r.error());
    benchmark::DoNotOptimize(r->data());
  }
  auto snap = app.awards->awardSnapshot();
  if (!snap) return fail(state, snap.error());
  reportMemory(state, **snap);
  karvex::bench::ReportRows(state, static_cast<double>(state.range(0)));
}

// A contact logged, then one award's statistics: the snapshot takes in the
// new contact. The resident memory before and after the iterations shows
// whether each contact costs a second copy. The contacts added are deleted
// afterwards, so the log stays as generated for the next run.
void BM_AwardStatsAfterAdd(benchmark::State& state) {
  App& app = tablesApp(state.range(0));
  auto repo = app.openLogbook->qso.load();
  if (auto r = app.awards->GetAwardStats("DXCC"); !r) return fail(state, r.error());
  const double before = residentMegabytes();
  karvex::bench::LogGenerator gen(1000, 54);
  std::vector<std::int64_t> added;
  for (auto _ : state) {
    state.PauseTiming();
    auto id = repo->Add(gen.Next());
    if (!id) return fail(state, id.error());
    added.push_back(*id);
    state.ResumeTiming();
    auto r = app.awards->GetAwardStats("DXCC");
    if (!r) return fail(state, r.error());
    benchmark::DoNotOptimize(r->Rows);
  }
  state.counters["rss_growth_MB"] = residentMegabytes() - before;
  if (auto snap = app.awards->awardSnapshot()) reportMemory(state, **snap);
  for (auto id : added) {
    if (auto st = repo->Delete(id); !st) return fail(state, st.error());
  }
  app.awards->dropAwardSnapshot();
}

BENCHMARK_CAPTURE(BM_RawAwardSelect, Every, kEveryColumn)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawAwardSelect, DXCC, kDXCCColumns)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAwardCold, DXCC, "DXCC")->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AwardStatsCold, DXCC, "DXCC")->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AwardStatsWarm, DXCC, "DXCC")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AwardStatsWarm, USA_CA, "USA-CA")->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAwardsCold)->Arg(100'000)->Arg(1'000'000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetAwardsWarm)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwardStatsAfterAdd)->Arg(100'000)->Arg(1'000'000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
