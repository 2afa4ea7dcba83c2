// The Icom network transport while the radio streams 25 scope sweeps a
// second and 16 kHz receive audio, with a frequency read every 250 ms as the
// poll does. Reported: the CPU of the transport's own tasks (control, CI-V,
// audio) as a share of one core (target: under 3 %), how many frequency
// replies were lost (target: none), and the round trip of a frequency read
// over the network beside the same read over a serial port.
//
// KARVEX_BENCH_SECONDS sets the streaming time (default 60).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rig/cat/catlog.h"
#include "rig/cat/icom.h"
#include "rig/cat/icom_net.h"
#include "rig/cat/icom_net_fake.h"
#include "testsupport/fake_civ.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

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

std::int64_t CPUOf(const std::set<std::string>& tids) {
  std::int64_t sum = 0;
  for (const auto& t : tids) sum += ThreadCPU(t);
  return sum;
}

const Bytes kFreqRequest = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};

// roundTrip writes a frequency request and reads until the 03 reply has
// come; false when none came within a second.
bool roundTrip(CIVTransport& t) {
  if (!t.Write(kFreqRequest)) return false;
  Bytes got;
  std::array<std::uint8_t, 256> buf{};
  const auto end = Clock::now() + 1s;
  while (Clock::now() < end) {
    auto n = t.Read(buf);
    if (!n) return false;
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    for (std::size_t i = 0; i + 5 < got.size(); ++i) {
      if (got[i] == 0xFE && got[i + 1] == 0xFE && got[i + 2] == 0xE0 && got[i + 3] == 0x94 && got[i + 4] == 0x03) {
        return true;
      }
    }
  }
  return false;
}

struct Latency {
  double medianUs = 0, p99Us = 0;
};

Latency measure(CIVTransport& t, int n) {
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    if (roundTrip(t)) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return {};
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// A scope sweep as the radio sends it: eleven frames, one datagram each.
std::vector<Bytes> sweepFrames() {
  std::vector<Bytes> out;
  for (std::uint8_t part = 1; part <= 11; ++part) {
    Bytes f = {0xFE, 0xFE, 0xE0, 0x94, 0x27, 0x00, 0x00, part, 0x11};
    f.resize(f.size() + 50, 0x40);
    f.push_back(0xFD);
    out.push_back(std::move(f));
  }
  return out;
}

int run() {
  SetLogHook([](std::string_view) {});
  const int seconds = std::getenv("KARVEX_BENCH_SECONDS") ? std::atoi(std::getenv("KARVEX_BENCH_SECONDS")) : 60;

  karvex::testing::FakeCIV civ(karvex::testing::FakeCIV::Icom(0x94));
  Latency serial;
  {
    auto t = OpenSerialCIV(civ.Path(), 115200);
    if (!t) return 1;
    (void)(*t)->SetReadTimeout(20ms);
    serial = measure(**t, 200);
    (void)(*t)->Close();
  }

  testing::FakeNetRadio radio({.civPty = civ.Path()});
  std::atomic<std::uint64_t> audioBytes{0};
  auto before = Threads();
  auto dialed = DialIcomNet(IcomNetDial{"127.0.0.2", "user", "pass", "Karvex", 0x94, std::make_shared<CancelSignal>(),
                                        [&](std::vector<std::uint8_t> p) { audioBytes += p.size(); }},
                            radio.NetOptions());
  if (!dialed) {
    std::fprintf(stderr, "dial: %s\n", dialed.error().text.c_str());
    return 1;
  }
  std::set<std::string> tasks;
  for (const auto& t : Threads()) {
    if (!before.count(t)) tasks.insert(t);
  }
  auto net = *dialed;
  (void)net->SetReadTimeout(20ms);
  const Latency network = measure(*net, 200);

  // The scope consumer, as the driver's feeder drains it.
  auto& scope = dynamic_cast<ScopeTransport&>(*net).ScopeChan();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> scopeChunks{0};
  std::jthread feeder([&] {
    while (!stop.load()) {
      if (scope.PopUntil(Clock::now() + 50ms, &stop)) ++scopeChunks;
    }
  });
  // The poll: a frequency read every 250 ms.
  std::atomic<int> asked{0}, answered{0};
  std::jthread poller([&] {
    auto next = Clock::now();
    while (!stop.load()) {
      ++asked;
      if (roundTrip(*net)) ++answered;
      next += 250ms;
      std::this_thread::sleep_until(next);
    }
  });

  const auto frames = sweepFrames();
  const std::int64_t cpuStart = CPUOf(tasks);
  const auto start = Clock::now();
  std::uint16_t audioSeq = 1;
  auto nextAudio = start;
  auto nextSweep = start;
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    const auto now = Clock::now();
    if (now >= nextAudio) {  // 20 ms of 16 kHz 16-bit audio
      radio.SendAudio(audioSeq++, 22 + 640);
      nextAudio += 20ms;
    }
    if (now >= nextSweep) {
      for (const auto& f : frames) radio.SendCIVNext(f);
      nextSweep += 40ms;
    }
    std::this_thread::sleep_until(std::min(nextAudio, nextSweep));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(CPUOf(tasks) - cpuStart) / 1e9;
  stop = true;
  poller.join();
  feeder.join();
  (void)net->Close();

  std::printf("streamed %.1f s: %zu transport tasks used %.3f s CPU = %.2f %% of one core (target < 3 %%)\n", elapsed,
              tasks.size(), cpu, 100.0 * cpu / elapsed);
  std::printf("frequency reads: %d asked, %d answered, %d lost (target 0)\n", asked.load(), answered.load(),
              asked.load() - answered.load());
  std::printf("audio bytes delivered: %llu (sent %llu); scope payloads: %llu\n",
              static_cast<unsigned long long>(audioBytes.load()),
              static_cast<unsigned long long>((audioSeq - 1) * 640ull),
              static_cast<unsigned long long>(scopeChunks.load()));
  std::printf("frequency read round trip: serial %.0f us median (p99 %.0f), network %.0f us median (p99 %.0f): "
              "+%.0f us\n",
              serial.medianUs, serial.p99Us, network.medianUs, network.p99Us, network.medianUs - serial.medianUs);
  return 0;
}

}  // namespace
}  // namespace karvex::cat

int main() { return karvex::cat::run(); }
