// The ADIF import end to end: 100,000 generated records (a tenth of them
// contacts already logged) into a copy of the generated 100,000-contact
// SQLite logbook, with the fix-entity fill from Debian's real cty.dat, in
// skip and update modes (target: 100,000 records a second or more). Beside
// it, where the time goes: reading and conversion, the fill, the duplicate
// keys of the log, and the same import on a copy without the secondary
// indexes (for comparison only: the program always keeps them). The import
// is held against the same rows inserted by the store in one transaction,
// and against itself committing every 500 records. Last, the duplicate test
// of a contact logged by another program, at 100,000, 500,000 and 1,000,000
// contacts, beside the same test against every key of the log.
//
// Each import works on a fresh copy of the logbook file in
// $KARVEX_BENCH_DATA (removed afterwards); the generated files are reused.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spanstream>
#include <string>
#include <vector>

#include "../loggen.h"
#include "../report.h"
#include "interchange/adif/importer.h"
#include "interchange/adif/reader.h"
#include "interchange/adif/record_to_qso.h"
#include "interchange/adif/writer.h"
#include "refdata/dxcc/cty.h"
#include "refdata/dxcc/testdata.h"
#include "logbook/qso/dedupe.h"
#include "logbook/qso/repo.h"
#include "refdata/service/derived.h"

namespace karvex::adif {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kLog = 100'000;
constexpr std::int64_t kRecords = 100'000;

// The import file: 90,000 new contacts and 10,000 of the log's own.
const fs::path& ImportFilePath() {
  static const fs::path path = [] {
    fs::path p = bench::DataDir() / "import-100000.adi";
    if (fs::exists(p)) return p;
    std::ofstream out(p, std::ios::binary);
    out << "Generated import\n<ADIF_VER:5>3.1.7 <EOH>\n";
    auto fresh = bench::LogGenerator(kLog, 4242).Batch(kRecords - kRecords / 10);
    auto logged = bench::LogGenerator(kLog).Batch(kRecords / 10);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      out << SingleRecordADIF(fresh[i]);
      if (i % 9 == 0 && i / 9 < logged.size()) out << SingleRecordADIF(logged[i / 9]);
    }
    return p;
  }();
  return path;
}

const std::string& ImportText() {
  static const auto* text = [] {
    std::ifstream in(ImportFilePath(), std::ios::binary);
    return new std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return *text;
}

std::shared_ptr<const dxcc::DB> Cty() {
  static const std::shared_ptr<const dxcc::DB> db = [] {
    std::ifstream in(dxcc::testdata::kDebianCtyDat);
    auto loaded = dxcc::Load(in);
    return loaded ? *loaded : nullptr;
  }();
  return db;
}

std::function<void(qso::QSO&)> FixEntity() {
  auto cty = Cty();
  refdata::CountryFile file = [cty](std::string_view call) { return cty->Lookup(call); };
  return [file](qso::QSO& q) { refdata::enrichContactedFromCtyForce(q, file); };
}

// A fresh copy of the generated logbook, without its secondary indexes when
// asked; removed when it goes.
struct LogCopy {
  fs::path path;
  std::shared_ptr<db::DB> db;
  explicit LogCopy(bool indexes) {
    // Generated once; the file is copied as it stands on disk, so its log
    // is written back first (opening it may have changed its indexes).
    (void)bench::GeneratedLogbook(kLog)->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    path = bench::DataDir() / "import-work.db";
    fs::remove(path);
    fs::copy_file(bench::DataDir() / "log-100000.db", path);
    db = *db::Open(path.string());
    if (!indexes) {
      std::vector<std::string> names;
      (void)db->Query("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_qso_%'", {},
                      [&](const db::Row& row) -> Status {
                        names.push_back(row.Text(0));
                        return {};
                      });
      for (const auto& n : names) (void)db->ExecScript("DROP INDEX " + n);
    }
  }
  ~LogCopy() {
    db->Close();
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
  }
};

void runImport(benchmark::State& state, bool update, bool indexes, int batch = 0) {
  if (!Cty()) return state.SkipWithError("no Debian cty.dat");
  const fs::path& file = ImportFilePath();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<LogCopy>(indexes);
    qso::Repo repo(copy->db);
    Importer im;
    im.Repo = &repo;
    im.SkipDuplicates = !update;
    im.UpdateExisting = update;
    im.BatchSize = batch;
    im.Transform = FixEntity();
    state.ResumeTiming();
    auto out = im.ImportFile(file);
    state.PauseTiming();
    if (!out.error) state.SkipWithError(out.error.error().text.c_str());
    state.counters["imported"] = static_cast<double>(out.result.imported);
    state.counters["updated"] = static_cast<double>(out.result.updated);
    copy.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}

void BM_ImportSkip(benchmark::State& state) { runImport(state, false, true); }
// The same import committing every 500 records, as it once did: the
// reference for the larger batches.
void BM_ImportSkipBatch500(benchmark::State& state) { runImport(state, false, true, 500); }

// The reference the import is held to: the very rows a skip-mode import
// stores (read, filled and tested against the log's keys beforehand,
// untimed), inserted by the store in one transaction.
void BM_RawInsertOneTransaction(benchmark::State& state) {
  if (!Cty()) return state.SkipWithError("no Debian cty.dat");
  std::vector<qso::QSO> rows;
  {
    LogCopy copy(true);
    qso::Repo repo(copy.db);
    auto known = repo.ExistingDedupeKeys();
    if (!known) return state.SkipWithError(known.error().text.c_str());
    auto fill = FixEntity();
    const std::string& text = ImportText();
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    (void)ParseWithDecoder(in, ValueDecoderFor(text), [&](const Record& r) -> Status {
      auto q = RecordToQSO(r);
      if (!q) return {};
      fill(*q);
      if (known->insert(DuplicateKey(*q)).second) rows.push_back(std::move(*q));
      return {};
    });
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<LogCopy>(true);
    qso::Repo repo(copy->db);
    state.ResumeTiming();
    auto stored = repo.AddBatch(rows);
    state.PauseTiming();
    if (!stored) state.SkipWithError(stored.error().text.c_str());
    state.counters["imported"] = static_cast<double>(stored.value_or(0));
    copy.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}
void BM_ImportUpdate(benchmark::State& state) { runImport(state, true, true); }
void BM_ImportSkipWithoutIndexes(benchmark::State& state) { runImport(state, false, false); }

// Reading and conversion alone.
void BM_ImportParse(benchmark::State& state) {
  const std::string& text = ImportText();
  for (auto _ : state) {
    std::int64_t n = 0;
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    (void)ParseWithDecoder(in, ValueDecoderFor(text), [&](const Record& r) -> Status {
      if (auto q = RecordToQSO(r)) ++n;
      return {};
    });
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The fix-entity fill alone.
void BM_ImportFill(benchmark::State& state) {
  if (!Cty()) return state.SkipWithError("no Debian cty.dat");
  auto contacts = bench::LogGenerator(kLog, 4242).Batch(kRecords);
  auto fill = FixEntity();
  for (auto _ : state) {
    for (auto& q : contacts) fill(q);
    benchmark::DoNotOptimize(contacts.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The duplicate keys of the log, read once per import.
void BM_ImportDedupeKeys(benchmark::State& state) {
  qso::Repo repo(bench::GeneratedLogbook(kLog));
  for (auto _ : state) benchmark::DoNotOptimize(repo.ExistingDedupeKeys()->size());
}

// The duplicate test of one contact from another program: the keys of its
// call in the five minutes around its start, read through the index.
void BM_UDPDuplicateTest(benchmark::State& state) {
  qso::Repo repo(bench::GeneratedLogbook(state.range(0)));
  // A contact the log holds (generated as the log was): the test finds it.
  qso::QSO q = bench::LogGenerator(state.range(0)).Batch(501).back();
  std::int64_t candidates = 0;
  bool found = false;
  for (auto _ : state) {
    const auto window = std::chrono::minutes(2);
    auto keys = repo.DedupeKeysNear(q.callsign, q.qso_date - window, q.qso_date + window);
    bool hit = false;
    for (int m = -2; m <= 2; ++m) {
      std::array<char, qso::kTimestampSize> buf;
      auto minute = qso::TimestampChars(q.qso_date + std::chrono::minutes(m), buf).substr(0, 16);
      hit = hit || keys->contains(qso::DedupeKey(q.callsign, minute, q.band, q.mode));
    }
    candidates = static_cast<std::int64_t>(keys->size());
    found = hit;
    benchmark::DoNotOptimize(hit);
  }
  state.counters["candidate_keys"] = static_cast<double>(candidates);
  state.counters["found"] = found ? 1 : 0;
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}

// The reference: the same test as it was, against every key of the log.
void BM_UDPDuplicateTestAllKeys(benchmark::State& state) {
  qso::Repo repo(bench::GeneratedLogbook(state.range(0)));
  qso::QSO q = bench::LogGenerator(state.range(0)).Batch(501).back();
  for (auto _ : state) {
    auto keys = repo.ExistingDedupeKeys();
    bool hit = false;
    for (int m = -2; m <= 2; ++m) {
      std::array<char, qso::kTimestampSize> buf;
      auto minute = qso::TimestampChars(q.qso_date + std::chrono::minutes(m), buf).substr(0, 16);
      hit = hit || keys->contains(qso::DedupeKey(q.callsign, minute, q.band, q.mode));
    }
    benchmark::DoNotOptimize(hit);
  }
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}

BENCHMARK(BM_ImportParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportDedupeKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSkip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportSkipBatch500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawInsertOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportSkipWithoutIndexes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UDPDuplicateTest)->Arg(100'000)->Arg(500'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UDPDuplicateTestAllKeys)->Arg(100'000)->Arg(500'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace karvex::adif

BENCHMARK_MAIN();
