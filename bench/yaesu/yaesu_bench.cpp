// How long a poll of a Yaesu radio takes when the radio answers every query
// after 5 ms: an ordinary poll (seven exchanges) and the every-eighth poll
// that also reads the fifteen panel settings. Both must stay well under the
// 250 ms poll interval.
#include <chrono>

#include <benchmark/benchmark.h>

#include "rig/cat/catlog.h"
#include "rig/cat/yaesu.h"
#include "testsupport/fake_yaesu.h"

namespace {

using namespace std::chrono_literals;
using karvex::cat::NewYaesu;
using karvex::testing::FakeYaesu;
using Clock = std::chrono::steady_clock;

constexpr auto kRadioDelay = 5ms;

// Polls counts the polls of one driver, so each benchmark can time only the
// kind of poll it is about: the settings are read on the first poll and on
// every eighth one after it.
struct Polls {
  FakeYaesu radio;
  std::unique_ptr<karvex::cat::Yaesu> y;
  int done = 0;

  Polls() {
    karvex::cat::SetLogHook([](std::string_view) {});
    radio.radio().SetDelay(kRadioDelay);
    y = NewYaesu(radio.Path(), 38400, "");
    if (!y->Connect()) std::abort();
  }
  ~Polls() { karvex::cat::SetLogHook(nullptr); }
  bool nextReadsSettings() const { return done % 8 == 0; }
  double poll() {
    auto start = Clock::now();
    if (!y->ReadState()) std::abort();
    ++done;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

void BM_YaesuOrdinaryPoll(benchmark::State& state) {
  Polls p;
  for (auto _ : state) {
    while (p.nextReadsSettings()) p.poll();
    state.SetIterationTime(p.poll());
  }
}
BENCHMARK(BM_YaesuOrdinaryPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_YaesuSettingsPoll(benchmark::State& state) {
  Polls p;
  for (auto _ : state) {
    while (!p.nextReadsSettings()) p.poll();
    state.SetIterationTime(p.poll());
  }
}
BENCHMARK(BM_YaesuSettingsPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
