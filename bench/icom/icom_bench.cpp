// The Icom poll against a fake radio on a pseudo-terminal that answers each
// request after 5 ms, as a real radio at 115200 baud roughly does. Reported:
// how long an ordinary poll, a poll with a front-panel read and a poll with
// the split check take (target: each under 100 ms, so the 250 ms cadence
// holds), and the CPU the reader thread uses while the driver is polled at
// that cadence (target: under 1 % of a core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "rig/cat/icom.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using testing::FakeCIV;

constexpr auto kReplyDelay = 5ms;

std::set<std::string> Threads() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) out.insert(e.path().filename());
  return out;
}

// Time on the CPU of one thread of this process, in nanoseconds.
std::int64_t ThreadCPU(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/schedstat");
  std::int64_t ns = 0;
  f >> ns;
  return ns;
}

struct Rig {
  FakeCIV radio{FakeCIV::Icom()};
  std::unique_ptr<IcomSerial> driver;
  std::string readerTid;
  std::uint64_t polls = 0;

  Rig() {
    radio.Update([](FakeCIV::State& s) { s.data = true; });
    radio.SetDelay(kReplyDelay);
    driver = NewIcomSerial(radio.Path(), 115200, 0x94, "");
    auto before = Threads();
    if (!driver->Connect()) std::abort();
    for (const auto& t : Threads()) {
      if (!before.count(t)) readerTid = t;
    }
  }

  void Poll() {
    ++polls;
    if (!driver->ReadState()) std::abort();
  }
};

enum class Kind { Ordinary, FrontPanel, SplitCheck };

// The poll count decides the kind: the split check on every fourth poll from
// the first, a front-panel read on the other odd ones, nothing more on the
// even ones.
Kind KindOf(std::uint64_t n) {
  if (n % 4 == 1) return Kind::SplitCheck;
  return n % 2 == 1 ? Kind::FrontPanel : Kind::Ordinary;
}

void BM_Poll(benchmark::State& state) {
  const Kind want = static_cast<Kind>(state.range(0));
  Rig rig;
  rig.Poll();  // the connection's first poll reads the whole console
  for (auto _ : state) {
    while (KindOf(rig.polls + 1) != want) rig.Poll();
    auto start = std::chrono::steady_clock::now();
    rig.Poll();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_Poll)->Arg(0)->Name("BM_Poll/ordinary")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Poll)->Arg(1)->Name("BM_Poll/front_panel")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Poll)->Arg(2)->Name("BM_Poll/split_check")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Twenty seconds of polling every 250 ms; the reader's share of one core.
void BM_ReaderCPU(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    const auto cpu0 = ThreadCPU(rig.readerTid);
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    while (std::chrono::steady_clock::now() - t0 < 20s) {
      rig.Poll();
      next += 250ms;
      std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.counters["reader_cpu_pct"] = 100.0 * static_cast<double>(ThreadCPU(rig.readerTid) - cpu0) / wall;
    state.counters["polls"] = static_cast<double>(rig.polls);
  }
}
BENCHMARK(BM_ReaderCPU)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace karvex::cat

BENCHMARK_MAIN();
