// Benchmarks of the logbook store on generated logs of 10k, 100k and 1M
// contacts. Each reports rows per second and the process's peak resident
// memory (getrusage); the walk over the whole log also reports how far the
// resident memory grew while it ran, which stays flat when the walk holds one
// record at a time.
//
// The logbook files are generated once into $KARVEX_BENCH_DATA (default: a
// "karvex-bench" folder in the temporary folder) and reused by later runs.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <span>
#include <thread>
#include <fstream>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fmt/format.h>

#include "loggen.h"
#include "logbook/qso/filter.h"
#include "logbook/qso/indexes.h"
#include "logbook/qso/repo.h"
#include "logbook/qso/row.h"
#include "raw_page.h"
#include "report.h"

namespace karvex::bench {
namespace {

double CurrentRSSMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// ---- Writing. ---------------------------------------------------------------

// The second argument 1 stores into a logbook with the indexes that the
// program adds when it connects one (qso::EnsureIndexes), as an import does.
void BM_AddBatch(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool indexed = state.range(1) != 0;
  const std::vector<qso::QSO> records = LogGenerator(n).Batch(static_cast<std::size_t>(n));
  const std::filesystem::path path = DataDir() / fmt::format("addbatch-{}.db", n);
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    auto db = db::Open(path.string());
    if (!db) {
      state.SkipWithError(db.error().text.c_str());
      return;
    }
    if (indexed) {
      if (auto s = qso::EnsureIndexes(**db); !s) {
        state.SkipWithError(s.error().text.c_str());
        return;
      }
    }
    qso::Repo repo(*db);
    state.ResumeTiming();

    auto stored = repo.AddBatch(records);

    state.PauseTiming();
    if (!stored || *stored != n) {
      state.SkipWithError(stored ? "not every record was stored" : stored.error().text.c_str());
      return;
    }
    (*db)->Close();
    state.ResumeTiming();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  ReportRows(state, static_cast<double>(n));
}
BENCHMARK(BM_AddBatch)
    ->ArgNames({"n", "indexes"})
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The raw engine on the same schema: the same records, their value lists
// made before the timing, inserted with SQLite's own calls (one prepared
// statement, one transaction, the same connection settings and batch page
// cache as the store's AddBatch). BM_AddBatch/indexes:1 against this, in the
// same run, is what the store adds to the engine's own work.
void BM_AddBatchRawEngine(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::vector<qso::QSO> records = LogGenerator(n).Batch(static_cast<std::size_t>(n));
  std::vector<db::Args> values;
  values.reserve(records.size());
  for (const auto& q : records) {
    db::Args v;
    qso::writeInsertArgs(q, v);
    values.push_back(std::move(v));
  }
  const std::filesystem::path path = DataDir() / fmt::format("raw-{}.db", n);
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    {
      auto db = db::Open(path.string());
      if (!db || !qso::EnsureIndexes(**db)) {
        state.SkipWithError("cannot make the logbook");
        return;
      }
      (*db)->Close();
    }
    sqlite3* h = nullptr;
    sqlite3_open(path.c_str(), &h);
    sqlite3_exec(h, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, qso::InsertSQL().c_str(), -1, &st, nullptr);
    state.ResumeTiming();
    sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const auto& v : values) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        const int p = static_cast<int>(i) + 1;
        if (auto x = std::get_if<std::int64_t>(&v[i])) {
          sqlite3_bind_int64(st, p, *x);
        } else if (auto d = std::get_if<double>(&v[i])) {
          sqlite3_bind_double(st, p, *d);
        } else if (auto t = std::get_if<std::string>(&v[i])) {
          sqlite3_bind_text(st, p, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
        } else {
          sqlite3_bind_null(st, p);
        }
      }
      if (sqlite3_step(st) != SQLITE_DONE) {
        state.SkipWithError(sqlite3_errmsg(h));
        break;
      }
      sqlite3_reset(st);
    }
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_finalize(st);
    sqlite3_close(h);
    state.ResumeTiming();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  ReportRows(state, static_cast<double>(n));
}
BENCHMARK(BM_AddBatchRawEngine)->ArgName("n")->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// An import into an empty logbook, stored as the importer stores it
// (AddBatch in batches of 10,000, each its own transaction), by two roads:
//   road 0: the indexes kept up row by row (the store's 64 MiB batch page
//           cache), as before;
//   road 1: the import's road into an empty log: the secondary indexes set
//           aside (qso::IndexPause) and made once after the last batch.
// What grows with the log on road 0 is the upkeep of indexes keyed by
// values in no order (callsign, grid, dxcc, ...): each row lands on a leaf
// page of each at random, and once the indexes outgrow the page cache
// almost every insert reads a page back and writes one out. "rebuild_s" is
// the share of the index builds on road 1.
void BM_ImportRoads(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool paused = state.range(1) != 0;
  constexpr std::size_t kBatch = 10'000;
  const std::vector<qso::QSO> records = LogGenerator(n).Batch(static_cast<std::size_t>(n));
  const std::filesystem::path path = DataDir() / fmt::format("import-{}.db", n);
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    auto db = db::Open(path.string());
    if (!db || !qso::EnsureIndexes(**db)) return state.SkipWithError("cannot make the logbook");
    qso::Repo repo(*db);
    state.ResumeTiming();

    qso::IndexPause pause;
    if (paused) {
      auto begun = repo.PauseIndexesIfEmpty();
      if (!begun || !begun->Active()) return state.SkipWithError("the indexes were not set aside");
      pause = std::move(*begun);
    }
    std::int64_t stored = 0;
    for (std::size_t at = 0; at < records.size(); at += kBatch) {
      auto part = std::span(records).subspan(at, std::min(kBatch, records.size() - at));
      auto r = repo.AddBatch(part);
      if (!r) return state.SkipWithError(r.error().text.c_str());
      stored += *r;
    }
    const auto rebuild = std::chrono::steady_clock::now();
    if (auto st = pause.End(); !st) return state.SkipWithError(st.error().text.c_str());
    if (paused) {
      state.counters["rebuild_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - rebuild).count();
    }

    state.PauseTiming();
    if (stored != n) return state.SkipWithError("not every record was stored");
    (*db)->Close();
    state.ResumeTiming();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  ReportRows(state, static_cast<double>(n));
}
BENCHMARK(BM_ImportRoads)
    ->ArgNames({"n", "road"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The cost of one row of an import as the log grows: a batch of 10,000
// records added to a copy of the generated log of 10k and of 1M contacts
// (the copy made outside the timing). Reports microseconds per row.
void BM_AddBatchIntoLog(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  constexpr std::int64_t kBatch = 10'000;
  // The file is copied as it stands on disk: its log is written back first.
  if (auto r = GeneratedLogbook(size)->Exec("PRAGMA wal_checkpoint(TRUNCATE)"); !r) {
    state.SkipWithError(r.error().text.c_str());
    return;
  }
  const std::filesystem::path source = DataDir() / fmt::format("log-{}.db", size);
  const std::filesystem::path path = DataDir() / fmt::format("grow-{}.db", size);
  const std::vector<qso::QSO> records = LogGenerator(kBatch, 99).Batch(kBatch);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    std::filesystem::copy_file(source, path);
    auto db = db::Open(path.string());
    if (!db || !qso::EnsureIndexes(**db)) {
      state.SkipWithError("cannot open the copy");
      return;
    }
    qso::Repo repo(*db);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto stored = repo.AddBatch(records);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (!stored || *stored != kBatch) {
      state.SkipWithError(stored ? "not every record was stored" : stored.error().text.c_str());
      return;
    }
    (*db)->Close();
    state.ResumeTiming();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  state.counters["us_per_row"] = seconds * 1e6 / static_cast<double>(kBatch * state.iterations());
}
BENCHMARK(BM_AddBatchIntoLog)->ArgName("log")->Arg(10'000)->Arg(1'000'000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clients logging at once: `threads` threads share 2,000 contacts, each
// stored by Add, into a fresh logbook with the store's indexes. Reports the
// latency of one Add (p99 and worst, in ms), the contacts stored per second
// and whether every contact was stored once.
void BM_ParallelLogging(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kContacts = 2000;
  const std::vector<qso::QSO> records = LogGenerator(kContacts, 11).Batch(kContacts);
  const std::filesystem::path path = DataDir() / fmt::format("parallel-{}.db", threads);
  std::vector<double> latencies;
  double seconds = 0;
  std::int64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
    auto db = db::Open(path.string());
    if (!db || !qso::EnsureIndexes(**db)) {
      state.SkipWithError("cannot open the logbook");
      return;
    }
    qso::Repo repo(*db);
    std::vector<std::vector<double>> per_thread(static_cast<std::size_t>(threads));
    std::atomic<int> next{0}, failed{0};
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> clients;
      for (int t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
          for (int i = next++; i < kContacts; i = next++) {
            auto t0 = std::chrono::steady_clock::now();
            if (!repo.Add(records[static_cast<std::size_t>(i)])) ++failed;
            per_thread[static_cast<std::size_t>(t)].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
          }
        });
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    for (auto& v : per_thread) latencies.insert(latencies.end(), v.begin(), v.end());
    auto distinct = (*db)->QueryRow("SELECT COUNT(*), COUNT(DISTINCT callsign || qso_date || band) FROM qso");
    stored = distinct && distinct->Int(0) == distinct->Int(1) && failed == 0 ? distinct->Int(0) : -1;
    (*db)->Close();
    state.ResumeTiming();
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  std::sort(latencies.begin(), latencies.end());
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  state.counters["worst_ms"] = latencies.back();
  state.counters["qsos_per_s"] = static_cast<double>(kContacts) * static_cast<double>(state.iterations()) / seconds;
  state.counters["stored_once"] = static_cast<double>(stored);
}
BENCHMARK(BM_ParallelLogging)->ArgName("clients")->Arg(1)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Reading. ---------------------------------------------------------------

// The log view's first page: the newest 500 contacts, no filter.
void BM_ListFilteredFirstPage(benchmark::State& state) {
  qso::Repo repo(GeneratedLogbook(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    auto page = repo.ListFiltered(qso::QueryFilter{});
    if (!page) {
      state.SkipWithError(page.error().text.c_str());
      return;
    }
    rows = page->size();
    benchmark::DoNotOptimize(page->data());
  }
  ReportRows(state, static_cast<double>(rows));
}
BENCHMARK(BM_ListFilteredFirstPage)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A filtered page of 10,000 rows: every 20 m contact, newest first.
void BM_ListFilteredPage10k(benchmark::State& state) {
  qso::Repo repo(GeneratedLogbook(state.range(0)));
  qso::QueryFilter filter;
  filter.conditions = {{"band", "eq", "20m"}};
  filter.limit = 10'000;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto page = repo.ListFiltered(filter);
    if (!page) {
      state.SkipWithError(page.error().text.c_str());
      return;
    }
    rows = page->size();
    benchmark::DoNotOptimize(page->data());
  }
  state.counters["page_rows"] = static_cast<double>(rows);
  ReportRows(state, static_cast<double>(rows));
}
BENCHMARK(BM_ListFilteredPage10k)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference of the page above on its own. The store's page aims at no
// more than 1.3 times this.
qso::QueryFilter Band20m() {
  qso::QueryFilter filter;
  filter.conditions = {{"band", "eq", "20m"}};
  return filter;
}

void BM_ListFilteredPage10kRaw(benchmark::State& state) {
  RawPage raw(state.range(0), Band20m(), 10'000);
  if (!raw.error().empty()) return state.SkipWithError(raw.error().c_str());
  std::size_t rows = 0;
  for (auto _ : state) rows = raw.Read();
  state.counters["page_rows"] = static_cast<double>(rows);
  ReportRows(state, static_cast<double>(rows));
}
BENCHMARK(BM_ListFilteredPage10kRaw)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's page and its reference taken in turns in one process, so that
// a busy machine slows both alike: each iteration reads the raw page and
// the store's, in turns first (road 0: ListFiltered, the list of records; road 1:
// VisitFiltered, each record written into the answer's JSON). Reports the
// ratio store / raw of the medians and of the best times, on the clock and on
// processor time.
void BM_FilteredPageAgainstRaw(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool visit = state.range(1) != 0;
  RawPage raw(n, Band20m(), 10'000);
  if (!raw.error().empty()) return state.SkipWithError(raw.error().c_str());
  qso::Repo repo(GeneratedLogbook(n));
  qso::QueryFilter filter;
  filter.conditions = {{"band", "eq", "20m"}};
  filter.limit = 10'000;
  using Clock = std::chrono::steady_clock;
  std::vector<double> raw_ms, store_ms, raw_cpu_ms, store_cpu_ms;
  std::string json;
  auto store_page = [&]() -> Result<std::size_t> {
    if (!visit) {
      auto page = repo.ListFiltered(filter);
      if (!page) return std::unexpected(page.error());
      return page->size();
    }
    json.clear();
    std::size_t rows = 0;
    auto st = repo.VisitFiltered(filter, [&](const qso::QSO& q) -> Status {
      qso::AppendJSON(json, q);
      ++rows;
      return {};
    });
    if (!st) return std::unexpected(st.error());
    return rows;
  };
  auto ms = [](Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  };
  auto thread_cpu_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  bool raw_first = true;
  for (auto _ : state) {
    std::size_t raw_rows = 0;
    Result<std::size_t> rows;
    for (int turn = 0; turn < 2; ++turn) {
      const auto t0 = Clock::now();
      const double c0 = thread_cpu_ms();
      if ((turn == 0) == raw_first) {
        raw_rows = raw.Read();
        raw_ms.push_back(ms(t0));
        raw_cpu_ms.push_back(thread_cpu_ms() - c0);
      } else {
        rows = store_page();
        store_ms.push_back(ms(t0));
        store_cpu_ms.push_back(thread_cpu_ms() - c0);
      }
    }
    raw_first = !raw_first;  // neither side always comes first
    if (!rows) return state.SkipWithError(rows.error().text.c_str());
    if (*rows != raw_rows) return state.SkipWithError("the store's page differs from the raw one");
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["raw_median_ms"] = median(raw_ms);
  state.counters["store_median_ms"] = median(store_ms);
  state.counters["ratio_median"] = median(store_ms) / median(raw_ms);
  state.counters["ratio_best"] =
      *std::min_element(store_ms.begin(), store_ms.end()) / *std::min_element(raw_ms.begin(), raw_ms.end());
  // The same on the thread's processor time, which a crowded machine's
  // waits for a processor do not swell.
  state.counters["cpu_ratio_median"] = median(store_cpu_ms) / median(raw_cpu_ms);
}
BENCHMARK(BM_FilteredPageAgainstRaw)
    ->ArgNames({"n", "visit"})
    ->ArgsProduct({{1'000'000}, {0, 1}})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same page as the log view takes it: each record written into the
// answer's JSON as it is read, without a list of records in between.
void BM_VisitFilteredPage10k(benchmark::State& state) {
  qso::Repo repo(GeneratedLogbook(state.range(0)));
  qso::QueryFilter filter;
  filter.conditions = {{"band", "eq", "20m"}};
  filter.limit = 10'000;
  std::size_t rows = 0;
  std::string json;
  for (auto _ : state) {
    json.clear();
    rows = 0;
    auto st = repo.VisitFiltered(filter, [&](const qso::QSO& q) -> Status {
      qso::AppendJSON(json, q);
      ++rows;
      return {};
    });
    if (!st) {
      state.SkipWithError(st.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["page_rows"] = static_cast<double>(rows);
  ReportRows(state, static_cast<double>(rows));
}
BENCHMARK(BM_VisitFilteredPage10k)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The count beside the log view for a quick search plus a condition.
void BM_CountFiltered(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  qso::Repo repo(GeneratedLogbook(n));
  qso::QueryFilter filter;
  filter.quick_callsign = "DL";
  filter.conditions = {{"mode", "eq", "FT8"}};
  std::int64_t matches = 0;
  for (auto _ : state) {
    auto count = repo.CountFiltered(filter);
    if (!count) {
      state.SkipWithError(count.error().text.c_str());
      return;
    }
    matches = *count;
  }
  state.counters["matches"] = static_cast<double>(matches);
  ReportRows(state, static_cast<double>(n));  // rows examined
}
BENCHMARK(BM_CountFiltered)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// An idle program after browsing: the resident size once the logbook is
// open and its first page shown (the idle figure, the reference), then after
// rounds of what browsing a large log reads, from four threads at once as
// the page's calls come (filtered pages of 10,000, the first page, counts, a
// page of 200,000, a walk of the whole log), and a pause of idle time longer
// than the logbook's idle release. The store aims to be back within 50 MB of
// the idle figure. Second argument 0: the logbook opened with no idle
// release (readers keep their caches, as before), for comparison. Run each
// case in a process of its own: the figures are the process's.
void BM_IdleAfterBrowsing(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  GeneratedLogbook(n);  // made if missing
  db::SQLiteOptions options;
  if (state.range(1) == 0) options.idle_release = std::chrono::milliseconds(0);
  auto handle = db::OpenSQLite((DataDir() / fmt::format("log-{}.db", n)).string(), options);
  if (!handle) {
    state.SkipWithError(handle.error().text.c_str());
    return;
  }
  qso::Repo repo(*handle);
  std::atomic<bool> failed{false};
  auto check = [&](bool ok) {
    if (!ok) failed = true;
  };
  check(repo.ListFiltered(qso::QueryFilter{}).has_value());
  const double idle = CurrentRSSMegabytes();
  double browsing_peak = idle;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::jthread> readers;
      for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
          const char* bands[] = {"20m", "40m", "15m", "10m"};
          qso::QueryFilter page;
          page.conditions = {{"band", "eq", bands[(t + round) % 4]}};
          page.limit = 10'000;
          check(repo.ListFiltered(page).has_value());
          check(repo.CountFiltered(page).has_value());
          check(repo.ListFiltered(qso::QueryFilter{}).has_value());
          if (t == 0) {
            qso::QueryFilter all;
            all.limit = 200'000;
            check(repo.ListFiltered(all).has_value());
          }
          if (t == 1) {
            check(repo.IterateAll([](const qso::QSO& q) -> Status {
                        benchmark::DoNotOptimize(q.id);
                        return {};
                      }).has_value());
          }
        });
      }
      readers.clear();
      browsing_peak = std::max(browsing_peak, CurrentRSSMegabytes());
    }
    std::this_thread::sleep_for(db::SQLiteOptions{}.idle_release + std::chrono::seconds(2));  // the program sits idle
  }
  if (failed) state.SkipWithError("a read failed");
  const double after = CurrentRSSMegabytes();
  state.counters["idle_rss_MB"] = idle;
  state.counters["browsing_rss_MB"] = browsing_peak;
  state.counters["after_idle_rss_MB"] = after;
  state.counters["above_idle_MB"] = after - idle;
}
BENCHMARK(BM_IdleAfterBrowsing)
    ->ArgNames({"contacts", "release"})
    ->ArgsProduct({{1'000'000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The revision the page polls every 2 s on a shared logbook.
void BM_Revision(benchmark::State& state) {
  qso::Repo repo(GeneratedLogbook(state.range(0)));
  for (auto _ : state) {
    auto rev = repo.Revision();
    if (!rev) {
      state.SkipWithError(rev.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(rev->data());
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = PeakRSSMegabytes();
}
BENCHMARK(BM_Revision)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A walk over the whole log, as a full export or backup does.
void BM_IterateAll(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  qso::Repo repo(GeneratedLogbook(n));
  double growth = 0;
  for (auto _ : state) {
    const double start = CurrentRSSMegabytes();
    std::int64_t rows = 0;
    auto st = repo.IterateAll([&](const qso::QSO& q) -> Status {
      benchmark::DoNotOptimize(q.id);
      if (++rows % 10'000 == 0) growth = std::max(growth, CurrentRSSMegabytes() - start);
      return {};
    });
    if (!st || rows != n) {
      state.SkipWithError(st ? "the walk missed contacts" : st.error().text.c_str());
      return;
    }
  }
  state.counters["rss_growth_MB"] = growth;
  ReportRows(state, static_cast<double>(n));
}
BENCHMARK(BM_IterateAll)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The QSL manager's candidate search over a log where every contact waits
// (no contact of the generated logs has a QRZ upload status): the time to
// the first page of 500, to the whole list in pages (500, then 10,000 at a
// time, as the page asks for them) and to the whole list at once, each
// beside `List` of the same rows in the same order in one page, the log
// grid's road. "paged_ratio" and "whole_ratio" are the two against it;
// each figure is the best of the iterations, as the machine lets them run.
void BM_UploadCandidates(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  qso::Repo repo(GeneratedLogbook(n));
  const std::string column = "qrzcom_qso_upload_status";
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double first = 1e300, paged = 1e300, whole = 1e300, list = 1e300;
  auto best = [&](double& kept, Clock::time_point since) { kept = std::min(kept, ms(Clock::now() - since)); };
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::size_t rows = 0;
    std::optional<qso::UploadCursor> after;
    for (bool first_page = true;; first_page = false) {
      auto page = repo.ListForUploadPage(column, "", after, first_page ? 500 : 10'000);
      if (!page) return state.SkipWithError(page.error().text.c_str());
      if (first_page) best(first, t0);
      rows += page->rows.size();
      if (!page->next) break;
      after = page->next;
    }
    best(paged, t0);
    if (rows != static_cast<std::size_t>(n)) return state.SkipWithError("the pages missed contacts");

    t0 = Clock::now();
    auto all = repo.ListForUploadFull(column, "");
    best(whole, t0);
    if (!all || all->size() != static_cast<std::size_t>(n)) return state.SkipWithError("the list missed contacts");
    all = {};

    t0 = Clock::now();
    auto listed = repo.List(qso::ListFilter{.limit = n});
    best(list, t0);
    if (!listed || listed->size() != static_cast<std::size_t>(n)) return state.SkipWithError("List missed contacts");
  }
  state.counters["first_page_ms"] = first;
  state.counters["paged_ms"] = paged;
  state.counters["whole_ms"] = whole;
  state.counters["list_qso_ms"] = list;
  state.counters["paged_ratio"] = paged / list;
  state.counters["whole_ratio"] = whole / list;
  ReportRows(state, static_cast<double>(n));
}
BENCHMARK(BM_UploadCandidates)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace karvex::bench

BENCHMARK_MAIN();
