// The hunter-log sync's work on the logbook: 50,000 hunter-log entries
// against a generated log of 100,000 contacts, from reading the whole log
// through matching to writing the parks back (the download is not timed).
// Before each run the parks are cleared, so every run writes as much.
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "awards/pota/sync.h"
#include "../loggen.h"
#include "../report.h"
#include "logbook/qso/repo.h"

namespace {

using namespace std::chrono_literals;
using karvex::pota::POTALogIndex;
using karvex::pota::HunterQSO;

constexpr std::int64_t kContacts = 100'000;
constexpr std::size_t kEntries = 50'000;

// entriesFor: mostly hunts of logged stations near their contact's time,
// some of which are second parks of one activation, and some of stations
// the log lacks.
std::vector<HunterQSO> entriesFor(const karvex::qso::Repo& repo) {
  std::vector<HunterQSO> out;
  std::mt19937_64 rng(7);
  (void)repo.IterateAll([&](const karvex::qso::QSO& q) -> karvex::Status {
    if (out.size() >= kEntries) return {};
    auto n = out.size();
    if (n % 10 == 9) {
      out.push_back(HunterQSO{"Q" + std::to_string(n) + "NEW", "", q.qso_date, "20m", "SSB", "XX-" + std::to_string(n)});
    } else {
      auto shift = std::chrono::minutes(static_cast<int>(rng() % 30));
      out.push_back(HunterQSO{q.callsign, "", q.qso_date + shift, q.band, q.mode, "US-" + std::to_string(n % 4000)});
    }
    return {};
  });
  return out;
}

void BM_POTASync(benchmark::State& state) {
  auto db = karvex::bench::EnsureLogbook(karvex::bench::DataDir() / "pota-sync-100000.db", kContacts);
  if (!db) {
    state.SkipWithError(db.error().text.c_str());
    return;
  }
  karvex::qso::Repo repo(*db);
  const auto entries = entriesFor(repo);
  std::int64_t updated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)(*db)->Exec("UPDATE qso SET pota_ref = NULL", {});
    state.ResumeTiming();

    POTALogIndex idx;
    (void)repo.IterateAll([&](const karvex::qso::QSO& q) -> karvex::Status {
      idx.add({q.id, q.callsign, q.qso_date, q.band, q.pota_ref});
      return {};
    });
    auto plan = karvex::pota::matchPOTA(idx, entries, false, true, "");
    updated = 0;
    for (std::size_t p : plan.changed) updated += repo.SetPOTARef(idx.log[p].id, idx.log[p].pota_ref) ? 1 : 0;
  }
  state.counters["updated"] = static_cast<double>(updated);
  karvex::bench::ReportRows(state, static_cast<double>(kEntries));
}
BENCHMARK(BM_POTASync)->Unit(benchmark::kMillisecond)->Iterations(3);

// The matching alone, on the log already in memory.
void BM_POTAMatch(benchmark::State& state) {
  auto db = karvex::bench::EnsureLogbook(karvex::bench::DataDir() / "pota-sync-100000.db", kContacts);
  if (!db) {
    state.SkipWithError(db.error().text.c_str());
    return;
  }
  karvex::qso::Repo repo(*db);
  const auto entries = entriesFor(repo);
  POTALogIndex base;
  (void)repo.IterateAll([&](const karvex::qso::QSO& q) -> karvex::Status {
    base.add({q.id, q.callsign, q.qso_date, q.band, ""});
    return {};
  });
  for (auto _ : state) {
    state.PauseTiming();
    POTALogIndex idx = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(karvex::pota::matchPOTA(idx, entries, true, true, ""));
  }
  karvex::bench::ReportRows(state, static_cast<double>(kEntries));
}
BENCHMARK(BM_POTAMatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
