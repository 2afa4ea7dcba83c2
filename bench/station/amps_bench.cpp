// The amplifier list's two calls that must never wait on a device:
//
// - feedAmpBandFollow, which rig control's poll thread calls on every rig
//   change, with 4 band-follow emulators serving their pseudo-terminals
//   (target: under 20 µs a call), beside the same frequency and mode stored
//   straight into the 4 emulators without the list around them;
// - the page's GetAmpStatuses, through the operation table and encoded as
//   the page receives it, with 4 SPE amplifiers on pseudo-terminals while
//   one of them holds its link lock for power-on pulses, one after the other
//   (target: under 1 ms), beside the same calls with every link idle.
//
// Reported: median, p99 and worst of each, in microseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/db/db.h"
#include "station/link/test_peer.h"
#include "station/amp/spe/testing.h"
#include "station/service/amps.h"
#include "testsupport/testsupport.h"

namespace karvex::station {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

std::size_t benchmark_sink = 0;

struct Figures {
  double median, p99, worst;
};

template <class F>
Figures Sample(int calls, F&& once) {
  std::vector<double> took;
  took.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    auto t0 = Clock::now();
    once(i);
    took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(took.begin(), took.end());
  return {took[took.size() / 2], took[took.size() * 99 / 100], took.back()};
}

void Print(const char* what, const Figures& f) {
  std::printf("%-58s median %8.2f µs   p99 %8.2f µs   worst %9.2f µs\n", what, f.median, f.p99, f.worst);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Bench {
  karvex::testing::TempDir tmp;
  std::shared_ptr<db::DB> handle = db::Open((tmp / "settings.db").string()).value();
  std::shared_ptr<settings::Store> store = std::make_shared<settings::Store>(handle);
  std::shared_ptr<Amplifiers> amps;
  bridge::OperationTable table;

  Bench() {
    store->SetProfile(1);
    amps = std::make_shared<Amplifiers>(Deps{
        .settings = [this] { return store; },
        .log = [](const std::string&) {},
    });
    amps->RegisterOperations(table);
  }
  ~Bench() {
    amps.reset();
    handle->Close();
  }
  void Run(const Json& list) {
    if (!store->Set("amps.json", list.dump())) std::abort();
    amps->startAmps();
  }
};

void BandFollow() {
  Bench b;
  std::vector<std::unique_ptr<devlink::testing::PtyPeer>> inputs;
  Json list = Json::array();
  for (int i = 0; i < 4; ++i) {
    inputs.push_back(std::make_unique<devlink::testing::PtyPeer>());
    list.push_back({{"id", "amp" + std::to_string(i)},
                    {"enabled", true},
                    {"type", "spe15"},
                    {"transport", "tcp"},
                    {"host", "127.0.0.1"},
                    {"port", 1},
                    {"freq_out", true},
                    {"freq_com_port", inputs.back()->Path()},
                    {"freq_broadcast_ms", 100}});
  }
  b.Run(list);
  if (b.amps->GetAmpBandFollowStatus().size() != 4) std::abort();
  if (!WaitUntil([&] {
        auto all = b.amps->GetAmpBandFollowStatus();
        return std::all_of(all.begin(), all.end(), [](auto& kv) { return kv.second.Connected; });
      })) {
    std::fprintf(stderr, "emulators did not open their ports\n");
    std::abort();
  }

  cat::RigState s;
  s.Connected = true;
  const char* modes[] = {"USB", "CW", "LSB", "FT8"};
  constexpr int kCalls = 200000;
  Print("feedAmpBandFollow, 4 emulators", Sample(kCalls, [&](int i) {
          s.FreqHz = 14'000'000 + i;
          s.Mode = modes[i & 3];
          b.amps->feedAmpBandFollow(s);
        }));

  std::vector<catemu::Server*> servers;
  for (int i = 0; i < 4; ++i) servers.push_back(b.amps->ampInstByID("amp" + std::to_string(i))->catemu.get());
  Print("reference: the same stores straight into the 4 emulators", Sample(kCalls, [&](int i) {
          for (auto* e : servers) {
            e->SetFrequency(14'000'000 + i);
            e->SetMode(modes[i & 3]);
          }
        }));
}

void StatusesDuringPowerOn() {
  Bench b;
  std::vector<std::unique_ptr<spe::testing::FakeSPE>> fakes;
  Json list = Json::array();
  for (int i = 0; i < 4; ++i) {
    fakes.push_back(std::make_unique<spe::testing::FakeSPE>());
    list.push_back({{"id", "spe" + std::to_string(i)},
                    {"enabled", true},
                    {"type", "spe2k"},
                    {"transport", "serial"},
                    {"com_port", fakes.back()->Path()}});
  }
  b.Run(list);
  if (!WaitUntil([&] {
        auto all = b.amps->GetAmpStatuses();
        return all.size() == 4 &&
               std::all_of(all.begin(), all.end(), [](const AmpStatus& s) { return s.SPE && s.SPE->Connected; });
      })) {
    std::fprintf(stderr, "amplifiers did not answer\n");
    std::abort();
  }

  auto page = [&](int) {
    auto answer = b.table.Answer("GetAmpStatuses", Json::array());
    std::string text = answer ? std::move(*answer).Text() : "";
    benchmark_sink += text.size();
  };
  constexpr int kCalls = 3000;
  Print("reference: GetAmpStatuses, 4 SPE, links idle", Sample(kCalls, page));

  std::atomic<bool> pulsing{true};
  std::atomic<int> pulses{0};
  std::thread pulse([&] {
    while (pulsing) {
      if (!b.amps->AmpPower("spe0", true)) std::abort();
      ++pulses;
    }
  });
  std::this_thread::sleep_for(50ms);  // the first pulse holds the link lock
  Print("GetAmpStatuses, 4 SPE, one holding its link for power-on", Sample(kCalls, page));
  pulsing = false;
  pulse.join();
  std::printf("(power-on pulses during the run: %d)\n", pulses.load());
}

}  // namespace
}  // namespace karvex::station

int main() {
  karvex::station::BandFollow();
  karvex::station::StatusesDuringPowerOn();
  return karvex::station::benchmark_sink == 0 ? 1 : 0;
}
