// A burst of 200 WSJT-X decodes within one second to one link, with a reader
// taking every event from the queue as the application's consumer does:
// how many were lost, and how long each took from the send to the reader.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/db/migrate.h"
#include "interchange/udp/loopback_test_util.h"
#include "interchange/udp/manager.h"
#include "interchange/udp/wsjt_testwire.h"

namespace karvex::udp {
namespace {

using Clock = std::chrono::steady_clock;

// Also the bound for the decode numbers, which index the per-decode arrays.
constexpr int kDecodes = 200;
constexpr std::chrono::microseconds kBurst = std::chrono::seconds(1);

void BM_WSJTDecodeBurst(benchmark::State& state) {
  auto db = *db::OpenSQLiteTemp();
  (void)db::Migrate(*db, {});
  auto repo = std::make_shared<Repo>(db);
  Config link;
  link.Direction = "inbound";
  link.Name = "WSJT-X";
  link.Port = testing::FreePort();
  link.ServiceType = "wsjt";
  link.Enabled = true;
  (void)repo->Save(link);
  Manager manager(repo);
  // The link must already be saved here. A non-empty result ends the benchmark before anything is
  // timed.
  if (!manager.Reload().empty()) {
    state.SkipWithError("the link did not start");
    return;
  }
  testing::Socket peer;
  peer.SendTo("127.0.0.1", link.Port, testwire::Status(14'074'000, "FT8", "", ""));
  // Gives the status message time to be handled before the burst starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The decodes carry their number as the signal report.
  std::vector<std::vector<std::uint8_t>> decodes;
  for (int i = 0; i < kDecodes; ++i) decodes.push_back(testwire::Decode(i, 1000 + i, "~", "CQ Q1ABC FN42"));

  std::vector<double> latencies;
  int dropped = 0;
  for (auto _ : state) {
    // Fresh for each iteration, since the same decode numbers are sent again. This thread writes
    // sent and the reader writes taken and seen; they are compared only after the join, so no lock
    // is needed.
    std::vector<Clock::time_point> sent(kDecodes);
    std::vector<Clock::time_point> taken(kDecodes);
    std::vector<bool> seen(kDecodes, false);
    std::jthread reader([&](std::stop_token stop) {
      for (int got = 0; got < kDecodes;) {
        auto ev = manager.Events().PopFor(std::chrono::seconds(2));
        // Two seconds without an event end the reader, so a lost decode cannot hang the run.
        if (!ev) return;
        const auto now = Clock::now();
        // The range check protects the indexing, and seen keeps a repeated number from being
        // counted twice or overwriting its first time.
        if (ev->DecodeSNR >= 0 && ev->DecodeSNR < kDecodes && !seen[ev->DecodeSNR]) {
          seen[ev->DecodeSNR] = true;
          taken[ev->DecodeSNR] = now;
          ++got;
        }
        if (stop.stop_requested()) return;
      }
    });
    const auto start = Clock::now();
    for (int i = 0; i < kDecodes; ++i) {
      // Due times are counted from the start, so delays do not add up: decode 1 is due at 5 ms,
      // decode 100 at 500 ms.
      std::this_thread::sleep_until(start + kBurst * i / kDecodes);
      sent[i] = Clock::now();
      peer.SendTo("127.0.0.1", link.Port, decodes[i]);
    }
    // A plain join requests no stop, so the reader goes on until it has every decode or the queue
    // stays quiet.
    reader.join();
    for (int i = 0; i < kDecodes; ++i) {
      // A decode never seen has no valid time in taken and must stay out of the latencies.
      if (!seen[i]) {
        ++dropped;
        continue;
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(taken[i] - sent[i]).count());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
  };
  // The total over all iterations, so out of 1000 decodes with the five set below.
  state.counters["dropped"] = dropped;
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.empty() ? 0.0 : latencies.back();
}
BENCHMARK(BM_WSJTDecodeBurst)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace karvex::udp

BENCHMARK_MAIN();
