// Page calls beside a frozen shared server. Twelve calls each wait for an
// answer from a loopback peer that takes connections and never answers (as a
// frozen database server does, until the read time-out, here 300 ms); then a
// call that needs no server is made. With the pool the shells use now it is
// answered within 50 ms; the earlier fixed pool of eight threads, the
// reference, made it wait for the frozen calls' time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <vector>

#include "platform/shell/worker_pool.h"

namespace karvex::bench {
namespace {

using namespace std::chrono_literals;
constexpr int kFrozenCalls = 12;
constexpr auto kReadTimeout = 300ms;

// FrozenPeer listens on loopback; the system completes each connection and
// nobody ever reads or writes on it.
class FrozenPeer {
 public:
  FrozenPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~FrozenPeer() { ::close(fd_); }

  // Ask sends a request and waits for an answer until the read time-out.
  void Ask() const {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(kReadTimeout).count())};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A full backlog holds the connect itself, which a frozen server's
    // listener can do too: it times out alike.
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      char c = 'q';
      (void)::send(s, &c, 1, MSG_NOSIGNAL);
      (void)::recv(s, &c, 1, 0);
    }
    ::close(s);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

void QuickCallBesideFrozenOnes(benchmark::State& state, std::size_t max_threads) {
  double worst_ms = 0;
  for (auto _ : state) {
    FrozenPeer peer;  // a fresh backlog for each round
    shell::WorkerPool pool(8, max_threads);
    for (int i = 0; i < kFrozenCalls; ++i) pool.Submit([&peer] { peer.Ask(); });
    std::promise<void> answered;
    const auto sent = std::chrono::steady_clock::now();
    pool.Submit([&answered] { answered.set_value(); });
    answered.get_future().wait();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    state.SetIterationTime(ms / 1000.0);
    worst_ms = std::max(worst_ms, ms);
    pool.Stop();
  }
  state.counters["worst_ms"] = worst_ms;
}

BENCHMARK_CAPTURE(QuickCallBesideFrozenOnes, Now, 64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(QuickCallBesideFrozenOnes, EarlierFixedEight, 8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace karvex::bench

BENCHMARK_MAIN();
