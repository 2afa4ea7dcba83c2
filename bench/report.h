// What the store's benchmarks report beside their time: rows per second and
// the process's peak resident memory.
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

namespace karvex::bench {

inline double PeakRSSMegabytes() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// ResetPeakRSS brings the kernel's high-water mark of this process back to
// its current resident size, so that PeakRSSSinceResetMegabytes tells the
// peak of one stretch of work, not of the setup before it.
inline void ResetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// StatusMegabytes: a "kB" line of /proc/self/status ("VmHWM", "VmRSS").
inline double StatusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key + ":") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}

// ReportRows sets "rows_per_s" (rows_per_iteration for each iteration) and
// "peak_rss_MB".
inline void ReportRows(benchmark::State& state, double rows_per_iteration) {
  state.counters["rows_per_s"] =
      benchmark::Counter(rows_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = PeakRSSMegabytes();
}

}  // namespace karvex::bench
