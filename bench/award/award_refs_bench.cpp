// The award reference store on a real settings database with a list of
// 200,000 references (the size of the largest online lists and then some):
// replacing the list whole (target: under 2 s), the reference editor's
// search, run 200 ms after each key (target: under 50 ms), and the counts
// of every list shown in the lists' overview.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "awardref/builtin.h"
#include "awardref/repo.h"
#include "db/db.h"
#include "../report.h"

namespace {

namespace fs = std::filesystem;
using karvex::awardref::Ref;
using karvex::awardref::Repo;

constexpr int kRows = 200'000;

std::vector<Ref> parks() {
  static const char* kWords[] = {"Lake", "River", "Forest", "Mountain", "Valley", "Island", "Canyon", "Prairie"};
  std::vector<Ref> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    Ref r;
    r.Code = fmt::format("XX-{:06}", i);
    r.Name = fmt::format("{} {} State Park", kWords[i % 8], i);
    r.DXCC = 1 + i % 340;
    r.Group = fmt::format("Region {}", i % 60);
    out.push_back(std::move(r));
  }
  return out;
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<karvex::db::DB> db;
  std::unique_ptr<Repo> repo;

  explicit Fixture(bool filled) {
    dir = fs::temp_directory_path() / ("karvex-awardref-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = karvex::db::Open((dir / "settings.db").string());
    if (!opened) std::abort();
    db = *opened;
    repo = std::make_unique<Repo>(db);
    if (!filled) return;
    if (!repo->ReplaceAll("POTA", parks())) std::abort();
    for (const char* code : {"WAC", "WAS", "WAZ", "DDFM", "DXCC", "USA-CA"}) {
      if (!repo->ReplaceAll(code, *karvex::awardref::BuiltinRefs(code))) std::abort();
    }
  }
  ~Fixture() {
    repo.reset();
    db.reset();
    fs::remove_all(dir);
  }
};

void BM_ReplaceAll(benchmark::State& state) {
  Fixture f(false);
  const auto list = parks();
  for (auto _ : state) {
    auto n = f.repo->ReplaceAll("POTA", list);
    if (!n || *n != kRows) state.SkipWithError("replace failed");
  }
  karvex::bench::ReportRows(state, kRows);
}
BENCHMARK(BM_ReplaceAll)->Unit(benchmark::kMillisecond)->Iterations(3);

// "9999" is in few codes and names, so the whole list is scanned; "lake"
// fills the page of 50 early; with DXCC 291 both conditions apply.
void BM_Search(benchmark::State& state) {
  static Fixture f(true);
  const char* texts[] = {"9999", "lake", "lake"};
  const std::int64_t dxcc[] = {0, 0, 291};
  const auto i = state.range(0);
  for (auto _ : state) {
    auto found = f.repo->Search("POTA", texts[i], dxcc[i], 50);
    if (!found) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Search)->DenseRange(0, 2)->ArgName("case")->Unit(benchmark::kMillisecond);

void BM_Counts(benchmark::State& state) {
  static Fixture f(true);
  for (auto _ : state) {
    auto counts = f.repo->Counts();
    if (!counts || counts->size() != 7) state.SkipWithError("counts failed");
    benchmark::DoNotOptimize(counts);
  }
}
BENCHMARK(BM_Counts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
