// Compute of the 20 catalog awards, with the catalog's reference lists, over
// generated logs of 100k and 1M contacts: the inner loop of the award
// tables, statistics and per-contact labels. The generated contacts get the
// fields the awards read that the generic generator leaves empty (US states
// and counties, French postcodes and departments, towns, IOTA references,
// hand-assigned references).
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/engine/catalog.h"
#include "awards/engine/engine.h"
#include "../loggen.h"

namespace {

using karvex::award::RefMeta;

std::vector<RefMeta> parseRefs(const std::string& text) {
  std::vector<RefMeta> rows;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) return rows;
  for (const auto& r : j) {
    RefMeta m;
    m.Code = r.value("code", "");
    m.Name = r.value("name", "");
    m.Group = r.value("group", "");
    m.SubGrp = r.value("subgrp", "");
    m.Pattern = r.value("pattern", "");
    m.Valid = r.value("valid", true);
    rows.push_back(std::move(m));
  }
  return rows;
}

// Fills the award fields the generator does not set, the same way on every run.
void addAwardFields(karvex::qso::QSO& q, std::int64_t i) {
  static const char* kStates[] = {"MA", "NH", "TX", "CA", "NY", "FL", "OH", "WA"};
  static const char* kCounties[] = {"Middlesex", "Harris County", "Los Angeles", "St. Louis"};
  static const char* kTowns[] = {"Toronto, Ontario", "Quebec City", "Vancouver", "Annecy", "Lyon"};
  const auto pick = [i](auto& table, int salt) { return table[(i * 7 + salt) % std::size(table)]; };
  if (q.dxcc == 291) {
    q.state = pick(kStates, 1);
    q.cnty = pick(kCounties, 2);
  }
  if (q.dxcc == 227) {
    if (i % 3 == 0) q.notes = fmt::format("dept D{:02}", 1 + i % 95);
    q.address = fmt::format("{} rue de la Gare, {:02}100 Ville", i % 90, 1 + i % 95);
  }
  q.qth = pick(kTowns, 3);
  if (i % 50 == 0) q.iota = fmt::format("EU-{:03}", i % 200);
  if (i % 97 == 0) {
    if (!q.extras) q.extras.emplace();
    (*q.extras)["APP_KARVEX_AWARDREFS"] = "WAS@MA;DDFM@D75";
  }
}

const std::vector<karvex::qso::QSO>& generatedLog(std::int64_t n) {
  static std::map<std::int64_t, std::vector<karvex::qso::QSO>> logs;
  auto& log = logs[n];
  if (log.empty()) {
    karvex::bench::LogGenerator gen(n);
    log.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      log.push_back(gen.Next());
      addAwardFields(log.back(), i);
    }
  }
  return log;
}

void BM_ComputeCatalog(benchmark::State& state, bool allCores) {
  std::vector<karvex::award::Def> defs;
  karvex::award::RefLists lists;
  for (const auto& entry : karvex::award::Catalog()) {
    defs.push_back(entry.def);
    if (!entry.references.empty()) lists[entry.def.Code] = parseRefs(entry.references);
  }
  const auto& log = generatedLog(state.range(0));
  std::int64_t worked = 0;
  for (auto _ : state) {
    auto results = allCores ? karvex::award::Compute(defs, karvex::award::RangeOf(log), lists, {},
                                                     std::max(1u, std::thread::hardware_concurrency()))
                            : karvex::award::Compute(defs, log, lists);
    worked = 0;
    for (const auto& r : results) worked += r.Worked;
    benchmark::DoNotOptimize(results);
  }
  state.counters["refs_worked"] = static_cast<double>(worked);
  state.counters["qsos_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
// One thread (the reference) and every core.
BENCHMARK_CAPTURE(BM_ComputeCatalog, OneThread, false)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ComputeCatalog, AllCores, true)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ComputeCatalog, OneThread, false)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ComputeCatalog, AllCores, true)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
