// Benchmarks of the US county table at the sizes of the real downloads: the
// FCC file has about 1.5 million licence records and the ZIP-code file about
// 45,000 codes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "awards/engine/county_key.h"
#include "core/db/db.h"
#include "logbook/qso/repo.h"
#include "report.h"
#include "refdata/uls/service.h"
#include "refdata/uls/store.h"
#include "refdata/uls/testzip.h"

namespace karvex::uls {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLicences = 1'500'000;
constexpr int kZipCodes = 45'000;
constexpr int kCounties = 3'100;
constexpr int kContacts = 100'000;

const char* const kStates[] = {"AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL",
                               "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT",
                               "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI",
                               "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};

// residentMB: the process's resident memory now (the peak figure of a
// process also holds the generated fixture).
double residentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string zipCode(int i) { return fmt::format("{:05}", 501 + i * 2); }
std::string callOf(int i) { return fmt::format("K{}{}", i % 10, i); }

// The shared fixture: a folder with the generated archive and crosswalk.
struct Fixture {
  fs::path dir;
  fs::path fccZip;
  Crosswalk zips;

  Fixture() {
    dir = fs::temp_directory_path() / fmt::format("karvex-uls-bench-{}", ::getpid());
    fs::create_directories(dir);
    zips.reserve(kZipCodes);
    for (int i = 0; i < kZipCodes; ++i) {
      int county = i % kCounties;
      zips.emplace(zipCode(i), ZipRow{kStates[county % 50], fmt::format("County {}", county),
                                      25.0 + (i % 2000) * 0.01, -120.0 + (i / 2000) * 0.5});
    }
    std::string en;
    en.reserve(static_cast<std::size_t>(kLicences) * 90);
    std::mt19937 rng(7);
    for (int i = 0; i < kLicences; ++i) {
      // Some records have no known ZIP code, some a ZIP+4.
      int z = static_cast<int>(rng() % (kZipCodes + kZipCodes / 20));
      std::string zip = z < kZipCodes ? zipCode(z) : "99999";
      if (i % 3 == 0) zip += "-1234";
      const char* state = i % 7 == 0 ? "" : kStates[(z % kCounties) % 50];
      en += fmt::format("EN|{}|||{}|L|L00{}|SMITH, JOHN Q|JOHN|Q|SMITH|||||123 MAIN ST|ANYTOWN|{}|{}||||000|0|||\n",
                        4000000 + i, callOf(i), i, state, zip);
    }
    fccZip = dir / "l_amat.zip";
    testing::WriteZip(fccZip, {{"EN.dat", en}});
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::shared_ptr<Store> builtStore(const fs::path& path) {
  auto s = Open(path).value();
  if (s->Count() == 0) {
    if (auto st = s->Rebuild({}, fixture().fccZip, fixture().zips, {}); !st) {
      std::fprintf(stderr, "rebuild: %s\n", st.error().text.c_str());
      std::abort();
    }
  }
  return s;
}

// The rebuild over a table already built (as the weekly refresh finds it),
// with a resolution asked every millisecond meanwhile: the longest such wait
// is what a contact being logged during a rebuild waits (target: 50 ms;
// BM_Resolve is a resolution with no rebuild running).
void BM_Rebuild(benchmark::State& state) {
  auto& f = fixture();
  auto store = builtStore(f.dir / "rebuild.db");
  std::int64_t rows = 0;
  double maxWaitMs = 0;
  for (auto _ : state) {
    std::atomic<bool> running{true};
    std::jthread prober([&] {
      while (running.load()) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(store->Resolve(callOf(12345)));
        maxWaitMs = std::max(maxWaitMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto st = store->Rebuild({}, f.fccZip, f.zips, {});
    running = false;
    if (!st) state.SkipWithError(st.error().text.c_str());
    rows = store->Count();
  }
  bench::ReportRows(state, static_cast<double>(kLicences));
  state.counters["rows_stored"] = static_cast<double>(rows);
  state.counters["resolve_wait_max_ms"] = maxWaitMs;
}
BENCHMARK(BM_Rebuild)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resolve(benchmark::State& state) {
  auto store = builtStore(fixture().dir / "resolve.db");
  std::mt19937 rng(11);
  std::int64_t found = 0;
  for (auto _ : state) {
    auto loc = store->Resolve(callOf(static_cast<int>(rng() % kLicences)));
    found += loc.has_value();
    benchmark::DoNotOptimize(loc);
  }
  state.counters["found_share"] =
      benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(4);

// The repair of 100,000 US contacts without county or locator, every
// county valid: each contact is read, resolved and written back.
void BM_Backfill(benchmark::State& state) {
  auto& f = fixture();
  auto store = builtStore(f.dir / "backfill-uls.db");
  std::set<std::string> valid;
  for (const auto& [zip, row] : f.zips) valid.insert(award::USCountyKey(row.state, row.county));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.dir / "backfill-log.db");
    auto logDb = db::Open((f.dir / "backfill-log.db").string()).value();
    auto repo = std::make_shared<qso::Repo>(logDb);
    // Stored in slices, so that the set-up's own memory stays small.
    for (int from = 0; from < kContacts; from += 5'000) {
      std::vector<qso::QSO> batch;
      for (int i = from; i < from + 5'000; ++i) {
        qso::QSO q;
        q.callsign = callOf(i * 13 % kLicences);
        q.qso_date = std::chrono::sys_days{std::chrono::year{2020} / 1 / 1} + std::chrono::minutes(i);
        q.band = "20m";
        q.mode = "FT8";
        q.dxcc = 291;
        batch.push_back(std::move(q));
      }
      if (auto n = repo->AddBatch(batch); !n) state.SkipWithError(n.error().text.c_str());
    }
    double setupPeak = bench::PeakRSSMegabytes();
    Service svc(Service::Context{
        .logbook = [repo] { return repo; },
        .validCountyKeys = [&] { return valid; },
    });
    svc.Open(f.dir / "backfill-uls.db");
    const double before = residentMB();
    std::atomic<bool> running{true};
    double highest = before;
    std::jthread sampler([&] {
      while (running.load()) {
        highest = std::max(highest, residentMB());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    state.ResumeTiming();
    auto out = svc.BackfillUSCounties();
    running = false;
    sampler.join();
    state.counters["backfill_extra_rss_MB"] = highest - before;
    if (!out) {
      state.SkipWithError(out.error().text.c_str());
      break;
    }
    state.counters["county_set"] = static_cast<double>(out->County);
    state.counters["grid_set"] = static_cast<double>(out->Grid);
    state.counters["setup_peak_rss_MB"] = setupPeak;
  }
  bench::ReportRows(state, kContacts);
}
BENCHMARK(BM_Backfill)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace karvex::uls

BENCHMARK_MAIN();
