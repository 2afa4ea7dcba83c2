// App::awardDefs, which every award operation calls (target: under 2 ms), on
// a real settings store: with nothing stored, and with a stored list of the
// 20 catalog awards of which 3 are older unedited copies and one is the
// user's own. BM_ReadCatalog is the parse of all 20 catalog files that a
// read would cost if the immutable catalog were not parsed once;
// BM_ReadCatalogDefs that of its definitions alone, which the first read
// parses.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "awards/engine/catalog.h"
#include "core/db/db.h"
#include "core/settings/store.h"

namespace {

namespace fs = std::filesystem;
using karvex::award::Def;

struct Fixture {
  fs::path dir;
  std::unique_ptr<karvex::app::App> app;

  explicit Fixture(bool stored) {
    dir = fs::temp_directory_path() / ("karvex-award-bench-" + std::to_string(::getpid()) + (stored ? "-s" : "-e"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto db = karvex::db::Open((dir / "settings.db").string());
    if (!db) std::abort();
    app = std::make_unique<karvex::app::App>((dir / "data").string());
    app->settings = std::make_shared<karvex::settings::Store>(*db);
    if (stored) {
      auto defs = karvex::award::Defaults();
      for (int i : {1, 5, 14}) defs[i].Version = 0;  // older copies: replaced on read
      Def mine;
      mine.Code = "MYAWARD";
      mine.Type = "QSOFIELDS";
      mine.Field = "qth";
      defs.push_back(mine);
      if (!app->settings->SetGlobal("awards.defs", karvex::award::EncodeDefs(defs))) std::abort();
    }
  }
  ~Fixture() {
    app.reset();
    fs::remove_all(dir);
  }
};

void BM_AwardDefs(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  f.app->awards->awardDefs();  // the first read loads the settings and parses the catalog
  for (auto _ : state) benchmark::DoNotOptimize(f.app->awards->awardDefs());
}
BENCHMARK(BM_AwardDefs)->Arg(0)->Arg(1)->ArgName("stored")->Unit(benchmark::kMicrosecond);

void BM_ReadCatalog(benchmark::State& state) {
  auto source = karvex::award::BuiltinSource();
  for (auto _ : state) benchmark::DoNotOptimize(karvex::award::ReadCatalog(source));
}
BENCHMARK(BM_ReadCatalog)->Unit(benchmark::kMillisecond);

// The definitions alone, as the first award operation after a start reads
// them: the reference lists are skipped.
void BM_ReadCatalogDefs(benchmark::State& state) {
  auto source = karvex::award::BuiltinSource();
  for (auto _ : state) benchmark::DoNotOptimize(karvex::award::ReadCatalogDefs(source));
}
BENCHMARK(BM_ReadCatalogDefs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
