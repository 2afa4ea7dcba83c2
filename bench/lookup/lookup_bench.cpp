// A lookup answered from the cache, as the entry strip makes one for every
// call typed: one primary-key read of callsign_cache among 100,000 rows,
// the country file's entity data (Debian's real cty.dat when installed, else
// the tests' small one) and the tidying of names and position. Each lookup
// asks for another call, spread over the whole table.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/db/db.h"
#include "refdata/dxcc/cty.h"
#include "refdata/lookup/manager.h"
#include "refdata/service/derived.h"

namespace {

using namespace karvex;
namespace fs = std::filesystem;

constexpr int kRows = 100'000;

// Calls of the shapes the country file knows: prefixes of several entities.
std::string CallOf(int i) {
  static constexpr const char* kPrefixes[] = {"K", "W", "DL", "G", "JA", "VK", "PY", "I", "F", "EA"};
  std::string suffix;
  for (int n = i / 10, k = 0; k < 3; ++k, n /= 26) suffix += static_cast<char>('A' + n % 26);
  return fmt::format("{}{}{}", kPrefixes[i % 10], (i / 10) % 10, suffix);
}

struct Setup {
  fs::path dir = fs::temp_directory_path() / fmt::format("karvex-lookup-bench-{}", ::getpid());
  std::shared_ptr<db::DB> handle;
  std::unique_ptr<lookup::Manager> manager;
  std::vector<std::string> calls;

  Setup() {
    fs::create_directories(dir);
    handle = db::Open((dir / "settings.db").string()).value();
    auto filled = handle->InTx([&](db::Tx& tx) -> Status {
      auto stmt = tx.Prepare(
          "INSERT INTO callsign_cache (callsign, name, qth, country, grid, dxcc, cqz, ituz, cont, source, fetched_at, "
          "address, lat, lon, email) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'qrz', ?, ?, ?, ?, ?)");
      if (!stmt) return std::unexpected(stmt.error());
      const std::string now = db::NowISO();
      for (int i = 0; i < kRows; ++i) {
        std::string call = CallOf(i);
        db::Args args{call, "JOHN Q PUBLIC", "SPRINGFIELD", "United States", "EM59", std::int64_t{291},
                      std::int64_t{4}, std::int64_t{7}, "NA", now, "1 MAIN STREET", 39.8012345, -89.6543210,
                      "op@example.org"};
        if (auto r = (*stmt)->Run(args, nullptr); !r) return std::unexpected(r.error());
        calls.push_back(std::move(call));
      }
      return {};
    });
    if (!filled) throw std::runtime_error(filled.error().text);

    fs::path cty = "/usr/share/hamradio-files/cty.dat";
    if (!fs::exists(cty)) cty = fs::path(KARVEX_SOURCE_DIR) / "src/refdata/dxcc/testdata/cty.dat";
    std::ifstream in(cty);
    std::shared_ptr<const dxcc::DB> countries = dxcc::Load(in).value();

    manager = std::make_unique<lookup::Manager>(std::make_shared<lookup::Cache>(handle, std::chrono::hours(24 * 30)));
    manager->SetDXCCResolver(std::make_shared<refdata::dxccAdapter>(
        [countries](std::string_view call) { return countries->Lookup(call); }));
    std::shuffle(calls.begin(), calls.end(), std::mt19937(42));
  }
  ~Setup() {
    handle->Close();
    fs::remove_all(dir);
  }
};

void BM_CacheHitLookup(benchmark::State& state) {
  static Setup setup;
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = setup.manager->Lookup(lookup::CallContext{}, setup.calls[i++ % setup.calls.size()]);
    if (!r || r->Source != "cache") {
      state.SkipWithError("not a cache hit");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CacheHitLookup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
