// The Cabrillo export of a whole generated log of 1,000,000 contacts
// (targets: 2 s, 50 MB of memory added at its peak), beside the same export
// from whole records, and the
// contest view's questions in a log of 500,000 contacts of which 5,000 or
// 50,000 belong to the contest: the scoreboard (target at 50k: under
// 100 ms) and the dupe check (target: under 5 ms).
//
// The logbooks are generated once into $KARVEX_BENCH_DATA and reused. Each
// benchmark family should run in a process of its own (see CMakeLists.txt),
// so that the peak memory reported is the export's own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "../loggen.h"
#include "../report.h"
#include "interchange/cabrillo/export.h"
#include "interchange/contest/stats.h"
#include "logbook/qso/repo.h"

namespace karvex::contest {
namespace {

// Resident memory now, in MB (the peak is ru_maxrss; this is the start line).
double CurrentRSSMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void runCabrilloExport(benchmark::State& state, bool columnsOnly) {
  const std::int64_t n = state.range(0);
  qso::Repo repo(bench::GeneratedLogbook(n));
  const auto path = (bench::DataDir() / "cabrillo-export.log").string();
  cabrillo::Header header;
  header.callsign = "Q1ABC";
  const double before = CurrentRSSMegabytes();
  for (auto _ : state) {
    auto r = cabrillo::Export(path, header, [&](const qso::Visitor& visit) {
      return columnsOnly ? repo.IterateFilteredColumns({}, cabrillo::kQSOColumns, visit) : repo.IterateAll(visit);
    });
    if (!r || r->count != n) state.SkipWithError(r ? "export missed contacts" : r.error().text.c_str());
  }
  bench::ReportRows(state, static_cast<double>(n));
  state.counters["added_peak_MB"] = bench::PeakRSSMegabytes() - before;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
  std::filesystem::remove(path);
}

// The export as the program runs it: only the columns of the file read.
void BM_CabrilloExport(benchmark::State& state) { runCabrilloExport(state, true); }
// The reference: the same export from whole records.
void BM_CabrilloExportWholeRecords(benchmark::State& state) { runCabrilloExport(state, false); }
BENCHMARK(BM_CabrilloExport)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CabrilloExportWholeRecords)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

constexpr std::int64_t kLog = 500'000;

// The 500k log with two contests marked on it, each a run of contacts logged
// one after the other as in a contest weekend: 5,000 in BENCH-5K, 50,000 in
// BENCH-50K. Marking is idempotent, so a reused file keeps the same picture.
qso::Repo& ContestLog() {
  static qso::Repo* repo = [] {
    auto db = bench::GeneratedLogbook(kLog);
    for (auto [sql, what] : {std::pair{"UPDATE qso SET contest_id = 'BENCH-5K' WHERE id BETWEEN 300001 AND 305000", "5k"},
                             std::pair{"UPDATE qso SET contest_id = 'BENCH-50K' WHERE id BETWEEN 400001 AND 450000", "50k"}}) {
      if (auto r = db->Exec(sql); !r) {
        std::fprintf(stderr, "mark the %s contest: %s\n", what, r.error().text.c_str());
        std::exit(1);
      }
    }
    return new qso::Repo(db);
  }();
  return *repo;
}

void BM_ContestStats(benchmark::State& state) {
  const std::string id = state.range(0) == 5000 ? "BENCH-5K" : "BENCH-50K";
  qso::Repo& repo = ContestLog();
  std::int64_t counted = 0;
  for (auto _ : state) {
    auto r = Stats(&repo, id, "cq-zone", "", "", qso::kZeroTime);
    counted = r.qsos;
    benchmark::DoNotOptimize(r);
  }
  if (counted != state.range(0)) state.SkipWithError(fmt::format("counted {}", counted).c_str());
  bench::ReportRows(state, static_cast<double>(counted));
}
BENCHMARK(BM_ContestStats)->Arg(5000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_ContestDupe(benchmark::State& state) {
  qso::Repo& repo = ContestLog();
  // A call of the contest and its band, and one never worked.
  auto row = bench::GeneratedLogbook(kLog)->QueryRow(
      "SELECT callsign, band, mode FROM qso WHERE contest_id = 'BENCH-50K' ORDER BY id DESC LIMIT 1");
  if (!row) {
    state.SkipWithError(row.error().text.c_str());
    return;
  }
  const std::string call = row->Text(0), band = row->Text(1), mode = row->Text(2);
  const bool worked = state.range(0) == 1;
  for (auto _ : state) {
    bool d = Dupe(&repo, worked ? call : "Q9NONE", "BENCH-50K", band, mode, "");
    if (d != worked) state.SkipWithError("wrong answer");
  }
}
BENCHMARK(BM_ContestDupe)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace karvex::contest

BENCHMARK_MAIN();
