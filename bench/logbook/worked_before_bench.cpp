// Worked-before latency, the answer the entry strip asks for on every
// keystroke, on the generated log of 1M contacts. The subjects are picked
// from the log itself: a call logged once, the call whose count is nearest
// 1,000 and the entity whose count is nearest 50,000 (asked for with a call
// never logged, as when a new station of that entity is typed). The call
// cases are asked as the page asks the store without a country file (entity
// 0: the entity of the call's newest contact), so they include the entity
// part; the "call only" cases leave the entity out to show the split.
//
// On SQLite the store keeps an entity's answer until the log changes, so
// the plain cases show the answer while a call is typed (the entity read
// before); the "cold" cases ask a fresh store each time, as the first
// keystroke after a change to the log does.
//
// The logbook is generated once into $KARVEX_BENCH_DATA (default: a
// "karvex-bench" folder in the temporary folder) and reused.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "logbook/qso/repo.h"

namespace karvex::bench {
namespace {

constexpr std::int64_t kLogSize = 1'000'000;

struct Subjects {
  std::shared_ptr<db::DB> db;
  std::string rare_call;
  std::string busy_call;
  std::int64_t busy_count = 0;
  std::int64_t entity = 0;
  std::int64_t entity_count = 0;
};

[[noreturn]] void Die(const std::string& what) {
  fmt::print(stderr, "worked-before bench: {}\n", what);
  std::exit(1);
}

const Subjects& Log() {
  static const Subjects subjects = [] {
    Subjects s;
    s.db = GeneratedLogbook(kLogSize);
    auto rare = s.db->QueryRow(
        "SELECT callsign FROM qso GROUP BY callsign HAVING COUNT(*) = 1 ORDER BY callsign LIMIT 1");
    if (!rare) Die("rare call: " + rare.error().text);
    s.rare_call = rare->Text(0);
    auto busy = s.db->QueryRow(
        "SELECT callsign, COUNT(*) AS n FROM qso GROUP BY callsign ORDER BY ABS(n - 1000), callsign LIMIT 1");
    if (!busy) Die("busy call: " + busy.error().text);
    s.busy_call = busy->Text(0);
    s.busy_count = busy->Int(1);
    auto entity = s.db->QueryRow(
        "SELECT dxcc, COUNT(*) AS n FROM qso WHERE dxcc IS NOT NULL GROUP BY dxcc ORDER BY ABS(n - 50000), dxcc "
        "LIMIT 1");
    if (!entity) Die("entity: " + entity.error().text);
    s.entity = entity->Int(0);
    s.entity_count = entity->Int(1);
    return s;
  }();
  return subjects;
}

void Ask(benchmark::State& state, const std::string& call, std::int64_t entity, bool cold = false) {
  qso::Repo repo(Log().db);
  qso::WorkedBefore answer;
  for (auto _ : state) {
    qso::Repo fresh(Log().db);
    auto st = (cold ? fresh : repo).WorkedBefore(call, entity, answer);
    if (!st) {
      state.SkipWithError(st.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(answer.entries.data());
  }
  state.SetLabel(fmt::format("{} entity {}", call, answer.dxcc));
  state.counters["call_qsos"] = static_cast<double>(answer.count);
  state.counters["entity_qsos"] = static_cast<double>(answer.dxcc_count);
}

void BM_WorkedBeforeRareCall(benchmark::State& state) { Ask(state, Log().rare_call, 0); }
void BM_WorkedBeforeCall1000(benchmark::State& state) { Ask(state, Log().busy_call, 0); }
void BM_WorkedBeforeEntity50000(benchmark::State& state) { Ask(state, "ZZ9ZZZ", Log().entity); }
void BM_WorkedBeforeRareCallCold(benchmark::State& state) { Ask(state, Log().rare_call, 0, true); }
void BM_WorkedBeforeCall1000Cold(benchmark::State& state) { Ask(state, Log().busy_call, 0, true); }
void BM_WorkedBeforeEntity50000Cold(benchmark::State& state) { Ask(state, "ZZ9ZZZ", Log().entity, true); }
void BM_WorkedBeforeRareCallOnly(benchmark::State& state) { Ask(state, Log().rare_call, -1); }
void BM_WorkedBeforeCall1000Only(benchmark::State& state) { Ask(state, Log().busy_call, -1); }

// The first question after a contact was logged: the contact (of the
// subject's entity) is added through the same store outside the timing, as
// the entry strip logs it, then the answer is timed. The contacts added are
// deleted again at the end, so the log keeps its size.
void AskAfterLogging(benchmark::State& state, const std::string& call, std::int64_t entity) {
  qso::Repo repo(Log().db);
  qso::WorkedBefore answer;
  (void)repo.WorkedBefore(call, entity, answer);  // as typed before logging
  const std::int64_t logged_entity = entity > 0 ? entity : answer.dxcc;
  std::vector<std::int64_t> added;
  for (auto _ : state) {
    state.PauseTiming();
    qso::QSO q;
    q.callsign = call;
    q.band = "20m";
    q.mode = "FT8";
    q.dxcc = logged_entity;
    q.country = "Bench";
    auto id = repo.Add(q);
    if (!id) {
      state.SkipWithError(id.error().text.c_str());
      break;
    }
    added.push_back(*id);
    state.ResumeTiming();
    auto st = repo.WorkedBefore(call, entity, answer);
    if (!st) {
      state.SkipWithError(st.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(answer.entries.data());
  }
  (void)repo.DeleteMany(added);
  state.SetLabel(fmt::format("{} entity {}", call, answer.dxcc));
  state.counters["call_qsos"] = static_cast<double>(answer.count);
  state.counters["entity_qsos"] = static_cast<double>(answer.dxcc_count);
}

void BM_WorkedBeforeRareCallAfterLogging(benchmark::State& state) { AskAfterLogging(state, Log().rare_call, 0); }
void BM_WorkedBeforeCall1000AfterLogging(benchmark::State& state) { AskAfterLogging(state, Log().busy_call, 0); }
void BM_WorkedBeforeEntity50000AfterLogging(benchmark::State& state) {
  AskAfterLogging(state, "ZZ9ZZZ", Log().entity);
}
BENCHMARK(BM_WorkedBeforeRareCallAfterLogging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_WorkedBeforeCall1000AfterLogging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_WorkedBeforeEntity50000AfterLogging)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

BENCHMARK(BM_WorkedBeforeRareCall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkedBeforeCall1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkedBeforeEntity50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkedBeforeRareCallCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkedBeforeCall1000Cold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkedBeforeEntity50000Cold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkedBeforeRareCallOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorkedBeforeCall1000Only)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace karvex::bench

BENCHMARK_MAIN();
