// The work that follows each logged contact, and the questions asked right
// after it, each beside its reference measured in the same run:
//
// - BM_LoggingWithFollowUp: 8 clients log 250 contacts each through AddQSO
//   while the follow-ups (award labels included, the 20 catalog awards with
//   their built-in lists) run in the background; the p99 of AddQSO beside
//   the p99 of 8 writers storing the same contacts through the store alone,
//   checkpointing as SQLite does by default (target: at most 1.2 times).
// - BM_CloseAfterBurst: the program's shutdown right after 8 clients logged
//   3,000 contacts, beside the shutdown of an idle program (target: 3 s).
// - BM_WorkedBeforeAfterAddQSO: on the generated log of 1M contacts, the
//   worked-before answer for an entity of about 50,000 contacts asked 50 ms
//   after a contact of it was logged through AddQSO and its follow-up ran,
//   beside the entity's statements run on a fresh store (target: 5 ms).
// - BM_CloseDuringRecompute: on the same log, the shutdown while the labels
//   of the whole log are recomputed, beside an idle shutdown (target: 3 s).
// - BM_SpotStatusesAfterChange: on the same log, the statuses of a batch of
//   20 spots right after a contact was logged, edited or deleted, beside
//   the first batch, which reads the sets from the whole log (target: 50 ms).
//
// The logbooks are generated once into $KARVEX_BENCH_DATA and reused; the
// contacts added to the 1M log are deleted again at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "app/app.h"
#include "awards/engine/catalog.h"
#include "awards/refs/builtin.h"
#include "awards/refs/repo.h"
#include "core/db/db.h"
#include "cluster/spots/service.h"
#include "logbook/qso/indexes.h"
#include "core/settings/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using karvex::bench::LogGenerator;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// A folder of its own for the settings database and fresh logbooks.
fs::path scratch(const std::string& name) {
  fs::path dir = karvex::bench::DataDir() / fmt::format("{}-{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::shared_ptr<karvex::db::DB> freshLogbook(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  auto db = karvex::db::Open(path.string());
  if (!db || !karvex::qso::EnsureIndexes(**db)) std::abort();
  return *db;
}

// The reference writes with SQLite's defaults, as it always did: the writer
// whose commit takes the write-ahead log past 1,000 pages checkpoints it
// there and then (the setting replaces the logbook's own commit hook, which
// hands that work to the handle's checkpoint thread).
std::shared_ptr<karvex::db::DB> withSQLiteCheckpoints(std::shared_ptr<karvex::db::DB> db) {
  if (!db->WriterQueryRow("PRAGMA wal_autocheckpoint = 1000")) std::abort();
  return db;
}

// An App, not started, over `log`, with a settings database whose reference
// store holds every built-in list of the catalog's awards.
std::unique_ptr<karvex::app::App> appOver(const fs::path& dir, std::shared_ptr<karvex::db::DB> log) {
  auto settingsDb = karvex::db::Open((dir / "settings.db").string());
  if (!settingsDb) std::abort();
  auto app = std::make_unique<karvex::app::App>((dir / "data").string());
  app->settings = std::make_shared<karvex::settings::Store>(*settingsDb);
  app->settings->SetProfile(1);
  app->awards->OpenReferences(*settingsDb);
  for (const auto& def : karvex::award::Defaults()) {
    auto list = karvex::awardref::BuiltinRefs(karvex::award::CodeKey(def.Code));
    if (list && !list->empty()) (void)app->awards->awardRefs()->ReplaceAll(def.Code, *list);
  }
  app->openLogbook->logDb.store(log);
  app->openLogbook->qso.store(std::make_shared<karvex::qso::Repo>(log));
  return app;
}

// clients log `records` between them, each call timed.
template <class Log>
std::vector<double> logConcurrently(int clients, const std::vector<karvex::qso::QSO>& records, Log log) {
  std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (std::size_t i = next++; i < records.size(); i = next++) {
          auto t0 = Clock::now();
          log(records[i]);
          per[static_cast<std::size_t>(c)].push_back(msSince(t0));
        }
      });
    }
  }
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  return all;
}

void BM_LoggingWithFollowUp(benchmark::State& state) {
  constexpr int kClients = 8;
  const std::vector<karvex::qso::QSO> records = LogGenerator(2000, 17).Batch(kClients * 250);
  std::vector<double> raw, logged;
  double drained = 0;
  for (auto _ : state) {
    fs::path dir = scratch("followup");
    {
      karvex::qso::Repo store(withSQLiteCheckpoints(freshLogbook(dir / "raw.db")));
      auto got = logConcurrently(kClients, records, [&](const karvex::qso::QSO& q) { (void)store.Add(q); });
      raw.insert(raw.end(), got.begin(), got.end());
    }
    auto app = appOver(dir, freshLogbook(dir / "logbook.db"));
    auto t0 = Clock::now();
    auto got = logConcurrently(kClients, records, [&](const karvex::qso::QSO& q) { (void)app->logbook->AddQSO(q); });
    logged.insert(logged.end(), got.begin(), got.end());
    app->tasks.Drain();
    drained += msSince(t0);
    auto labelled = app->openLogbook->logDb.load()->QueryRow("SELECT COUNT(*) FROM qso WHERE award_refs IS NOT NULL");
    state.counters["labelled"] = labelled ? static_cast<double>(labelled->Int(0)) : -1;
    app.reset();
    fs::remove_all(dir);
  }
  const double rawP99 = percentile(raw, 0.99), p99 = percentile(logged, 0.99);
  state.counters["raw_p50_ms"] = percentile(raw, 0.5);
  state.counters["raw_p99_ms"] = rawP99;
  state.counters["addqso_p50_ms"] = percentile(logged, 0.5);
  state.counters["addqso_p99_ms"] = p99;
  state.counters["p99_ratio"] = rawP99 > 0 ? p99 / rawP99 : 0;
  state.counters["all_followups_done_ms"] = drained / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoggingWithFollowUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CloseAfterBurst(benchmark::State& state) {
  constexpr int kClients = 8;
  const std::vector<karvex::qso::QSO> records = LogGenerator(4000, 19).Batch(3000);
  double idle = 0, burst = 0, queued = 0;
  for (auto _ : state) {
    fs::path dir = scratch("close");
    {
      fs::create_directories(dir / "idle");
      auto app = appOver(dir / "idle", freshLogbook(dir / "idle.db"));
      auto t0 = Clock::now();
      app->Shutdown();
      idle += msSince(t0);
    }
    auto app = appOver(dir, freshLogbook(dir / "logbook.db"));
    logConcurrently(kClients, records, [&](const karvex::qso::QSO& q) { (void)app->logbook->AddQSO(q); });
    auto labelled = app->openLogbook->logDb.load()->QueryRow("SELECT COUNT(*) FROM qso WHERE award_refs IS NOT NULL");
    queued += static_cast<double>(records.size()) - (labelled ? static_cast<double>(labelled->Int(0)) : 0);
    auto t0 = Clock::now();
    app->Shutdown();
    burst += msSince(t0);
    app.reset();
    fs::remove_all(dir);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["idle_close_ms"] = idle / n;
  state.counters["close_after_burst_ms"] = burst / n;
  state.counters["unlabelled_at_close"] = queued / n;
}
BENCHMARK(BM_CloseAfterBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- On the generated log of 1M contacts. -------------------------------------------

constexpr std::int64_t kLogSize = 1'000'000;

struct BigLog {
  fs::path dir = scratch("followup-1m");
  std::shared_ptr<karvex::db::DB> db = karvex::bench::GeneratedLogbook(kLogSize);
  std::int64_t entity = 0;
  BigLog() {
    auto row = db->QueryRow(
        "SELECT dxcc, COUNT(*) AS n FROM qso WHERE dxcc IS NOT NULL GROUP BY dxcc ORDER BY ABS(n - 50000), dxcc "
        "LIMIT 1");
    if (!row) std::abort();
    entity = row->Int(0);
  }
  ~BigLog() { fs::remove_all(dir); }
};

BigLog& bigLog() {
  static BigLog log;
  return log;
}

void BM_WorkedBeforeAfterAddQSO(benchmark::State& state) {
  BigLog& log = bigLog();
  auto app = appOver(log.dir, log.db);
  auto repo = app->openLogbook->qso.load();
  karvex::qso::WorkedBefore answer;
  std::vector<double> after;
  std::vector<double> cold;
  std::vector<std::int64_t> added;
  (void)repo->WorkedBefore("ZZ9ZZZ", log.entity, answer);  // as typed before logging
  for (auto _ : state) {
    karvex::qso::QSO q;
    q.callsign = "ZZ9ZZZ";
    q.band = "20m";
    q.mode = "FT8";
    q.dxcc = log.entity;
    auto id = app->logbook->AddQSO(q);
    if (!id) {
      state.SkipWithError(id.error().text.c_str());
      break;
    }
    added.push_back(*id);
    app->tasks.Drain();  // the follow-up, labels included, is done
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = Clock::now();
    (void)repo->WorkedBefore("ZZ9ZZZ", log.entity, answer);
    after.push_back(msSince(t0));
    karvex::qso::Repo fresh(log.db);
    t0 = Clock::now();
    (void)fresh.WorkedBefore("ZZ9ZZZ", log.entity, answer);
    cold.push_back(msSince(t0));
  }
  (void)repo->DeleteMany(added);
  state.counters["after_addqso_p50_ms"] = percentile(after, 0.5);
  state.counters["after_addqso_p99_ms"] = percentile(after, 0.99);
  state.counters["entity_read_p50_ms"] = percentile(cold, 0.5);
  state.counters["entity_qsos"] = static_cast<double>(answer.dxcc_count);
}
BENCHMARK(BM_WorkedBeforeAfterAddQSO)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_SpotStatusesAfterChange(benchmark::State& state) {
  BigLog& log = bigLog();
  auto repo = std::make_shared<karvex::qso::Repo>(log.db);
  karvex::livespots::Service::Deps deps;
  deps.logbook = [repo] { return repo; };
  karvex::livespots::Service spots(std::move(deps));
  std::vector<karvex::livespots::SpotQuery> batch;
  for (int i = 0; i < 20; ++i) batch.push_back({fmt::format("DL{}ABC", i % 10), "20m", "CW", "K-0001"});

  auto t0 = Clock::now();
  spots.ClusterSpotStatuses(batch);
  const double first = msSince(t0);
  std::vector<double> after;
  std::vector<std::int64_t> added;
  int step = 0;
  for (auto _ : state) {
    // Logged, edited, deleted, in turn.
    karvex::qso::QSO q;
    q.callsign = fmt::format("DL{}XYZ", step % 10);
    q.band = "17m";
    q.mode = "RTTY";
    q.dxcc = 230;
    q.pota_ref = "DE-0001";
    if (step % 3 == 0 || added.empty()) {
      auto id = repo->Add(q);
      if (!id) {
        state.SkipWithError(id.error().text.c_str());
        break;
      }
      added.push_back(*id);
    } else if (step % 3 == 1) {
      q.id = added.back();
      q.band = "12m";
      (void)repo->Update(q);
    } else {
      (void)repo->Delete(added.back());
      added.pop_back();
    }
    ++step;
    t0 = Clock::now();
    benchmark::DoNotOptimize(spots.ClusterSpotStatuses(batch));
    after.push_back(msSince(t0));
  }
  (void)repo->DeleteMany(added);
  state.counters["first_read_ms"] = first;
  state.counters["after_change_p50_ms"] = percentile(after, 0.5);
  state.counters["after_change_max_ms"] = after.empty() ? 0 : *std::max_element(after.begin(), after.end());
  state.counters["full_reads"] = static_cast<double>(spots.SpotSetReads());
}
BENCHMARK(BM_SpotStatusesAfterChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

// The close while the labels of the whole 1M log are recomputed (as the
// first start's backfill does), beside the close of the same program idle.
void BM_CloseDuringRecompute(benchmark::State& state) {
  BigLog& log = bigLog();
  double idle = 0, busy = 0;
  for (auto _ : state) {
    fs::path dir = log.dir / fmt::format("close-{}", state.iterations());
    fs::create_directories(dir / "idle");
    {
      auto handle = karvex::db::Open(log.db->Path());
      if (!handle) std::abort();
      auto app = appOver(dir / "idle", *handle);
      auto t0 = Clock::now();
      app->Shutdown();
      idle += msSince(t0);
    }
    auto handle = karvex::db::Open(log.db->Path());
    if (!handle) std::abort();
    auto app = appOver(dir, *handle);
    app->awards->RescanAwards();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // well into the walk of the log
    auto t0 = Clock::now();
    app->Shutdown();
    busy += msSince(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["idle_close_ms"] = idle / n;
  state.counters["close_during_recompute_ms"] = busy / n;
}
BENCHMARK(BM_CloseDuringRecompute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
