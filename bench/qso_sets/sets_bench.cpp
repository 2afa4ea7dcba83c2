// Log-wide reads on the generated log of 1M contacts: the statistics view for
// the whole log and for the last 30 days of it (target: under a second
// each), the cluster's entity slot map and the duplicate keys an import
// tests against. Each reports rows read per second and the peak resident
// memory of the process.
//
// The logbook file is generated once into $KARVEX_BENCH_DATA (default: a
// "karvex-bench" folder in the temporary folder) and reused by later runs.
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "qso/modes.h"
#include "qso/repo.h"

namespace karvex::bench {
namespace {

constexpr std::int64_t kContacts = 1'000'000;

std::filesystem::path DataDir() {
  const char* env = std::getenv("KARVEX_BENCH_DATA");
  std::filesystem::path dir = env != nullptr && *env != '\0' ? std::filesystem::path(env)
                                                             : std::filesystem::temp_directory_path() / "karvex-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

qso::Repo& Log() {
  static qso::Repo* repo = [] {
    auto db = EnsureLogbook(DataDir() / fmt::format("log-{}.db", kContacts), kContacts);
    if (!db) {
      fmt::print(stderr, "logbook: {}\n", db.error().text);
      std::exit(1);
    }
    return new qso::Repo(*db);
  }();
  return *repo;
}

void Report(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kContacts) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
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
  Report(state);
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
  Report(state);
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
  Report(state);
}
BENCHMARK(BM_ExistingDedupeKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace karvex::bench

BENCHMARK_MAIN();
