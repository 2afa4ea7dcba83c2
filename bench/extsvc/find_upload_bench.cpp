// The upload candidate search of the QSL manager over generated logbooks of
// 100,000 and 200,000 contacts, none of them sent to QRZ yet, so that every
// contact matches: the page operation answered as the shell answers the
// page, up to the JSON text the page receives. Beside it, the
// store's query alone (the records read, nothing encoded).
// Target: under 2 s for 100,000 matches.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "online/logbooks/service.h"

namespace {

using namespace karvex;
using Json = nlohmann::json;

std::shared_ptr<qso::Repo> logbook(std::int64_t n) {
  return std::make_shared<qso::Repo>(bench::GeneratedLogbook(n));
}

void BM_FindQSOsForUpload(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto repo = logbook(n);
  extsvc::AppService svc(extsvc::AppService::Deps{.logbook = [repo] { return repo; }});
  bridge::OperationTable table;
  svc.RegisterOperations(table);
  std::size_t bytes = 0, matched = 0;
  for (auto _ : state) {
    auto reply = table.Answer("FindQSOsForUpload", Json::array({"qrz", ""}));
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      return;
    }
    bytes = std::move(*reply).Text().size();
  }
  // Counted once, out of the timing: the page never reads the text back.
  matched = table.Call("FindQSOsForUpload", Json::array({"qrz", ""})).value().size();
  if (matched != static_cast<std::size_t>(n)) {
    state.SkipWithError(fmt::format("{} of {} matched", matched, n).c_str());
  }
  state.counters["matched"] = static_cast<double>(matched);
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FindQSOsForUpload)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListForUploadFull(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto repo = logbook(n);
  std::size_t matched = 0;
  for (auto _ : state) {
    auto rows = repo->ListForUploadFull("qrzcom_qso_upload_status", "");
    if (!rows) {
      state.SkipWithError(rows.error().text.c_str());
      return;
    }
    matched = rows->size();
  }
  state.counters["matched"] = static_cast<double>(matched);
}
BENCHMARK(BM_ListForUploadFull)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
