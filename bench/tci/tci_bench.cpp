// The TCI driver fed by a radio that sends vfo notifications at a given rate
// (1 to 20 in one message) while the manager polls it every 50 ms. Reported:
// how long after its message a notification is visible to ReadState, how
// long ReadState takes, and how late the manager's poll ticks come. The
// reference run sends 10 notifications a second.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "rig/cat/catlog.h"
#include "rig/cat/manager.h"
#include "rig/cat/tci.h"
#include "testsupport/fake_tci.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using karvex::cat::Backend;
using karvex::cat::RigState;
using karvex::cat::TCI;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Forwards to the driver and notes when the manager's poll thread reads.
class Timed final : public Backend, public karvex::cat::Interruptible {
 public:
  explicit Timed(std::shared_ptr<TCI> d) : d_(std::move(d)) {}
  karvex::Status Connect() override { return d_->Connect(); }
  void Disconnect() override { d_->Disconnect(); }
  std::string Name() const override { return d_->Name(); }
  karvex::Result<RigState> ReadState() override {
    {
      // Stamped before the driver is asked, so the intervals run from one poll's start to the
      // next. The lock ends before the driver call and is never held during a read.
      std::lock_guard lock(mu);
      reads.push_back(Steady::now());
    }
    return d_->ReadState();
  }
  karvex::Status SetFrequency(std::int64_t hz) override { return d_->SetFrequency(hz); }
  karvex::Status SetMode(const std::string& m) override { return d_->SetMode(m); }
  karvex::Status SetPTT(bool on) override { return d_->SetPTT(on); }
  void Interrupt() override { d_->Interrupt(); }

  std::mutex mu;
  std::vector<Steady::time_point> reads;

 private:
  std::shared_ptr<TCI> d_;
};

void BM_TCINotificationsWhilePolling(benchmark::State& state) {
  const int perSecond = static_cast<int>(state.range(0));
  karvex::cat::SetLogHook([](std::string_view) {});
  karvex::testing::FakeTCIServer radio;
  std::shared_ptr<TCI> tci = karvex::cat::NewTCI("127.0.0.1", radio.Port(), "FT8", false);
  auto timed = std::make_shared<Timed>(tci);
  karvex::cat::Manager m(nullptr);
  m.SetPollInterval(50ms);
  m.Start(timed);
  // Without a connected client the first messages would have no receiver.
  radio.WaitConnections(1);

  std::vector<double> visibleMs, readUs, lateMs;
  for (auto _ : state) {
    std::mutex sentMu;
    std::map<std::int64_t, Steady::time_point> sentAt;  // the last frequency of each message
    std::atomic<bool> done{false};
    // The probe reads the driver directly, not through Timed, so its frequent reads stay out of
    // the poll stamps. It alone fills readUs and visibleMs, which are used only after the join and
    // so need no lock.
    std::thread probe([&] {
      std::int64_t seen = 0;
      while (!done) {
        auto t0 = Steady::now();
        auto s = tci->ReadState();
        auto t1 = Steady::now();
        readUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // Only a changed frequency that ended a message has an entry in sentAt; one from the
        // middle of a batch is passed over. If two messages arrive between two reads, the earlier
        // gives no sample.
        if (s && s->FreqHz != seen) {
          seen = s->FreqHz;
          std::lock_guard lock(sentMu);
          if (auto it = sentAt.find(seen); it != sentAt.end())
            visibleMs.push_back(std::chrono::duration<double, std::milli>(t1 - it->second).count());
        }
        // This pause also limits how finely visibility is measured: a sample can include about one
        // pause and one read.
        std::this_thread::sleep_for(100us);
      }
    });
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> batch(1, 20);
    std::int64_t hz = 14'000'000;
    const auto end = Steady::now() + 5s;
    auto next = Steady::now();
    int sent = 0;
    while (Steady::now() < end) {
      int n = perSecond >= 20 ? batch(rng) : 1;
      std::string message;
      // Counting on from message to message keeps every frequency unique, so a value seen points
      // to one message. A first batch of 3 ends at 14'000'003, and that is its key in sentAt.
      for (int i = 0; i < n; ++i) message += fmt::format("vfo:0,0,{};", ++hz);
      {
        // Entered before the send; otherwise the probe could see the frequency before its time is
        // stored and lose the sample.
        std::lock_guard lock(sentMu);
        sentAt[hz] = Steady::now();
      }
      radio.Send(message);
      sent += n;
      // Paced so the notifications average perSecond.
      next += std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(n / double(perSecond)));
      // The due time is added up rather than taken from now, so a late wake-up does not lower the
      // rate. At 1000 per second a batch of 10 is followed by 10 ms, at 10 per second a single one
      // by 100 ms.
      std::this_thread::sleep_until(next);
    }
    done = true;
    probe.join();
    state.counters["notifications"] = sent;
  }
  m.Stop();
  {
    std::lock_guard lock(timed->mu);
    // An interval of 53 ms counts as 3 ms late, one of 48 ms as -2. The 50 must match the poll
    // interval set above.
    for (std::size_t i = 1; i < timed->reads.size(); ++i)
      lateMs.push_back(std::chrono::duration<double, std::milli>(timed->reads[i] - timed->reads[i - 1]).count() - 50);
  }
  state.counters["visible_p50_ms"] = Percentile(visibleMs, 0.5);
  state.counters["visible_p99_ms"] = Percentile(visibleMs, 0.99);
  state.counters["visible_max_ms"] = Percentile(visibleMs, 1.0);
  state.counters["readstate_p99_us"] = Percentile(readUs, 0.99);
  state.counters["tick_late_max_ms"] = Percentile(lateMs, 1.0);
  karvex::cat::SetLogHook(nullptr);
}
BENCHMARK(BM_TCINotificationsWhilePolling)->Arg(10)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
