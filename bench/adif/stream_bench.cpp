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
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../loggen.h"
#include "../report.h"
#include "adif/importer.h"
#include "adif/writer.h"
#include "db/db.h"
#include "files/files.h"
#include "qso/qso.h"
#include "qso/repo.h"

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
      const qso::QSO full = gen.Next();
      qso::QSO q;
      q.callsign = full.callsign;
      q.qso_date = full.qso_date;
      q.qso_date_off = full.qso_date_off;
      q.band = full.band;
      q.mode = full.mode;
      q.submode = full.submode;
      q.freq_hz = full.freq_hz;
      q.rst_sent = full.rst_sent;
      q.rst_rcvd = full.rst_rcvd;
      q.grid = full.grid;
      q.name = full.name;
      q.station_callsign = full.station_callsign;
      q.operator_ = full.operator_;
      q.my_grid = full.my_grid;
      q.tx_pwr = full.tx_pwr;
      q.comment = full.comment;
      out << SingleRecordADIF(q);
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
