// The designer's page operations that carry the most work: the proposals of
// five 24-megapixel JPEGs (target: under 3 s), beside the five analyses
// alone as the reference; and the card fonts as the page receives them
// through the operation table, beside encoding the same bytes in base64
// alone as the reference.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../report.h"
#include "bench_photos.h"
#include "core/db/migrate.h"
#include "qslcard/assets.h"
#include "qslcard/placement.h"
#include "qslcard/service.h"
#include "core/secret/cipher.h"

namespace {

namespace fs = std::filesystem;
using namespace karvex;
using namespace karvex::qslcard;

struct Station {
  std::shared_ptr<db::DB> db;
  std::shared_ptr<profile::Repo> profiles;
  std::unique_ptr<Service> service;

  Station() {
    db = *db::OpenSQLiteTemp();
    (void)db::Migrate(*db, {});
    profiles = std::make_shared<profile::Repo>(db);
    profile::Profile me;
    me.name = "Home";
    me.callsign = "DL1ABC";
    me.op_name = "Anna";
    me.my_cq_zone = 14;
    me.my_itu_zone = 28;
    (void)profiles->Save(me);
    (void)profiles->SetActive(me.id);
    service = std::make_unique<Service>(Service::Deps{
        .dataDir = [] { return (fs::temp_directory_path() / "karvex-qsldesigner-bench").string(); },
        .profiles = [this] { return profiles; },
        .fontDirs = [] { return std::vector<fs::path>{}; },
    });
    service->OpenTemplates(db);
  }
};

std::vector<std::string> fivePhotos() {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) paths.push_back(bench::MakeJPEG(6000, 4000, i));
  return paths;
}

void BM_GenerateProposals(benchmark::State& state) {
  Station s;
  const auto paths = fivePhotos();
  for (auto _ : state) {
    auto out = s.service->QSLGenerateProposals(paths);
    if (!out) state.SkipWithError(out.error().text.c_str());
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}
BENCHMARK(BM_GenerateProposals)->Unit(benchmark::kMillisecond);

// The reference: the five analyses the proposals start with.
void BM_AnalyzeFive(benchmark::State& state) {
  const auto paths = fivePhotos();
  for (auto _ : state) {
    for (const auto& p : paths) {
      auto a = AnalyzePhoto(p);
      benchmark::DoNotOptimize(a);
    }
  }
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}
BENCHMARK(BM_AnalyzeFive)->Unit(benchmark::kMillisecond);

void BM_FontsThroughTheBridge(benchmark::State& state) {
  Station s;
  bridge::OperationTable table;
  s.service->RegisterOperations(table);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = table.Answer("QSLFonts", nlohmann::json::array());
    if (!r) state.SkipWithError(r.error().c_str());
    std::string text = std::move(*r).Text();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FontsThroughTheBridge)->Unit(benchmark::kMillisecond);

// The reference: the same font files in base64, nothing else.
void BM_FontsBase64Only(benchmark::State& state) {
  auto fonts = Fonts({});
  for (auto _ : state) {
    for (const auto& f : *fonts) {
      auto b64 = secret::EncodeBase64(std::span(reinterpret_cast<const unsigned char*>(f.bytes.data()), f.bytes.size()));
      benchmark::DoNotOptimize(b64);
    }
  }
}
BENCHMARK(BM_FontsBase64Only)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
