// Evaluate on a busy cluster: 100 enabled rules of 5 call patterns each
// (prefixes, suffixes and single-character places), a band and a mode, and
// spots of calls that mostly match none of them, as on a real node. Target:
// under 100 µs per spot.
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "cluster/alerts/alerts.h"

namespace {

using karvex::alerts::Rule;
using karvex::alerts::Spot;
using karvex::alerts::Store;

std::unique_ptr<Store> storeWith100Rules(const std::string& path) {
  auto opened = Store::Open(path);
  if (!opened) return nullptr;
  auto store = std::move(*opened);
  for (int i = 0; i < 100; ++i) {
    Rule r;
    r.Name = fmt::format("rule {}", i);
    r.Enabled = true;
    r.AgainAfterMin = -1;
    r.Calls = {fmt::format("K{}*", i % 10), fmt::format("*/P{}", i), fmt::format("DL{}?AB", i % 10),
               fmt::format("VP{}*", i), fmt::format("JA{}X*Z", i)};
    r.Bands = {"20m", "40m"};
    r.Modes = {"CW", "FT8"};
    r.Countries = {"United States", "Germany", "Japan"};
    (void)store->Save(r);
  }
  return store;
}

void BM_Evaluate100Rules(benchmark::State& state) {
  std::string path = (std::filesystem::temp_directory_path() / fmt::format("alerts-bench-{}.json", ::getpid())).string();
  auto store = storeWith100Rules(path);
  if (!store) {
    state.SkipWithError("cannot open the rules file");
    return;
  }
  std::vector<Spot> spots;
  for (int i = 0; i < 256; ++i) {
    Spot s;
    s.DXCall = i % 16 == 0 ? fmt::format("K{}ABC", i % 10) : fmt::format("EA{}XYZ", i % 10);
    s.Band = "20m";
    s.Mode = "CW";
    s.Country = i % 16 == 0 ? "United States" : "Spain";
    s.Continent = "EU";
    s.Spotter = "DL1XX";
    spots.push_back(std::move(s));
  }
  auto now = std::chrono::steady_clock::now();
  std::size_t i = 0;
  std::size_t fired = 0;
  for (auto _ : state) {
    auto m = store->Evaluate(spots[i++ % spots.size()], now, {});
    fired += m.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["fired_per_spot"] = benchmark::Counter(static_cast<double>(fired) / static_cast<double>(i));
  std::filesystem::remove(path);
}
BENCHMARK(BM_Evaluate100Rules)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
