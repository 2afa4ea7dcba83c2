// A page of the log as the page asks for it, on the generated log of 1M
// contacts: the default view (500 contacts), a filtered view (band 20m,
// 10,000 contacts) and "All" (200,000 contacts). Each is timed as the shells
// carry it, from the operation to the frame's text (what remains is the
// socket), and beside it, in the same run, the store's share (the same page
// walked with nothing written) and the earlier road (the page as a list of
// records, then a JSON tree, then its text). The JSON share is the first
// minus the second.
//
// The 200,000-contact page also reports memory: the resident size's peak
// growth while the page is made and sent, and what stays once the frame is
// gone and the shell has handed back what it freed.
//
// The logbook is generated once into $KARVEX_BENCH_DATA and reused.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "../loggen.h"
#include "app/app.h"
#include "platform/shell/calls.h"
#include "logbook/qso/repo.h"

namespace karvex::bench {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kLogSize = 1'000'000;

struct Bridge {
  std::filesystem::path data = DataDir() / "bridge-bench-app";
  std::unique_ptr<app::App> app;
  bridge::OperationTable table;
  std::shared_ptr<qso::Repo> repo;

  Bridge() {
    std::filesystem::create_directories(data);
    app = std::make_unique<app::App>(data.string());
    repo = std::make_shared<qso::Repo>(GeneratedLogbook(kLogSize));
    app->qso.store(repo);
    app->logbook->RegisterOperations(table);
  }
};

Bridge& TheBridge() {
  static auto* b = new Bridge();
  return *b;
}

Json Filter(std::int64_t limit, bool band20m) {
  Json f = {{"limit", limit}};
  if (band20m) f["conditions"] = Json::array({{{"field", "band"}, {"op", "eq"}, {"value", "20m"}}});
  return f;
}

// The answer as a shell sends it: the frame's text.
std::string Frame(const Json& filter) {
  return shell::ReplyFrame(7, TheBridge().table.Answer("ListQSOFiltered", Json::array({filter})));
}

void Report(benchmark::State& state, std::int64_t rows, std::size_t bytes) {
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["bytes_per_row"] = rows > 0 ? static_cast<double>(bytes) / static_cast<double>(rows) : 0;
}

// The frame, as the shells make it now.
void BridgeFrame(benchmark::State& state, std::int64_t limit, bool band20m) {
  const Json filter = Filter(limit, band20m);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string frame = Frame(filter);
    if (frame.find("\"error\"") < 40) state.SkipWithError(frame.c_str());
    bytes = frame.size();
    benchmark::DoNotOptimize(frame);
  }
  Report(state, Json::parse(Frame(filter))["result"].size(), bytes);
}

// The store's share: the same page walked, each contact read and dropped.
void StoreWalk(benchmark::State& state, std::int64_t limit, bool band20m) {
  const auto filter = Filter(limit, band20m).get<qso::QueryFilter>();
  std::int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    auto st = TheBridge().repo->VisitFiltered(filter, [&](const qso::QSO& q) -> Status {
      benchmark::DoNotOptimize(q);
      ++rows;
      return {};
    });
    if (!st) state.SkipWithError(st.error().text.c_str());
  }
  Report(state, rows, 0);
}

// The earlier road: a list of records, a JSON tree, its text.
void TreeFrame(benchmark::State& state, std::int64_t limit, bool band20m) {
  const auto filter = Filter(limit, band20m).get<qso::QueryFilter>();
  std::int64_t rows = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto list = TheBridge().repo->ListFiltered(filter);
    if (!list) state.SkipWithError(list.error().text.c_str());
    rows = static_cast<std::int64_t>(list->size());
    Json reply = {{"id", 7}, {"result", *list}};
    std::string frame = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame);
  }
  Report(state, rows, bytes);
}

BENCHMARK_CAPTURE(BridgeFrame, Page500, 500, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StoreWalk, Page500, 500, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TreeFrame, Page500, 500, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BridgeFrame, Filtered20m, 10'000, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(StoreWalk, Filtered20m, 10'000, true)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(TreeFrame, Filtered20m, 10'000, true)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Memory of a page of 200,000 contacts. ---------------------------------------

// Resident size now and its peak since the last ResetPeak, in MB.
double StatusMB(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The frame of the page, made the way `tree` says: as now, or by the earlier
// road (records, a JSON tree, its text).
std::size_t AllPageFrame(const Json& filter, bool tree) {
  if (!tree) return Frame(filter).size();
  auto list = TheBridge().repo->ListFiltered(filter.get<qso::QueryFilter>());
  if (!list) return 0;
  Json reply = {{"id", 7}, {"result", *list}};
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

void AllPage(benchmark::State& state, bool tree) {
  const Json filter = Filter(200'000, false);
  TheBridge();  // the logbook opened before measuring
  double before = 0, peak = 0, after = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before = StatusMB("VmRSS:");
    ResetPeak();
    state.ResumeTiming();
    bytes = AllPageFrame(filter, tree);
    shell::AfterFrameSent(bytes);  // as the shells do once the frame is sent
    state.PauseTiming();
    peak = StatusMB("VmHWM:");
    after = StatusMB("VmRSS:");
    state.ResumeTiming();
  }
  if (bytes == 0) state.SkipWithError("no page");
  state.counters["frame_MB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["rss_peak_growth_MB"] = peak - before;
  state.counters["rss_after_growth_MB"] = after - before;
}
BENCHMARK_CAPTURE(StoreWalk, AllPageStore, 200'000, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(AllPage, Now, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(AllPage, EarlierTree, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace karvex::bench

BENCHMARK_MAIN();
