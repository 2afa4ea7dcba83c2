// The FlexRadio command link's reader under a fake radio on loopback.
// Reported, each beside a reference from the same run:
//  - slice status lines taken per second (target: at least 100,000), beside
//    the rate at which a bare line splitter reads the same bytes from the
//    same kind of socket;
//  - the time to take one 1 MiB line (target: under 50 ms), beside a 1 KiB
//    line, and the resident memory before and after (the line is held on
//    the heap, so the reader's stack does not grow);
//  - the longest wait of another thread for the record's lock during a
//    burst of status lines (an upper bound of the reader's hold), beside the
//    same wait with the link idle;
//  - the console state built every 400 ms while the radio sends 1,000
//    status lines a second (target: under 1 ms), beside the rig state, and
//    the reader's latency for one line with and without those builds;
//  - the meter stream: datagrams of 50 meters decoded per second (the radio
//    sends 20 a second), and the time the record's lock is held for one
//    such datagram beside one of a single meter.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rig/cat/catlog.h"
#include "rig/cat/flex/flex_testing.h"
#include "testsupport/fake_flex.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t benchmark_sink = 0;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long RSSKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::string Burst(int lines) {
  std::string out;
  out.reserve(static_cast<std::size_t>(lines) * 120);
  for (int i = 0; i < lines; ++i) {
    out += fmt::format("S1A2B|slice {} RF_frequency=14.{:06} mode=USB active=1 tx=1 in_use=1 filter_lo=100 "
                       "filter_hi=2800 nr=1 nr_level=50\n",
                       i % 8, i % 1000000);
  }
  return out;
}

// The reference reader: the same bytes over a loopback socket, cut into
// lines and nothing else.
double BareLinesPerSecond(const std::string& bytes, int lines) {
  int pair[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::send(pair[0], rest.data(), rest.size(), 0);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(pair[0], SHUT_WR);
  });
  std::vector<char> buf(64 * 1024);
  std::string line;
  int seen = 0;
  auto t0 = Clock::now();
  for (;;) {
    ssize_t n = ::recv(pair[1], buf.data(), buf.size(), 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        seen += !line.empty();
        line.clear();
      } else {
        line.push_back(buf[i]);
      }
    }
  }
  auto dt = Clock::now() - t0;
  writer.join();
  ::close(pair[0]);
  ::close(pair[1]);
  return seen / std::chrono::duration<double>(dt).count() * (static_cast<double>(lines) / std::max(seen, 1));
}

// Longest wait for the record's lock, sampled until `stop`.
double LongestLockWaitMs(FlexProbe& probe, const std::atomic<bool>& stop) {
  Clock::duration worst{};
  while (!stop) {
    auto t0 = Clock::now();
    probe.HasHandle();
    worst = std::max(worst, Clock::now() - t0);
    std::this_thread::sleep_for(50us);
  }
  return Ms(worst);
}

double SyncMs(testing::LinkedRadio& r) {
  auto t0 = Clock::now();
  r.Sync();
  return Ms(Clock::now() - t0);
}

void ConsoleUnderTraffic(testing::LinkedRadio& r) {
  for (int i = 0; i < 8; ++i) {
    r.probe.Status(fmt::format("slice {} RF_frequency=14.{:03} mode=USB in_use=1 active={}", i, 100 + i, i == 0));
  }
  for (int id = 1; id <= 50; ++id) {
    r.probe.Status(fmt::format("meter {0}.src=SLC#{0}.num=0#{0}.nam=M{0}#{0}.unit=dBm", id));
    r.probe.SetMeterVal(id, -id);
  }
  std::atomic<bool> stop{false};
  std::thread traffic([&] {
    int i = 0;
    while (!stop) {
      r.radio.SendLine(fmt::format("S1|slice {} RF_frequency=14.{:06} mode=USB in_use=1", i % 8, i % 1000000));
      ++i;
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<double> builds, reads, latencyIdle, latencyBusy;
  for (int i = 0; i < 12; ++i) latencyIdle.push_back(SyncMs(r));
  for (int i = 0; i < 12; ++i) {
    auto t0 = Clock::now();
    FlexTXState s = r.flex->FlexState();
    builds.push_back(Ms(Clock::now() - t0));
    benchmark_sink = s.Slices.size();
    t0 = Clock::now();
    auto st = r.flex->ReadState();
    reads.push_back(Ms(Clock::now() - t0));
    latencyBusy.push_back(SyncMs(r));
    std::this_thread::sleep_for(400ms);
  }
  stop = true;
  traffic.join();
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("console state: median %.4f ms, worst %.4f ms (target < 1 ms); rig state: median %.4f ms\n",
              median(builds), worst(builds), median(reads));
  std::printf("reader latency of one line: median %.3f ms with console builds, %.3f ms before them\n",
              median(latencyBusy), median(latencyIdle));
}

std::vector<std::uint8_t> MeterDatagram(int meters) {
  std::vector<std::uint8_t> d = {0x38, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0x1C, 0x2D, 0x53, 0x4C, 0x80, 0x02};
  for (int id = 1; id <= meters; ++id) {
    d.insert(d.end(), {0, static_cast<std::uint8_t>(id), 0xFF, 0x80});
  }
  return d;
}

void MeterStreamFigures(testing::LinkedRadio& r) {
  const auto fifty = MeterDatagram(50);
  const auto one = MeterDatagram(1);
  auto holdUs = [&](const std::vector<std::uint8_t>& d) {
    const int n = 20000;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) r.probe.ParseVita(d, 10);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
  };
  const double hold50 = holdUs(fifty), hold1 = holdUs(one);
  const std::string text(fifty.begin(), fifty.end());
  const int before = r.probe.VitaSeen();
  const int n = 20000;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    r.radio.SendDatagram(text);
    if (i % 200 == 199) std::this_thread::sleep_for(1ms);  // within the socket's buffer
  }
  testing::WaitUntil([&] { return r.probe.VitaSeen() - before >= n * 9 / 10; }, 10s);
  std::this_thread::sleep_for(100ms);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count() - 0.1;
  const int got = r.probe.VitaSeen() - before;
  std::printf("meter stream: %.0f datagrams of 50 meters decoded per s (the radio sends 20), %d of %d taken; "
              "lock held %.2f us per 50-meter datagram, %.2f us per 1-meter datagram\n",
              got / secs, got, n, hold50, hold1);
}

void Run() {
  SetLogHook([](std::string_view) {});  // the application log is not what is measured
  testing::LinkedRadio r("127.0.0.90");
  const int lines = 200000;
  const std::string burst = Burst(lines);

  // Status lines per second, and the lock wait during the burst.
  std::atomic<bool> stop{false};
  double burstWait = 0;
  std::thread sampler([&] { burstWait = LongestLockWaitMs(r.probe, stop); });
  auto t0 = Clock::now();
  r.radio.Send(burst);
  r.Sync();
  auto dt = Clock::now() - t0;
  stop = true;
  sampler.join();
  const double rate = lines / std::chrono::duration<double>(dt).count();
  const double bare = BareLinesPerSecond(burst, lines);
  std::printf("status lines: %.0f per s (target >= 100000); bare line splitter on the same bytes: %.0f per s\n", rate,
              bare);

  stop = false;
  double idleWait = 0;
  std::thread idle([&] { idleWait = LongestLockWaitMs(r.probe, stop); });
  std::this_thread::sleep_for(1s);
  stop = true;
  idle.join();
  std::printf("longest wait for the lock: %.3f ms during the burst; %.3f ms with the link idle\n", burstWait, idleWait);

  // One long line and one short line.
  auto timeLine = [&](std::size_t size) {
    const std::string model(size - 20, 'm');
    auto start = Clock::now();
    r.radio.SendLine("S0|radio model=" + model);
    testing::WaitUntil([&] { return r.probe.Model().size() == model.size(); }, 30s);
    return Clock::now() - start;
  };
  const long rssBefore = RSSKiB();
  const double small = Ms(timeLine(1024));
  const double big = Ms(timeLine(Flex::kMaxLine));
  const long rssAfter = RSSKiB();
  std::printf("one 1 MiB line: %.2f ms (target < 50 ms); one 1 KiB line: %.2f ms; peak RSS %ld -> %ld KiB\n", big,
              small, rssBefore, rssAfter);
  ConsoleUnderTraffic(r);
  MeterStreamFigures(r);
  SetLogHook(nullptr);
}

}  // namespace
}  // namespace karvex::cat

int main() {
  karvex::cat::Run();
  return 0;
}
