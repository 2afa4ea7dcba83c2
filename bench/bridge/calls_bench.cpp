// Reading the page's calls: a call carrying many records (an import of
// contacts, a list of reference rows) must be read in time linear in its
// size, since the page's other calls and events wait meanwhile. 100,000
// objects are to be read in under 1 s. Beside it, on the same call, the
// plain parser with no bound on nesting (what the JSON library itself costs)
// and the callback parser that leaves out deep values as it goes, which
// rescans the enclosing list after every object it closes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "platform/shell/calls.h"

namespace karvex::bench {
namespace {

using Json = nlohmann::json;

// CallText is a call frame whose one argument is a list of `rows` contacts.
std::string CallText(std::int64_t rows) {
  std::string text = R"({"id":7,"op":"ImportRows","args":[[)";
  for (std::int64_t i = 0; i < rows; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(
        R"({{"call":"K{}AA","band":"20m","mode":"FT8","freq_hz":14074{:03},"qso_date":"20260517",)"
        R"("time_on":"140509","rst_sent":"-10","extras":{{"SIG":"POTA","SIG_INFO":"K-{:04}"}}}})",
        i % 10, i % 1000, i % 10000);
  }
  text += "]]}";
  return text;
}

void ReadCall(benchmark::State& state) {
  const std::string text = CallText(state.range(0));
  for (auto _ : state) {
    auto call = shell::ReadCallFrame(text);
    if (!call || call->args[0].size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the call was not read whole");
      return;
    }
    benchmark::DoNotOptimize(call);
  }
  state.counters["objects_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(text.size()) * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void CallbackParser(benchmark::State& state) {
  const std::string text = CallText(state.range(0));
  for (auto _ : state) {
    Json frame = Json::parse(
        text.begin(), text.end(),
        [](int depth, Json::parse_event_t event, Json&) {
          const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
          return !(opens && depth >= shell::kMaxNesting);
        },
        false);
    benchmark::DoNotOptimize(frame);
  }
}

void PlainParse(benchmark::State& state) {
  const std::string text = CallText(state.range(0));
  for (auto _ : state) {
    Json frame = Json::parse(text);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(PlainParse)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ReadCall)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CallbackParser)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace karvex::bench

BENCHMARK_MAIN();
