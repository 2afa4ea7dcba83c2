// How close the serial-line keyer's key-downs and gaps come to their ideal
// lengths. The keyer keys "PARIS PARIS" on the recording line control,
// which stamps every line change with the steady clock; each element and
// gap is compared with its ideal length. The reference is a bare loop of
// one-shot steady-clock waits of the same ideal lengths, timed in the same
// run, so the figures show what the keyer adds to what the machine's timers
// give anyway.
//
// Counters (milliseconds, absolute error of one length): keyer_p50,
// keyer_p99, keyer_worst and ref_p50, ref_p99, ref_worst. The loaded runs
// keep every core busy with spinning threads while they time; the spinning
// stops when the run ends, and after 120 s whatever happens.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/serial/recording_line_control.h"
#include "audio/cw/winkeyer/serialcw.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;
using karvex::platform::testing::LineRecord;
using karvex::platform::testing::RecordingLineControl;
namespace wk = karvex::winkeyer;

constexpr const char* kText = "PARIS PARIS";

// The ideal lengths between the key line's changes, from the first
// key-down to the last key-up.
std::vector<nanoseconds> IdealLengths(std::string_view text, std::int64_t wpm) {
  const wk::Timing t = wk::TimingFor(wpm, 0);
  std::vector<nanoseconds> out;
  nanoseconds pendingGap{0};
  for (char c : text) {
    if (c == ' ') {
      pendingGap += 4 * t.gap;
      continue;
    }
    const std::string_view pattern = wk::MorsePattern(c);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (!out.empty()) out.push_back(i == 0 ? pendingGap : t.dit);
      out.push_back(pattern[i] == '.' ? t.dit : 3 * t.dit);
    }
    pendingGap = 3 * t.gap;
  }
  return out;
}

std::vector<double> KeyerErrors(std::int64_t wpm) {
  auto record = std::make_shared<LineRecord>();
  std::mutex mu;
  std::condition_variable cv;
  bool idle = false;
  {
    auto keyer = wk::serialKeyer::newSerialKeyer(std::make_unique<RecordingLineControl>(record), [&](bool busy) {
      std::lock_guard lock(mu);
      if (!busy) idle = true;
      cv.notify_all();
    }, wk::Config{.WPM = wpm});
    keyer->Send(kText);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return idle; });
    lock.unlock();
    keyer->Close();
  }
  // The key line's changes from the first key-down, a level set again
  // counted once.
  std::vector<Clock::time_point> at;
  bool level = false;
  for (const auto& c : record->Changes()) {
    if (c.line != "DTR" || c.on == level) continue;
    level = c.on;
    at.push_back(c.at);
  }
  const auto ideal = IdealLengths(kText, wpm);
  std::vector<double> errors;
  for (std::size_t i = 0; i + 1 < at.size() && i < ideal.size(); ++i) {
    errors.push_back(std::abs(std::chrono::duration<double, std::milli>(at[i + 1] - at[i] - ideal[i]).count()));
  }
  return errors;
}

// The same waits, one after another, in a bare loop.
std::vector<double> ReferenceErrors(std::int64_t wpm) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<double> errors;
  for (nanoseconds length : IdealLengths(kText, wpm)) {
    const auto from = Clock::now();
    std::unique_lock lock(mu);
    cv.wait_until(lock, from + length, [] { return false; });
    errors.push_back(std::abs(std::chrono::duration<double, std::milli>(Clock::now() - from - length).count()));
  }
  return errors;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::min<double>(static_cast<double>(v.size() - 1), q * static_cast<double>(v.size())))];
}

// Load keeps every core busy while it lives, for at most 120 s.
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    const auto until = Clock::now() + std::chrono::seconds(120);
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      threads_.emplace_back([this, until] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed) && Clock::now() < until) {
          for (int k = 0; k < 10000; ++k) x = x * 6364136223846793005ULL + 1;
        }
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void BM_ElementLengths(benchmark::State& state) {
  const std::int64_t wpm = state.range(0);
  Load load(state.range(1) != 0);
  std::vector<double> keyer;
  std::vector<double> ref;
  for (auto _ : state) {
    auto k = KeyerErrors(wpm);
    auto r = ReferenceErrors(wpm);
    keyer.insert(keyer.end(), k.begin(), k.end());
    ref.insert(ref.end(), r.begin(), r.end());
  }
  state.counters["lengths"] = static_cast<double>(keyer.size());
  state.counters["keyer_p50_ms"] = Quantile(keyer, 0.50);
  state.counters["keyer_p99_ms"] = Quantile(keyer, 0.99);
  state.counters["keyer_worst_ms"] = Quantile(keyer, 1.0);
  state.counters["ref_p50_ms"] = Quantile(ref, 0.50);
  state.counters["ref_p99_ms"] = Quantile(ref, 0.99);
  state.counters["ref_worst_ms"] = Quantile(ref, 1.0);
}

BENCHMARK(BM_ElementLengths)
    ->ArgNames({"wpm", "loaded"})
    ->Args({40, 0})
    ->Args({99, 0})
    ->Args({40, 1})
    ->Args({99, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
