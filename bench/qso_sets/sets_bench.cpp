// Log-wide reads on the generated log of 1M contacts: the statistics view for
// the whole log and for the last 30 days of it (target: under a second
// each), the cluster's entity slot map and the duplicate keys an import
// tests against. Each reports rows read per second and the peak resident
// memory of the process.
//
// The logbook file is generated once into $KARVEX_BENCH_DATA (default: a
// "karvex-bench" folder in the temporary folder) and reused by later runs.
#include <filesystem>

#include <benchmark/benchmark.h>

#include "../loggen.h"
#include "../report.h"
#include "logbook/qso/modes.h"
#include "logbook/qso/repo.h"

namespace karvex::bench {
namespace {

constexpr std::int64_t kContacts = 1'000'000;

qso::Repo& Log() {
  static qso::Repo* repo = new qso::Repo(GeneratedLogbook(kContacts));
  return *repo;
}

void RunStats(benchmark::State& state, qso::Time from) {
  std::int64_t total = 0;
  for (auto _ : state) {
    auto s = Log().Stats(from, qso::kZeroTime, "", 0, "");
    if (!s) {
      state.SkipWithError(s.error().text.c_str());
      return;
    }
    total = s->total;
    benchmark::DoNotOptimize(s->by_band.data());
  }
  state.counters["counted"] = static_cast<double>(total);
  ReportRows(state, static_cast<double>(kContacts));
}

// The whole log: every distribution, the yearly and monthly series and the
// breaks over twenty years.
void BM_StatsAllTime(benchmark::State& state) { RunStats(state, qso::kZeroTime); }
BENCHMARK(BM_StatsAllTime)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statistics view's "last 30 days", counted back from the newest contact
// of the log (the generated log ends before today).
void BM_StatsLast30Days(benchmark::State& state) {
  qso::Time newest = qso::kZeroTime;
  qso::QueryFilter newest_first;
  newest_first.limit = 1;
  auto page = Log().ListFiltered(newest_first);
  if (page && !page->empty()) newest = page->front().qso_date;
  RunStats(state, newest - std::chrono::days{30});
}
BENCHMARK(BM_StatsLast30Days)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EntitySlotMap(benchmark::State& state) {
  std::size_t entities = 0;
  for (auto _ : state) {
    auto map = Log().EntitySlotMap(nullptr, qso::GroupDigitalMode);
    if (!map) {
      state.SkipWithError(map.error().text.c_str());
      return;
    }
    entities = map->size();
  }
  state.counters["entities"] = static_cast<double>(entities);
  ReportRows(state, static_cast<double>(kContacts));
}
BENCHMARK(BM_EntitySlotMap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExistingDedupeKeys(benchmark::State& state) {
  std::size_t keys = 0;
  for (auto _ : state) {
    auto set = Log().ExistingDedupeKeys();
    if (!set) {
      state.SkipWithError(set.error().text.c_str());
      return;
    }
    keys = set->size();
    // Freeing a million keys is the caller's cost, not the read's.
    state.PauseTiming();
    *set = std::unordered_set<std::string>{};
    state.ResumeTiming();
  }
  state.counters["keys"] = static_cast<double>(keys);
  ReportRows(state, static_cast<double>(kContacts));
}
BENCHMARK(BM_ExistingDedupeKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace karvex::bench

BENCHMARK_MAIN();
