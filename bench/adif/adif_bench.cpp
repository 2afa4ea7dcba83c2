// ADIF speed on a generated log of 100,000 contacts (the shared generator of
// bench/loggen.h): reading, of full records as the exporter writes them
// (target: over a million records a second on one core) and of compact ones
// as digital-mode programs send them; reading plus conversion to contacts;
// and whole-file exports, from memory and from a SQLite logbook (target: the
// whole log in under a second), with the store's own walk beside it.
//
// The logbook file is generated once into $KARVEX_BENCH_DATA (default: a
// "karvex-bench" folder in the temporary folder) and reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <spanstream>
#include <string>
#include <vector>

#include "../loggen.h"
#include "interchange/adif/reader.h"
#include "interchange/adif/record_to_qso.h"
#include "interchange/adif/writer.h"
#include "logbook/qso/qso.h"
#include "logbook/qso/repo.h"

namespace karvex::adif {
namespace {

constexpr std::int64_t kContacts = 100'000;

const std::vector<qso::QSO>& Log() {
  static const auto* log = new std::vector<qso::QSO>(bench::LogGenerator(kContacts).Batch(kContacts));
  return *log;
}

// The log as an export with application fields writes it.
const std::string& FullText() {
  static const auto* text = [] {
    auto* t = new std::string("Generated log\n<ADIF_VER:5>3.1.7 <EOH>\n\n");
    for (const auto& q : Log()) *t += FullRecordADIF(q);
    return t;
  }();
  return *text;
}

// The log as a digital-mode program reports contacts: about 15 fields each.
const std::string& CompactText() {
  static const auto* text = [] {
    auto* t = new std::string();
    for (const auto& full : Log()) {
      *t += SingleRecordADIF(bench::ImportFields(full));
    }
    return t;
  }();
  return *text;
}

void ParseText(benchmark::State& state, const std::string& text, bool convert) {
  for (auto _ : state) {
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    std::int64_t n = 0;
    Status s = Parse(in, [&](const Record& r) -> Status {
      if (convert) {
        auto q = RecordToQSO(r);
        n += q.has_value();
        benchmark::DoNotOptimize(q);
      } else {
        n += !r.empty();
      }
      return {};
    });
    if (!s || n != kContacts) state.SkipWithError("the reading missed records");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["bytes_per_record"] = static_cast<double>(text.size()) / kContacts;
}

// The floor for reading: the same text scanned for its end-of-record tags
// with memchr and nothing else. Reading full records should keep at least
// 30 % of this rate (its time at most 3.3 times this one), in every run.
void BM_ScanForEOR(benchmark::State& state) {
  const std::string& text = FullText();
  for (auto _ : state) {
    std::int64_t n = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
      ++p;
      if (end - p >= 4 && (p[0] | 0x20) == 'e' && (p[1] | 0x20) == 'o' && (p[2] | 0x20) == 'r' && p[3] == '>') ++n;
    }
    if (n != kContacts) state.SkipWithError("the scan missed records");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FullText().size()));
}
BENCHMARK(BM_ScanForEOR)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) { ParseText(state, FullText(), false); }
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ParseCompact(benchmark::State& state) { ParseText(state, CompactText(), false); }
BENCHMARK(BM_ParseCompact)->Unit(benchmark::kMillisecond);

void BM_ParseAndConvert(benchmark::State& state) { ParseText(state, FullText(), true); }
BENCHMARK(BM_ParseAndConvert)->Unit(benchmark::kMillisecond);

void BM_ExportFromMemory(benchmark::State& state) {
  Exporter ex;
  ex.AppName = "Karvex";
  ex.IncludeAppFields = true;
  const auto path = bench::DataDir() / "export-from-memory.adi";
  for (auto _ : state) {
    auto res = ex.ExportReplacing(path, [](const qso::Visitor& visit) -> Status {
      for (const auto& q : Log()) {
        if (Status s = visit(q); !s) return s;
      }
      return {};
    });
    if (!res || res->Count != kContacts) state.SkipWithError("export failed");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ExportFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

qso::Repo& Logbook() {
  static qso::Repo* repo = new qso::Repo(bench::GeneratedLogbook(kContacts));
  return *repo;
}

// The whole export as the page runs it: every contact read from a SQLite
// logbook, oldest first, and written to the file.
void BM_ExportFromLogbook(benchmark::State& state) {
  Exporter ex;
  ex.Repo = &Logbook();
  ex.AppName = "Karvex";
  const auto path = bench::DataDir() / "export-from-logbook.adi";
  for (auto _ : state) {
    auto res = ex.ExportFile(path);
    if (!res || res->Count != kContacts) state.SkipWithError("export failed");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ExportFromLogbook)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's share of that: the same walk with nothing written.
void BM_LogbookWalkOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::int64_t n = 0;
    Status s = Logbook().IterateAll([&](const qso::QSO&) -> Status {
      ++n;
      return {};
    });
    if (!s || n != kContacts) state.SkipWithError("the walk missed contacts");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_LogbookWalkOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace karvex::adif

BENCHMARK_MAIN();
