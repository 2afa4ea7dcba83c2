// An online reference list of 200,000 POTA parks (more than the real list
// holds) fetched from the loopback HTTPS server, parsed from the spooled
// body and stored whole: the time a user waits after "update", and the
// peak memory of the process while the rows are held.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "awards/refs/importers.h"
#include "awards/refs/repo.h"
#include "core/db/db.h"
#include "testsupport/http_stub.h"
#include "../report.h"

namespace {

namespace fs = std::filesystem;
using namespace karvex;

constexpr int kRows = 200'000;

std::string potaList() {
  std::string body = "reference,name,active,entityId,locationDesc,latitude,longitude,grid\n";
  for (int i = 0; i < kRows; ++i) {
    body += fmt::format("K-{:06},\"Lake {} State Park, Unit {}\",{},{},US-{:02},40.{:04},-105.{:04},DN70\n", i, i, i % 7,
                        i % 50 == 0 ? 0 : 1, 291, i % 60, i % 10000, i % 9999);
  }
  return body;
}

void BM_DownloadParseStore(benchmark::State& state) {
  testing::HttpStub stub(testing::HttpStub::Scheme::Https);
  stub.Answer("/all_parks.csv", testing::StubAnswer::Ok(potaList(), "text/csv"));
  const fs::path dir = fs::temp_directory_path() / ("karvex-refdl-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto opened = db::Open((dir / "settings.db").string());
  if (!opened) std::abort();
  awardref::Repo repo(*opened);
  awardref::DownloadOptions opts;
  opts.hosts["POTA"] = stub.Url("/");
  opts.caFile = stub.CaFile();
  opts.workDir = dir;
  std::int64_t stored = 0;
  for (auto _ : state) {
    auto rows = awardref::Download({}, "POTA", opts);
    if (!rows) {
      state.SkipWithError(rows.error().text.c_str());
      break;
    }
    auto n = repo.ReplaceAll("POTA", *rows);
    if (!n) {
      state.SkipWithError(n.error().text.c_str());
      break;
    }
    stored = *n;
  }
  state.counters["stored"] = static_cast<double>(stored);
  bench::ReportRows(state, kRows);
  (*opened)->Close();
  fs::remove_all(dir);
}
BENCHMARK(BM_DownloadParseStore)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
