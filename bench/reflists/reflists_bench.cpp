// The reference lists the entry strip asks while a callsign is typed:
// super-check-partial lookups of 2, 3 and 5 characters against Debian's
// real MASTER.SCP and its parse, and the LoTW user list's parse of a
// generated million-line list and its lookup. Targets: an SCP lookup under
// 2 ms and its parse under 50 ms; the LoTW parse under 1 s, a lookup under
// 1 µs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "refdata/lotwusers/lotwusers.h"
#include "refdata/scp/scp.h"

namespace {

const char* kMasterSCP = "/usr/share/hamradio-files/MASTER.SCP";

const std::string& masterSCP() {
  static const std::string bytes = [] {
    std::ifstream in(kMasterSCP, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return bytes;
}

void BM_SCPParse(benchmark::State& state) {
  if (masterSCP().empty()) {
    state.SkipWithError("MASTER.SCP missing (package hamradio-files)");
    return;
  }
  karvex::scp::Manager m("");
  for (auto _ : state) benchmark::DoNotOptimize(m.parse(masterSCP()));
  state.counters["calls"] = static_cast<double>(m.Count());
}
BENCHMARK(BM_SCPParse)->Unit(benchmark::kMillisecond);

void BM_SCPLookup(benchmark::State& state, const char* text) {
  if (masterSCP().empty()) {
    state.SkipWithError("MASTER.SCP missing (package hamradio-files)");
    return;
  }
  karvex::scp::Manager m("");
  m.parse(masterSCP());
  std::size_t shown = 0;
  for (auto _ : state) {
    auto r = m.Lookup(text, 60);
    shown = r.Partial->size() + r.NPlus1->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK_CAPTURE(BM_SCPLookup, two, "DL")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SCPLookup, three, "K1A")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SCPLookup, five, "W1ABC")->Unit(benchmark::kMicrosecond);

// A list shaped like the published one: a header, then one line per call
// with its last upload date and time.
const std::string& lotwList() {
  static const std::string bytes = [] {
    std::string out = "Callsign,Date,Time\n";
    out.reserve(40u << 20);
    const char* prefixes[] = {"K", "W", "N", "DL", "G", "JA", "VK", "F", "EA", "ON"};
    // Prefix, digit and a three-letter suffix name each of the million calls once.
    for (int i = 0; i < 1'000'000; ++i) {
      int n = i / 100;
      std::string suffix{static_cast<char>('A' + n / 676), static_cast<char>('A' + n / 26 % 26),
                         static_cast<char>('A' + n % 26)};
      out += fmt::format("{}{}{},{:04}-{:02}-{:02},{:02}:{:02}:00\n", prefixes[i % 10], i / 10 % 10, suffix,
                         2015 + i % 10, 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    }
    return out;
  }();
  return bytes;
}

void BM_LoTWParse(benchmark::State& state) {
  karvex::lotwusers::Manager m("");
  for (auto _ : state) benchmark::DoNotOptimize(m.parse(lotwList()));
  state.counters["users"] = static_cast<double>(m.Count());
}
BENCHMARK(BM_LoTWParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoTWLookup(benchmark::State& state) {
  karvex::lotwusers::Manager m("");
  m.parse(lotwList());
  const char* calls[] = {"K0AAA", "dl3abc", "XX/W1ABC/P", "Q9NONE"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.Lookup(calls[i++ % 4]));
}
BENCHMARK(BM_LoTWLookup)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
