// A large ADIF import in bounded memory: a generated file of three million
// compact records (about fifteen fields each, as digital-mode programs write
// them) imported into an empty logbook, read from the file in pieces (target:
// peak resident memory under 300 MB), beside the reference of the same import
// from the file's whole text loaded first. Each runs in a process of its own,
// so that the peak memory reported is its own. The same import of one and of
// ten million records, run by hand (--benchmark_filter with the count), shows
// how the peak grows with the file.
//
// Files are generated once into $KARVEX_BENCH_DATA and reused by later runs
// (the ten-million one takes 2.7 GB).
#include <benchmark/benchmark.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../loggen.h"
#include "../report.h"
#include "interchange/adif/importer.h"
#include "interchange/adif/seen_keys.h"
#include "interchange/adif/writer.h"
#include "core/db/db.h"
#include "core/files/files.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"

namespace karvex::adif {
namespace {

namespace fs = std::filesystem;

// The file is written a record at a time, so that making it leaves no mark
// on the peak memory of the import measured after it.
fs::path LargeFile(std::int64_t records) {
  fs::path p = bench::DataDir() / fmt::format("import-large-{}.adi", records);
  if (fs::exists(p)) return p;
  const fs::path part = p.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << "Generated import\n<ADIF_VER:5>3.1.7 <EOH>\n";
    bench::LogGenerator gen(records, 5151);
    for (std::int64_t i = 0; i < records; ++i) {
      out << SingleRecordADIF(bench::ImportFields(gen.Next()));
    }
  }
  fs::rename(part, p);
  return p;
}

// An empty logbook, removed when it goes.
struct EmptyLog {
  fs::path path = bench::DataDir() / "import-large-work.db";
  std::shared_ptr<db::DB> db;
  EmptyLog() {
    Remove();
    db = *db::Open(path.string());
  }
  ~EmptyLog() {
    db->Close();
    Remove();
  }
  void Remove() {
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(path.string() + end);
  }
};

void runImport(benchmark::State& state, bool whole) {
  const std::int64_t records = state.range(0);
  const fs::path file = LargeFile(records);
  ImportResult result;
  for (auto _ : state) {
    state.PauseTiming();
    auto log = std::make_unique<EmptyLog>();
    qso::Repo repo(log->db);
    Importer im;
    im.Repo = &repo;
    im.SkipDuplicates = true;
    state.ResumeTiming();
    ImportOutcome out;
    if (whole) {
      auto text = files::ReadFile(file.string());
      if (!text) return state.SkipWithError(text.error().text.c_str());
      out = im.ImportBytes(*text);
    } else {
      out = im.ImportFile(file);
    }
    state.PauseTiming();
    if (!out.error) state.SkipWithError(out.error.error().text.c_str());
    result = out.result;
    log.reset();
    state.ResumeTiming();
  }
  state.counters["total"] = static_cast<double>(result.total);
  state.counters["imported"] = static_cast<double>(result.imported);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
  bench::ReportRows(state, static_cast<double>(records));
}

void BM_ImportLargeFileInPieces(benchmark::State& state) { runImport(state, false); }
// The reference: the file's whole text read into memory first, as the
// import once did.
void BM_ImportLargeFileWhole(benchmark::State& state) { runImport(state, true); }

// The duplicate-key set alone, at the size of the largest file met (28.7
// million records, 2.15 GB): every key entered, then every tenth asked again
// (most answers read from a run on disk). Its peak memory, beside the import's
// at ten million, tells what such a file's import peaks at; the reference is
// the same keys made and dropped. The keys are made from their number, in the
// form and of the length of real ones: the log generator holds more memory
// at this size than the set.
std::string NumberedKey(std::int64_t i) {
  static constexpr const char* kPrefixes[] = {"DL", "K", "W", "G", "F", "JA", "VK", "PA", "OK", "SP", "EA", "I"};
  static constexpr const char* kBands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
  static constexpr const char* kModes[] = {"FT8", "CW", "SSB", "FT4", "RTTY"};
  const auto minute = std::chrono::sys_days(std::chrono::year(2000) / 1 / 1) + std::chrono::minutes(i);
  const auto n = static_cast<std::uint64_t>(i) * 2654435761u;  // calls spread, not in the order of the minutes
  const char suffix[] = {static_cast<char>('A' + n % 26), static_cast<char>('A' + n / 26 % 26),
                         static_cast<char>('A' + n / 676 % 26), '\0'};
  return fmt::format("{}{}{}|{:%Y-%m-%dT%H:%M}|{}|{}", kPrefixes[n / 17576 % 12], n / 210912 % 10, suffix, minute,
                     kBands[n / 2109120 % 10], kModes[i % 5]);
}

void runKeySet(benchmark::State& state, bool keep) {
  const std::int64_t keys = state.range(0);
  std::int64_t fresh = 0, again = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    SeenKeys seen({bench::DataDir().string()});
    if (keep && !seen.Reserve(static_cast<std::size_t>(keys))) return state.SkipWithError("no room for the keys");
    for (int pass = 0; pass < 2; ++pass) {
      for (std::int64_t i = 0; i < keys; i += pass == 0 ? 1 : 10) {
        const std::string key = NumberedKey(i);
        if (!keep) {
          benchmark::DoNotOptimize(key.data());
          continue;
        }
        auto in = seen.Insert(key);
        if (!in) return state.SkipWithError(in.error().text.c_str());
        (*in ? fresh : again) += 1;
      }
    }
    runs = seen.Runs();
  }
  state.counters["new"] = static_cast<double>(fresh);
  state.counters["again"] = static_cast<double>(again);
  state.counters["runs"] = static_cast<double>(runs);
  bench::ReportRows(state, static_cast<double>(keys + keys / 10));
}

void BM_DuplicateKeySet(benchmark::State& state) { runKeySet(state, true); }
void BM_DuplicateKeysMadeOnly(benchmark::State& state) { runKeySet(state, false); }

BENCHMARK(BM_DuplicateKeySet)
    ->Arg(10'000'000)
    ->Arg(28'700'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_DuplicateKeysMadeOnly)->Arg(28'700'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK(BM_ImportLargeFileInPieces)
    ->Arg(3'000'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_ImportLargeFileWhole)->Arg(3'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace karvex::adif

BENCHMARK_MAIN();
