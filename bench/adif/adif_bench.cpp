// ADIF speed on a generated log of 100,000 contacts: reading (the target is
// over a million records a second on one core) of full records as the
// exporter writes them and of compact ones as digital-mode programs send
// them, reading plus conversion to contacts, and whole-file exports, from
// memory and from a SQLite logbook (the target is under a second for the log).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <spanstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "adif/reader.h"
#include "adif/record_to_qso.h"
#include "adif/writer.h"
#include "db/db.h"
#include "qso/qso.h"
#include "qso/repo.h"

namespace karvex::adif {
namespace {

constexpr int kContacts = 100'000;

// A contact as a logging program fills it: about 25 fields and a few extras.
qso::QSO MakeContact(int i) {
  using namespace std::chrono;
  static const char* bands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
  static const char* modes[] = {"SSB", "CW", "FT8", "FT4", "RTTY", "PSK31"};
  static const std::int64_t freqs[] = {1840000, 3573000, 7074000, 10136000, 14074000,
                                       18100000, 21074000, 24915000, 28074000, 50313000};
  qso::QSO q;
  q.callsign = fmt::format("Q{}X{}", i % 10, i);
  q.qso_date = qso::Time{sys_days{2020y / 1 / 1} + seconds{i * 97LL}};
  q.qso_date_off = q.qso_date + seconds{45};
  q.band = q.band_rx = bands[i % 10];
  q.mode = modes[i % 6];
  if (q.mode == "SSB") q.submode = i % 2 ? "USB" : "LSB";
  q.freq_hz = q.freq_rx_hz = freqs[i % 10] + i % 3000;
  q.rst_sent = i % 3 ? "-10" : "599";
  q.rst_rcvd = i % 5 ? "-07" : "579";
  q.name = i % 4 ? "Anna" : "José";
  q.qth = "Springfield";
  q.grid = "JN18DU";
  q.country = "France";
  q.dxcc = 227;
  q.cont = "EU";
  q.cqz = 14;
  q.ituz = 27;
  q.station_callsign = q.operator_ = "Q9ZZ";
  q.my_grid = "IO91WM";
  q.tx_pwr = 100;
  q.qsl_sent = q.qsl_rcvd = "N";
  q.lotw_sent = i % 2 ? "Y" : "N";
  q.lotw_rcvd = "N";
  if (i % 7 == 0) q.comment = "tnx fer QSO, 73";
  q.extras = qso::Extras{{"APP_KARVEX_QUEUEID", fmt::format("q-{}", i)}, {"MY_FISTS", "1234"}};
  return q;
}

const std::vector<qso::QSO>& Log() {
  static const auto* log = [] {
    auto* v = new std::vector<qso::QSO>();
    v->reserve(kContacts);
    for (int i = 0; i < kContacts; ++i) v->push_back(MakeContact(i));
    return v;
  }();
  return *log;
}

const std::string& LogText() {
  static const auto* text = [] {
    auto* t = new std::string("Generated log\n<ADIF_VER:5>3.1.7 <EOH>\n\n");
    for (const auto& q : Log()) *t += FullRecordADIF(q);
    return t;
  }();
  return *text;
}

// The same log as a digital-mode program reports it: about 15 fields a record.
const std::string& CompactLogText() {
  static const auto* text = [] {
    auto* t = new std::string();
    for (const auto& full : Log()) {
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
      q.my_grid = full.my_grid;
      q.tx_pwr = full.tx_pwr;
      *t += SingleRecordADIF(q);
    }
    return t;
  }();
  return *text;
}

std::filesystem::path TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "karvex-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = LogText();
  for (auto _ : state) {
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    std::int64_t n = 0;
    Status s = Parse(in, [&](const Record& r) -> Status {
      n += !r.empty();
      return {};
    });
    if (!s || n != kContacts) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ParseCompact(benchmark::State& state) {
  const std::string& text = CompactLogText();
  for (auto _ : state) {
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    std::int64_t n = 0;
    Status s = Parse(in, [&](const Record& r) -> Status {
      n += !r.empty();
      return {};
    });
    if (!s || n != kContacts) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseCompact)->Unit(benchmark::kMillisecond);

void BM_ParseAndConvert(benchmark::State& state) {
  const std::string& text = LogText();
  for (auto _ : state) {
    std::ispanstream in(std::span<const char>(text.data(), text.size()));
    std::int64_t n = 0;
    Status s = Parse(in, [&](const Record& r) -> Status {
      auto q = RecordToQSO(r);
      n += q.has_value();
      benchmark::DoNotOptimize(q);
      return {};
    });
    if (!s || n != kContacts) state.SkipWithError("parse failed");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ParseAndConvert)->Unit(benchmark::kMillisecond);

void BM_ExportFromMemory(benchmark::State& state) {
  auto dir = TempFolder();
  Exporter ex;
  ex.AppName = "Karvex";
  ex.IncludeAppFields = true;
  for (auto _ : state) {
    auto res = ex.ExportWith(dir / "log.adi", [](const qso::Visitor& visit) -> Status {
      for (const auto& q : Log()) {
        if (Status s = visit(q); !s) return s;
      }
      return {};
    });
    if (!res || res->Count != kContacts) state.SkipWithError("export failed");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExportFromMemory)->Unit(benchmark::kMillisecond);

// A SQLite logbook holding the generated log, made once.
struct Logbook {
  std::filesystem::path dir = TempFolder();
  std::shared_ptr<db::DB> db;
  std::unique_ptr<qso::Repo> repo;

  Logbook() {
    auto opened = db::Open((dir / "log.db").string());
    if (!opened) throw std::runtime_error(opened.error().text);
    db = *opened;
    repo = std::make_unique<qso::Repo>(db);
    auto added = repo->AddBatch(Log());
    if (!added || *added != kContacts) throw std::runtime_error("filling the logbook failed");
  }
  ~Logbook() {
    repo.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

Logbook& TheLogbook() {
  static Logbook book;
  return book;
}

// The whole export as the page runs it: every contact read from a SQLite
// logbook, oldest first, and written to the file.
void BM_ExportFromLogbook(benchmark::State& state) {
  Logbook& book = TheLogbook();
  Exporter ex;
  ex.Repo = book.repo.get();
  ex.AppName = "Karvex";
  for (auto _ : state) {
    auto res = ex.ExportFile(book.dir / "log.adi");
    if (!res || res->Count != kContacts) state.SkipWithError("export failed");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ExportFromLogbook)->Unit(benchmark::kMillisecond);

// The store's share of that: the same walk with nothing written.
void BM_LogbookWalkOnly(benchmark::State& state) {
  Logbook& book = TheLogbook();
  for (auto _ : state) {
    std::int64_t n = 0;
    Status s = book.repo->IterateAll([&](const qso::QSO&) -> Status {
      ++n;
      return {};
    });
    if (!s || n != kContacts) state.SkipWithError("walk failed");
  }
  state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_LogbookWalkOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace karvex::adif

BENCHMARK_MAIN();
