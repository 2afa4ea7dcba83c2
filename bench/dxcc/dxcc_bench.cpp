// Load time of the real country file (target: under 50 ms) and the time of
// one Lookup on one core over a realistic mix of calls (target: median under
// 0.2 µs, 0.1 µs at best): the calls of the super-check-partial list as they
// stand, with "/P", with a "/digit" call area, written after a foreign
// prefix, and calls that no prefix matches.
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "refdata/dxcc/cty.h"
#include "refdata/dxcc/testdata.h"

namespace {

using karvex::dxcc::DB;
namespace testdata = karvex::dxcc::testdata;

std::shared_ptr<const DB> RealDB() {
  static std::shared_ptr<const DB> db = [] {
    std::ifstream in(testdata::kDebianCtyDat);
    auto loaded = karvex::dxcc::Load(in);
    return loaded ? *loaded : nullptr;
  }();
  return db;
}

// The mix: 70 % plain calls, 10 % "/P", 8 % "/digit", 7 % prefix first,
// 5 % unknown, shuffled with a fixed seed so every run times the same work.
std::vector<std::string> CallMix() {
  std::vector<std::string> calls;
  std::ifstream in(testdata::kDebianMasterSCP);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    calls.push_back(line);
  }
  static const char* kForeign[] = {"EA8", "VP2E", "KH6", "F", "DL", "OH0", "VE", "ZL7", "3D2", "HB0"};
  std::mt19937 rng(18);
  std::vector<std::string> mix;
  mix.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& c = calls[i];
    switch (rng() % 100 / 5) {
      case 0: case 1:
        mix.push_back(c + "/P");
        break;
      case 2:
        mix.push_back(c + "/" + std::to_string(rng() % 10));
        break;
      case 3:
        mix.push_back(std::string(kForeign[rng() % std::size(kForeign)]) + "/" + c);
        break;
      case 4:
        mix.push_back("Q" + c.substr(1));  // no entity has a Q prefix
        break;
      default:
        mix.push_back(c);
    }
  }
  std::shuffle(mix.begin(), mix.end(), rng);
  return mix;
}

void BM_LoadRealCtyDat(benchmark::State& state) {
  if (!std::filesystem::exists(testdata::kDebianCtyDat)) return state.SkipWithError("no Debian cty.dat");
  for (auto _ : state) {
    std::ifstream in(testdata::kDebianCtyDat);
    auto db = karvex::dxcc::Load(in);
    if (!db) return state.SkipWithError(db.error().text.c_str());
    benchmark::DoNotOptimize(db);
  }
  state.SetLabel(std::to_string(RealDB()->Entities().size()) + " entities");
}
BENCHMARK(BM_LoadRealCtyDat)->Unit(benchmark::kMillisecond);

void BM_LookupMix(benchmark::State& state) {
  auto db = RealDB();
  if (!db || !std::filesystem::exists(testdata::kDebianMasterSCP)) return state.SkipWithError("no Debian files");
  auto mix = CallMix();
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& call : mix) {
      auto m = db->Lookup(call);
      found += m.has_value();
      benchmark::DoNotOptimize(m);
    }
  }
  state.counters["s_per_lookup"] = benchmark::Counter(static_cast<double>(mix.size() * state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(std::to_string(mix.size()) + " calls, " + std::to_string(found) + " resolved");
}
BENCHMARK(BM_LookupMix)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
