// The Icom console under load, against the fake radio on a pseudo-terminal.
//
// BM_ScopeStream: the radio streams 25 sweeps a second, each of 11 frames
// (500 points), while the page's ScopeData is read every 40 ms. Reported:
// the CPU share of one core taken by the driver's reader and scope task
// together (target: under 2 %), and the mean and worst ScopeData call
// (target: under 50 µs).
//
// BM_CommandDuring: a console setting (SetAFGain) queued through the
// rig-control manager while a full refresh or a 65-character CW text holds
// the poll thread, with the radio answering after 5 ms. Reported: how long
// the page's call takes, as the page sees it. "cw_unacked" is a radio that
// never acknowledges CW frames (each chunk then waits its full 400 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "rig/cat/catlog.h"
#include "rig/cat/icom.h"
#include "rig/cat/manager.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using testing::FakeCIV;
using Bytes = FakeCIV::Bytes;
using SteadyClock = std::chrono::steady_clock;

std::set<std::string> Threads() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) out.insert(e.path().filename());
  return out;
}

std::int64_t ThreadCPU(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/schedstat");
  std::int64_t ns = 0;
  f >> ns;
  return ns;
}

std::uint8_t BCD(int n) { return static_cast<std::uint8_t>((n / 10) << 4 | (n % 10)); }

// One sweep as an IC-7300 sends it: a head frame with the edges, then ten
// frames of 50 amplitudes, sequence and total in BCD.
std::vector<Bytes> SweepFrames(std::uint8_t level) {
  std::vector<Bytes> out;
  out.push_back(FakeCIV::ScopeFrame(0x00, 0x01, 0x11, FakeCIV::ScopeHead(14'000'000, 14'350'000)));
  for (int seq = 2; seq <= 11; ++seq) {
    // Scope amplitudes stay below 0xA0: they never look like FD or FE.
    Bytes amps(50);
    for (std::size_t i = 0; i < amps.size(); ++i) amps[i] = static_cast<std::uint8_t>((level + i) % 0xA0);
    out.push_back(FakeCIV::ScopeFrame(0x00, BCD(seq), 0x11, amps));
  }
  return out;
}

void BM_ScopeStream(benchmark::State& state) {
  SetLogHook([](std::string_view) {});
  FakeCIV radio(FakeCIV::Icom());
  auto driver = NewIcomSerial(radio.Path(), 115200, 0x94, "");
  auto before = Threads();
  if (!driver->Connect()) std::abort();
  std::vector<std::string> tasks;  // the reader and the scope task
  for (const auto& t : Threads()) {
    if (!before.count(t)) tasks.push_back(t);
  }
  auto cpu = [&] {
    std::int64_t sum = 0;
    for (const auto& t : tasks) sum += ThreadCPU(t);
    return sum;
  };

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::jthread streamer([&] {
      auto next = SteadyClock::now();
      std::uint8_t level = 0;
      while (!stop) {
        radio.Stream(SweepFrames(level++));
        next += 40ms;
        std::this_thread::sleep_until(next);
      }
    });
    const auto seq0 = driver->ScopeData().Seq;
    const auto cpu0 = cpu();
    const auto t0 = SteadyClock::now();
    std::vector<double> callUs;
    auto next = t0;
    while (SteadyClock::now() - t0 < 10s) {
      auto start = SteadyClock::now();
      ScopeSweep s = driver->ScopeData();
      callUs.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
      benchmark::DoNotOptimize(s);
      next += 40ms;
      std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double, std::nano>(SteadyClock::now() - t0).count();
    const double used = static_cast<double>(cpu() - cpu0);
    stop = true;
    streamer.join();
    state.counters["tasks_cpu_pct"] = 100.0 * used / wall;
    state.counters["sweeps"] = static_cast<double>(driver->ScopeData().Seq - seq0);
    state.counters["points"] = static_cast<double>(driver->ScopeData().Amp.size());
    state.counters["scopedata_mean_us"] = std::accumulate(callUs.begin(), callUs.end(), 0.0) / callUs.size();
    state.counters["scopedata_max_us"] = *std::max_element(callUs.begin(), callUs.end());
  }
  driver->Disconnect();
  SetLogHook(nullptr);
}
BENCHMARK(BM_ScopeStream)->Iterations(1)->Unit(benchmark::kSecond);

enum class Busy { Refresh, CWAcked, CWUnacked };

void BM_CommandDuring(benchmark::State& state) {
  const Busy busy = static_cast<Busy>(state.range(0));
  SetLogHook([](std::string_view) {});
  FakeCIV radio(FakeCIV::Icom());
  radio.SetDelay(5ms);
  if (busy == Busy::CWUnacked) radio.Mute(0x17);
  Manager m(nullptr);
  m.Start(NewIcomSerial(radio.Path(), 115200, 0x94, ""));
  while (!m.State().Connected) std::this_thread::sleep_for(10ms);
  const std::string text(65, 'E');
  int percent = 10;
  for (auto _ : state) {
    // The long command first; the setting is queued once it is on the air.
    radio.ClearRequests();
    auto holder = std::async(std::launch::async, [&] {
      return m.IcomDo([&](IcomController& c) { return busy == Busy::Refresh ? c.RefreshIcom() : c.SendCW(text); });
    });
    const std::uint8_t first = busy == Busy::Refresh ? 0x14 : 0x17;
    auto onAir = [&] {
      auto reqs = radio.Requests();
      return std::any_of(reqs.begin(), reqs.end(), [&](const Bytes& r) { return !r.empty() && r[0] == first; });
    };
    while (!onAir()) std::this_thread::sleep_for(1ms);
    percent = percent == 10 ? 20 : 10;
    auto start = SteadyClock::now();
    auto st = m.IcomDo([percent](IcomController& c) { return c.SetAFGain(percent); });
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    if (!st || !holder.get()) std::abort();
  }
  m.Stop();
  SetLogHook(nullptr);
}
BENCHMARK(BM_CommandDuring)
    ->Arg(static_cast<int>(Busy::Refresh))
    ->Name("BM_CommandDuring/full_refresh")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_CommandDuring)
    ->Arg(static_cast<int>(Busy::CWAcked))
    ->Name("BM_CommandDuring/cw_65_chars")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_CommandDuring)
    ->Arg(static_cast<int>(Busy::CWUnacked))
    ->Name("BM_CommandDuring/cw_65_chars_unacked")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace karvex::cat

BENCHMARK_MAIN();
