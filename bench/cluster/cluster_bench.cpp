// Lines per second through the two spot parsers, the way a session calls
// them: every line tried as a live spot, and as a listing row when it is not
// one. The capture mixes live spots, listing rows and console chatter.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../report.h"
#include "cluster/nodes/spot.h"

namespace {

constexpr int kLines = 100'000;

std::vector<std::string> Capture() {
  static const char* calls[] = {"JA1XYZ", "PY2XYZ", "VK0AB", "EA8/DL1ABC", "ZS6XYZ", "K1ABC/P", "3B8CW"};
  static const char* spotters[] = {"K1ABC", "DL8LAS-#", "W3LPL", "G4XYZ-2"};
  std::vector<std::string> lines;
  lines.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    double khz = 1800 + (i * 37 % 28000) + (i % 10) / 10.0;
    const char* call = calls[i % 7];
    switch (i % 4) {
      case 0:
      case 1:
        lines.push_back(fmt::format("DX de {}:{:>10.1f}  {:<12} CW 18 dB 25 WPM CQ        {:04}Z {}", spotters[i % 4],
                                    khz, call, i % 2400, i % 3 ? "FN42" : ""));
        break;
      case 2:
        lines.push_back(fmt::format("{:>9.1f}  {:<12} 18-Dec-2026 {:04}Z FT8 -12 dB            <{}>", khz, call,
                                    i % 2400, spotters[i % 4]));
        break;
      default:
        lines.push_back(fmt::format("K1ABC de NODE 18-Dec-2026 {:04}Z node >", i % 2400));
    }
  }
  return lines;
}

void BM_ParseCapture(benchmark::State& state) {
  auto lines = Capture();
  std::size_t spots = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      auto s = karvex::cluster::ParseSpot(l);
      if (!s) s = karvex::cluster::ParseShowDX(l);
      spots += s.has_value();
    }
  }
  benchmark::DoNotOptimize(spots);
  state.counters["spots_per_pass"] = static_cast<double>(spots) / static_cast<double>(state.iterations());
  karvex::bench::ReportRows(state, kLines);
}
BENCHMARK(BM_ParseCapture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
