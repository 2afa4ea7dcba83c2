// Writes back over many contacts of the generated 100,000-contact logbook:
//  - the country-file refresh of 10,000 selected contacts (every tenth,
//    their entity fields cleared first so that each one changes; target
//    1 s), beside the same refresh read and written one contact at a time;
//  - the POTA hunter-log sync of 50,000 entries after the download (target
//    1 s), beside the matching alone and the park lists written one
//    statement each.
// Each run works on a fresh copy of the logbook file in $KARVEX_BENCH_DATA,
// removed afterwards.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "../loggen.h"
#include "../report.h"
#include "refdata/dxcc/cty.h"
#include "refdata/dxcc/testdata.h"
#include "awards/pota/service.h"
#include "awards/pota/sync.h"
#include "logbook/qso/repo.h"
#include "refdata/service/derived.h"
#include "refdata/service/service.h"

namespace karvex {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kLog = 100'000;

std::shared_ptr<const dxcc::DB> Cty() {
  static const std::shared_ptr<const dxcc::DB> db = [] {
    std::ifstream in(dxcc::testdata::kDebianCtyDat);
    auto loaded = dxcc::Load(in);
    return loaded ? *loaded : nullptr;
  }();
  return db;
}

refdata::CountryFile CountryFile() {
  auto cty = Cty();
  return [cty](std::string_view call) { return cty->Lookup(call); };
}

// A fresh copy of the generated logbook, removed when it goes.
struct LogCopy {
  fs::path path;
  std::shared_ptr<db::DB> db;
  std::shared_ptr<qso::Repo> repo;
  LogCopy() {
    bench::GeneratedLogbook(kLog);  // generated once
    path = bench::DataDir() / "refresh-work.db";
    fs::remove(path);
    fs::copy_file(bench::DataDir() / fmt::format("log-{}.db", kLog), path);
    db = *db::Open(path.string());
    repo = std::make_shared<qso::Repo>(db);
  }
  ~LogCopy() {
    db->Close();
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
  }
};

// ---- Country-file refresh. ----------------------------------------------------

// Every tenth contact, its entity fields cleared so that the refresh changes it.
std::vector<std::int64_t> SelectForRefresh(LogCopy& copy) {
  (void)copy.db->Exec("UPDATE qso SET country = '', cont = '', dxcc = NULL, cqz = NULL, ituz = NULL WHERE id % 10 = 0");
  std::vector<std::int64_t> ids;
  (void)copy.db->Query("SELECT id FROM qso WHERE id % 10 = 0", {}, [&](const db::Row& row) -> Status {
    ids.push_back(row.Int(0));
    return {};
  });
  return ids;
}

void runCtyRefresh(benchmark::State& state, bool batched) {
  if (!Cty()) return state.SkipWithError("no Debian cty.dat");
  std::int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<LogCopy>();
    auto ids = SelectForRefresh(*copy);
    std::shared_ptr<qso::Repo> repo = copy->repo;
    refdata::Service svc(refdata::Service::Context{nullptr, nullptr, {}, [repo] { return repo; }});
    svc.SetCountryFile(CountryFile());
    state.ResumeTiming();
    if (batched) {
      written = svc.UpdateQSOsFromCty(ids).value_or(-1);
    } else {
      // The refresh as it was: each contact read and written on its own.
      written = 0;
      auto cty = CountryFile();
      for (std::int64_t id : ids) {
        auto q = repo->GetByID(id);
        if (!q) continue;
        if (!refdata::enrichContactedFromCtyForce(*q, cty)) continue;
        if (repo->Update(*q)) ++written;
      }
    }
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.counters["written"] = static_cast<double>(written);
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}

void BM_CtyRefresh(benchmark::State& state) { runCtyRefresh(state, true); }
void BM_CtyRefreshOneByOne(benchmark::State& state) { runCtyRefresh(state, false); }

// ---- POTA hunter-log sync. ----------------------------------------------------

// 50,000 hunter-log entries: 45,000 of contacts of the log (a park each, a
// minute after the logged start), 5,000 of stations the log never worked.
std::vector<pota::HunterQSO> HunterEntries() {
  std::vector<pota::HunterQSO> out;
  auto log = bench::LogGenerator(kLog).Batch(kLog);
  for (std::size_t i = 0; i < 45'000; ++i) {
    const qso::QSO& q = log[i * 2];
    out.push_back({q.callsign, "N1HUN", q.qso_date + std::chrono::minutes(1), q.band, q.mode,
                   fmt::format("US-{:04}", i % 9000)});
  }
  for (int i = 0; i < 5'000; ++i) {
    out.push_back({fmt::format("Q{}NEW", i), "N1HUN", log[i].qso_date, "20m", "SSB", "US-0001"});
  }
  return out;
}

std::unique_ptr<pota::Service> POTAService(std::shared_ptr<qso::Repo> repo) {
  pota::Service::Deps deps;
  deps.logbook = [repo] { return repo; };
  deps.activeCallsign = [] { return std::string("N1HUN"); };
  return std::make_unique<pota::Service>(std::move(deps));
}

void BM_POTASync(benchmark::State& state) {
  const auto entries = HunterEntries();
  pota::POTASyncResult result;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<LogCopy>();
    auto svc = POTAService(copy->repo);
    state.ResumeTiming();
    auto r = svc->ApplyHunterLog(entries, false, true);
    state.PauseTiming();
    if (!r) state.SkipWithError(r.error().text.c_str());
    result = r.value_or(pota::POTASyncResult{});
    copy.reset();
    state.ResumeTiming();
  }
  state.counters["updated"] = static_cast<double>(result.updated);
  state.counters["unmatched"] = static_cast<double>(result.unmatched);
  state.counters["peak_rss_MB"] = bench::PeakRSSMegabytes();
}

// The references: the matching alone on the log as read (the log read
// untimed), and the sync as it was (whole records read, each list written
// by a statement of its own).
void BM_POTAMatchingAlone(benchmark::State& state) {
  const auto entries = HunterEntries();
  LogCopy copy;
  pota::POTALogIndex read;
  (void)copy.repo->IterateParks([&](const qso::QSO& q) -> Status {
    read.add(pota::POTALogged{q.id, q.callsign, q.qso_date, q.band, q.pota_ref});
    return {};
  });
  for (auto _ : state) {
    state.PauseTiming();
    pota::POTALogIndex idx = read;
    state.ResumeTiming();
    auto plan = pota::matchPOTA(idx, entries, false, true, "N1HUN");
    benchmark::DoNotOptimize(plan.changed.size());
  }
}

void BM_POTASyncOneByOne(benchmark::State& state) {
  const auto entries = HunterEntries();
  std::int64_t updated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<LogCopy>();
    state.ResumeTiming();
    pota::POTALogIndex idx;
    (void)copy->repo->IterateAll([&](const qso::QSO& q) -> Status {
      idx.add(pota::POTALogged{q.id, q.callsign, q.qso_date, q.band, q.pota_ref});
      return {};
    });
    auto plan = pota::matchPOTA(idx, entries, false, true, "N1HUN");
    updated = 0;
    for (std::size_t p : plan.changed) {
      if (copy->repo->SetPOTARef(idx.log[p].id, idx.log[p].pota_ref)) ++updated;
    }
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.counters["updated"] = static_cast<double>(updated);
}

BENCHMARK(BM_CtyRefresh)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CtyRefreshOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_POTASync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_POTAMatchingAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_POTASyncOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace karvex

BENCHMARK_MAIN();
