// Rig control against a fake Kenwood answering every query after 10 ms.
//
// BM_PollRate: polls per second at a poll interval, against the rate the
// interval asks for (target: within 5 %).
// BM_QueuedCommand: the wait of a SetFrequency queued at a random moment
// while polling, against the longest poll (target: a command waits no longer
// than the poll in progress).
// BM_PollThreadCPU: the poll thread's CPU time over wall time at 250 ms
// (target: under 1 % of a core).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "rig/cat/catlog.h"
#include "rig/cat/kenwood.h"
#include "rig/cat/manager.h"
#include "testsupport/fake_radio.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kAnswerDelay = 10ms;

// The Kenwood driver with its reads timed.
class TimedKenwood final : public Backend {
 public:
  explicit TimedKenwood(std::unique_ptr<Kenwood> k) : k_(std::move(k)) {}
  Status Connect() override { return k_->Connect(); }
  void Disconnect() override { k_->Disconnect(); }
  std::string Name() const override { return k_->Name(); }
  Result<RigState> ReadState() override {
    auto start = Steady::now();
    auto s = k_->ReadState();
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - start).count();
    longestRead = std::max<std::int64_t>(longestRead, took);
    reads++;
    return s;
  }
  Status SetFrequency(std::int64_t hz) override { return k_->SetFrequency(hz); }
  Status SetMode(const std::string& mode) override { return k_->SetMode(mode); }
  Status SetPTT(bool on) override { return k_->SetPTT(on); }

  std::atomic<std::int64_t> longestRead{0};  // µs
  std::atomic<int> reads{0};

 private:
  std::unique_ptr<Kenwood> k_;
};

struct Rig {
  karvex::testing::FakeRadio radio;
  std::shared_ptr<TimedKenwood> driver;
  Manager manager{nullptr};

  explicit Rig(std::chrono::milliseconds every) {
    SetLogHook([](std::string_view) {});
    radio.SetDelay(kAnswerDelay);
    radio.Answer("ID;", "ID019;");
    radio.Answer("IF;", fmt::format("IF{:011}0000+00000000000{}{}0{}0000;", 14'074'000, '2', '0', '0'));
    radio.Answer("FR;", "FR0;");
    radio.Answer("FT;", "FT0;");
    driver = std::make_shared<TimedKenwood>(NewKenwood(radio.Path(), 9600));
    manager.SetPollInterval(every);
    manager.Start(driver);
    while (!manager.State().Connected) std::this_thread::sleep_for(5ms);
  }
  ~Rig() { manager.Stop(); }
};

// CPU seconds of the thread named `name` in this process: its run time in
// nanoseconds from schedstat (clock ticks in stat are too coarse for a
// thread that mostly sleeps).
double ThreadCPUSeconds(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    sched >> ns;
    return ns / 1e9;
  }
  return 0;
}

void BM_PollRate(benchmark::State& state) {
  const auto every = std::chrono::milliseconds(state.range(0));
  Rig rig(every);
  const auto window = 4s;
  double rate = 0;
  for (auto _ : state) {
    int before = rig.driver->reads;
    auto start = Steady::now();
    std::this_thread::sleep_for(window);
    double secs = std::chrono::duration<double>(Steady::now() - start).count();
    rate = (rig.driver->reads - before) / secs;
  }
  const double want = 1000.0 / static_cast<double>(every.count());
  state.counters["polls_per_s"] = rate;
  state.counters["target_per_s"] = want;
  state.counters["deviation_pct"] = 100.0 * (rate - want) / want;
  state.counters["longest_poll_ms"] = rig.driver->longestRead / 1000.0;
}
BENCHMARK(BM_PollRate)->Arg(250)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueuedCommand(benchmark::State& state) {
  Rig rig(250ms);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pause(0, 250);
  std::vector<double> waits;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
    auto start = Steady::now();
    auto st = rig.manager.SetFrequency(14'074'000 + static_cast<int>(waits.size()));
    waits.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    if (!st) state.SkipWithError(st.error().text.c_str());
  }
  std::sort(waits.begin(), waits.end());
  state.counters["mean_wait_ms"] = std::accumulate(waits.begin(), waits.end(), 0.0) / waits.size();
  state.counters["p95_wait_ms"] = waits[waits.size() * 95 / 100];
  state.counters["max_wait_ms"] = waits.back();
  state.counters["longest_poll_ms"] = rig.driver->longestRead / 1000.0;
}
BENCHMARK(BM_QueuedCommand)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PollThreadCPU(benchmark::State& state) {
  Rig rig(250ms);
  double pct = 0;
  for (auto _ : state) {
    double cpu0 = ThreadCPUSeconds("cat-poll");
    auto start = Steady::now();
    std::this_thread::sleep_for(10s);
    double wall = std::chrono::duration<double>(Steady::now() - start).count();
    pct = 100.0 * (ThreadCPUSeconds("cat-poll") - cpu0) / wall;
  }
  state.counters["poll_thread_cpu_pct"] = pct;
  state.counters["polls"] = rig.driver->reads.load();
}
BENCHMARK(BM_PollThreadCPU)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace karvex::cat

BENCHMARK_MAIN();
