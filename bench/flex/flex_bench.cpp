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
//    same wait with the link idle.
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

#include "cat/catlog.h"
#include "cat/flex/flex_testing.h"
#include "testsupport/fake_flex.h"

namespace karvex::cat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
  SetLogHook(nullptr);
}

}  // namespace
}  // namespace karvex::cat

int main() {
  karvex::cat::Run();
  return 0;
}
