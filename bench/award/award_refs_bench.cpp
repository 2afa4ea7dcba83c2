// The award reference store on a real settings database with a list of
// 200,000 references (the size of the largest online lists and then some):
// replacing the list whole (target: under 2 s), the reference editor's
// search, run 200 ms after each key (target: under 50 ms; a rare text under
// 10 ms from the search index, beside the same search reading the rows as
// its reference), and the counts of every list shown in the lists'
// overview.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "awards/refs/builtin.h"
#include "awards/refs/repo.h"
#include "core/db/db.h"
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

  std::unique_ptr<Repo> indexed;  // the same database, searched through its index

  explicit Fixture(bool filled, bool index = true) {
    dir = fs::temp_directory_path() / ("karvex-awardref-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = karvex::db::Open((dir / "settings.db").string());
    if (!opened) std::abort();
    db = *opened;
    repo = std::make_unique<Repo>(db);
    indexed = std::make_unique<Repo>(db);
    // As the program does at start: the index is made before the lists are
    // written, so every write below keeps it up to date.
    if (index && !indexed->PrepareSearch()) std::abort();
    if (!filled) return;
    if (!repo->ReplaceAll("POTA", parks())) std::abort();
    for (const char* code : {"WAC", "WAS", "WAZ", "DDFM", "DXCC", "USA-CA"}) {
      if (!repo->ReplaceAll(code, *karvex::awardref::BuiltinRefs(code))) std::abort();
    }
  }
  ~Fixture() {
    repo.reset();
    indexed.reset();
    db.reset();
    fs::remove_all(dir);
  }
};

// Argument 1: with the search index kept up to date by the writes (as in
// the program), 0: without it (the reference).
void BM_ReplaceAll(benchmark::State& state) {
  Fixture f(false, state.range(0) != 0);
  const auto list = parks();
  for (auto _ : state) {
    auto n = f.repo->ReplaceAll("POTA", list);
    if (!n || *n != kRows) state.SkipWithError("replace failed");
  }
  karvex::bench::ReportRows(state, kRows);
}
BENCHMARK(BM_ReplaceAll)->ArgName("indexed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// "9999" is in few codes and names, so reading the rows scans the whole
// list; "lake" fills the page of 50 early; with DXCC 291 both conditions
// apply. Second argument 1: through the search index, 0: reading the rows
// (the reference). Both answers are compared on the first run.
void BM_Search(benchmark::State& state) {
  static Fixture f(true);
  const char* texts[] = {"9999", "lake", "lake"};
  const std::int64_t dxcc[] = {0, 0, 291};
  const auto i = state.range(0);
  const Repo& repo = state.range(1) != 0 ? *f.indexed : *f.repo;
  auto plain = f.repo->Search("POTA", texts[i], dxcc[i], 50);
  auto fast = f.indexed->Search("POTA", texts[i], dxcc[i], 50);
  if (!plain || !fast || *plain != *fast) {
    state.SkipWithError("the index answers otherwise than the rows");
    return;
  }
  for (auto _ : state) {
    auto found = repo.Search("POTA", texts[i], dxcc[i], 50);
    if (!found) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(plain->size());
}
BENCHMARK(BM_Search)
    ->ArgNames({"case", "indexed"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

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
