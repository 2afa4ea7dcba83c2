// A console setting sent through the rig-control manager while it polls a
// Yaesu radio that answers after 5 ms: the call waits for the poll in
// progress, then writes the setting and re-reads the panel, so it must
// return within one poll plus that re-read.
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "rig/cat/catlog.h"
#include "rig/cat/manager.h"
#include "rig/cat/yaesu.h"
#include "testsupport/fake_yaesu.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void BM_YaesuDoDuringPolling(benchmark::State& state) {
  karvex::cat::SetLogHook([](std::string_view) {});
  karvex::testing::FakeYaesu radio;
  radio.radio().SetDelay(5ms);
  karvex::cat::Manager m(nullptr);
  m.Start(karvex::cat::NewYaesu(radio.Path(), 38400, ""));
  while (!m.State().Connected) std::this_thread::sleep_for(10ms);
  int watts = 30;
  for (auto _ : state) {
    // Land at a different point of the poll cycle each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * (watts % 7)));
    watts = watts == 30 ? 40 : 30;
    auto start = Clock::now();
    auto st = m.YaesuDo([watts](karvex::cat::YaesuController& c) { return c.SetYaesuPower(watts); });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!st || m.YaesuState().first.RFPower != watts) std::abort();
  }
  m.Stop();
  karvex::cat::SetLogHook(nullptr);
}
BENCHMARK(BM_YaesuDoDuringPolling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
