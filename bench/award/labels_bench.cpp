// The award labels of contacts: RecomputeAllAwardRefs over a generated log of
// 100,000 contacts with the 20 catalog awards and their built-in reference
// lists (target: under 10 s, every row written), and the references of one
// contact as the QSO editor asks for them 250 ms after each change (target:
// under 100 ms, matching context included).
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "../loggen.h"
#include "../report.h"
#include "app/app.h"
#include "awards/engine/catalog.h"
#include "awards/refs/builtin.h"
#include "awards/refs/repo.h"
#include "core/db/db.h"
#include "core/settings/store.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kContacts = 100'000;

// An App over the generated log and a settings database of its own whose
// reference store holds every built-in list of the catalog's awards.
struct Fixture {
  fs::path dir;
  std::shared_ptr<karvex::db::DB> log;
  std::unique_ptr<karvex::app::App> app;
  std::int64_t refs = 0;

  Fixture() {
    dir = fs::temp_directory_path() / ("karvex-labels-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto settingsDb = karvex::db::Open((dir / "settings.db").string());
    auto logbook = karvex::bench::EnsureLogbook(karvex::bench::DataDir() / "labels-100000.db", kContacts);
    if (!settingsDb || !logbook) std::abort();
    log = *logbook;
    app = std::make_unique<karvex::app::App>((dir / "data").string());
    app->settings = std::make_shared<karvex::settings::Store>(*settingsDb);
    app->awards->OpenReferences(*settingsDb);
    for (const auto& def : karvex::award::Defaults()) {
      auto list = karvex::awardref::BuiltinRefs(karvex::award::CodeKey(def.Code));
      if (!list || list->empty()) continue;
      refs += app->awards->awardRefs()->ReplaceAll(def.Code, *list).value_or(0);
    }
    app->openLogbook->qso.store(std::make_shared<karvex::qso::Repo>(log));
  }
  ~Fixture() {
    app->tasks.Drain();
    app.reset();
    fs::remove_all(dir);
  }
};

void BM_RecomputeAllAwardRefs(benchmark::State& state) {
  Fixture f;
  std::int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)f.log->Exec("UPDATE qso SET award_refs = NULL", {});
    state.ResumeTiming();
    written = f.app->awards->RecomputeAllAwardRefs().value_or(-1);
  }
  state.counters["written"] = static_cast<double>(written);
  state.counters["list_refs"] = static_cast<double>(f.refs);
  karvex::bench::ReportRows(state, static_cast<double>(kContacts));
}
BENCHMARK(BM_RecomputeAllAwardRefs)->Unit(benchmark::kMillisecond)->Iterations(3);

// A second recompute finds nothing to write: the read and the matching alone.
void BM_RecomputeAllUnchanged(benchmark::State& state) {
  Fixture f;
  (void)f.app->awards->RecomputeAllAwardRefs();
  std::int64_t written = 0;
  for (auto _ : state) written = f.app->awards->RecomputeAllAwardRefs().value_or(-1);
  state.counters["written"] = static_cast<double>(written);
}
BENCHMARK(BM_RecomputeAllUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ComputeQSOAwardRefs(benchmark::State& state) {
  Fixture f;
  karvex::bench::LogGenerator gen(1000);
  karvex::qso::QSO q = gen.Next();
  q.pota_ref = "US-0001";
  q.state = "MA";
  std::size_t earned = 0;
  for (auto _ : state) earned = f.app->awards->ComputeQSOAwardRefs(q).size();
  state.counters["earned"] = static_cast<double>(earned);
}
BENCHMARK(BM_ComputeQSOAwardRefs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
