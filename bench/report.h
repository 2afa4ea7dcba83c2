// What the store's benchmarks report beside their time: rows per second and
// the process's peak resident memory.
#pragma once

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace karvex::bench {

inline double PeakRSSMegabytes() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// ReportRows sets "rows_per_s" (rows_per_iteration for each iteration) and
// "peak_rss_MB".
inline void ReportRows(benchmark::State& state, double rows_per_iteration) {
  state.counters["rows_per_s"] =
      benchmark::Counter(rows_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = PeakRSSMegabytes();
}

}  // namespace karvex::bench
