// The bulk refresh of logged contacts as the log grid's update entries run
// it: 10,000 contacts of a 100,000-contact log re-derived from the country
// file (every one of them changed, so each costs a read and a write), and
// 100 contacts refreshed from a lookup service answering in 100 ms (the
// loopback stand-in of the tests), whose whole time should be the service's.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../loggen.h"
#include "core/db/db.h"
#include "refdata/dxcc/cty.h"
#include "refdata/lookup/testservices.h"
#include "logbook/qso/repo.h"
#include "refdata/service/service.h"
#include "core/settings/store.h"

namespace {

using namespace karvex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

refdata::CountryFile countryFile() {
  fs::path cty = "/usr/share/hamradio-files/cty.dat";
  if (!fs::exists(cty)) cty = fs::path(KARVEX_SOURCE_DIR) / "src/refdata/dxcc/testdata/cty.dat";
  std::ifstream in(cty);
  std::shared_ptr<const dxcc::DB> countries = dxcc::Load(in).value();
  return [countries](std::string_view call) { return countries->Lookup(call); };
}

struct Setup {
  fs::path dir = fs::temp_directory_path() / fmt::format("karvex-bulk-bench-{}", ::getpid());
  std::shared_ptr<db::DB> log;
  std::shared_ptr<db::DB> settingsDB;
  std::shared_ptr<settings::Store> store;
  std::shared_ptr<qso::Repo> repo;
  std::unique_ptr<refdata::Service> svc;
  std::filesystem::path caFile;  // of the service stand-in

  explicit Setup(std::int64_t contacts) {
    fs::create_directories(dir);
    log = bench::EnsureLogbook(dir / "log.db", contacts).value();
    settingsDB = db::Open((dir / "settings.db").string()).value();
    store = std::make_shared<settings::Store>(settingsDB);
    store->SetProfile(1);
    repo = std::make_shared<qso::Repo>(log);
    refdata::Service::Context ctx;
    ctx.settings = [this] { return store; };
    ctx.logbook = [this] { return repo; };
    ctx.caFile = [this] { return caFile; };
    svc = std::make_unique<refdata::Service>(std::move(ctx));
    svc->SetCountryFile(countryFile());
    svc->StartLookup(settingsDB);
  }
  ~Setup() {
    svc.reset();
    log->Close();
    settingsDB->Close();
    fs::remove_all(dir);
  }
  // ids: n contacts spread over the whole log.
  std::vector<std::int64_t> ids(std::int64_t n, std::int64_t total) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < n; ++i) out.push_back(1 + i * (total / n));
    return out;
  }
};

void BM_UpdateQSOsFromCty(benchmark::State& state) {
  constexpr std::int64_t kLog = 100'000, kSelected = 10'000;
  static Setup setup(kLog);
  auto ids = setup.ids(kSelected, kLog);
  for (auto _ : state) {
    state.PauseTiming();
    // Every selected contact loses its entity, so the refresh writes each.
    if (!setup.log->Exec("UPDATE qso SET country = '', dxcc = NULL, cont = '', cqz = NULL, ituz = NULL")) {
      state.SkipWithError("reset failed");
      break;
    }
    state.ResumeTiming();
    auto n = setup.svc->UpdateQSOsFromCty(ids);
    if (!n) {
      state.SkipWithError(n.error().text.c_str());
      break;
    }
    state.counters["written"] = static_cast<double>(*n);
  }
  state.counters["contacts_per_s"] =
      benchmark::Counter(static_cast<double>(kSelected * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateQSOsFromCty)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdateQSOsFromQRZ(benchmark::State& state) {
  constexpr std::int64_t kLog = 5'000, kSelected = 100;
  static Setup setup(kLog);
  lookup::testing::FakeService qrz(lookup::testing::FakeService::Kind::QRZ, "user", "password");
  // 100 contacts of 100 different stations, each known to the service, so
  // that every one costs a request (repeated calls would be cache hits).
  std::vector<std::int64_t> ids;
  std::set<std::string> seen;
  (void)setup.repo->IterateAll([&](const qso::QSO& q) -> Status {
    if (static_cast<std::int64_t>(ids.size()) < kSelected && q.callsign.find('/') == std::string::npos &&
        seen.insert(q.callsign).second) {
      ids.push_back(q.id);
      qrz.Record(q.callsign, {{"call", q.callsign}, {"fname", "Op"}, {"name", q.callsign}});
    }
    return {};
  });
  qrz.Delay(100ms);
  setup.caFile = qrz.CaFile();
  (void)setup.store->SetGlobal(refdata::kQRZBaseURLKey, qrz.BaseURL());
  (void)setup.store->Set("lookup.qrz.user", "user");
  (void)setup.store->Set("lookup.qrz.password", "password");
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh provider (new login) and an empty cache: every contact asks the service.
    (void)setup.svc->ClearLookupCache();
    setup.svc->reloadLookupProviders();
    state.ResumeTiming();
    auto n = setup.svc->UpdateQSOsFromQRZ(ids);
    if (!n) {
      state.SkipWithError(n.error().text.c_str());
      break;
    }
    state.counters["written"] = static_cast<double>(*n);
    if (qrz.Lookups() < kSelected) {
      state.SkipWithError(fmt::format("the service answered {} lookups", qrz.Lookups()).c_str());
      break;
    }
  }
  state.counters["service_s"] = 0.1 * kSelected;
}
BENCHMARK(BM_UpdateQSOsFromQRZ)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
