// Rig sharing under load.
//
// BM_SharedReads: n clients on loopback ask "f" in a loop for 3 s, answered
// from the manager's state while it polls a radio every 50 ms; the figures
// are the latency of one request and its answer. The reference is one
// client alone.
// BM_SharedWrites: ten clients send "F" at once, with the manager's command
// delay 0 or 500 ms, while one more client keeps asking "f": how long each
// write takes, how many find the queue full, and the reads meanwhile.
// BM_BesideHamlib: the sharing port beside Debian's own daemon (rigctld
// -m 1, its dummy rig) in the same run: n clients ask "f" in a loop for
// 3 s each, alone or with 200 connections open that say nothing (opened
// and left past the port's idle limit of 30 s first, so the port may take
// their places). The figures are each server's requests a second and
// p99, and ours as a ratio of the daemon's.
// BM_MemoryPerClient: the resident memory 32 connected clients add, per
// client, beside the process's resident memory with the server idle.
// BM_EmulatorPolls: an amplifier on a pseudo-terminal polls "FA;" every
// 50 ms for 5 s; the reference is the same poll echoed by a bare thread on
// the same kind of terminal.
// BM_EmulatorBroadcast: the periods between unasked frames, beside the
// period asked for.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "rig/cat/manager.h"
#include "rig/cat/share.h"
#include "rig/emulator/catemu.h"
#include "rig/share/server.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using karvex::Result;
using karvex::cat::RigState;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A radio whose frequency moves on every read; writes take no time.
class Radio final : public karvex::cat::Backend {
 public:
  karvex::Status Connect() override { return {}; }
  void Disconnect() override {}
  std::string Name() const override { return "bench"; }
  Result<RigState> ReadState() override {
    RigState s;
    s.Connected = true;
    s.FreqHz = 14'074'000 + (reads_++ % 100);
    s.Mode = "USB";
    return s;
  }
  karvex::Status SetFrequency(std::int64_t) override { return {}; }
  karvex::Status SetMode(const std::string&) override { return {}; }
  karvex::Status SetPTT(bool) override { return {}; }

 private:
  std::int64_t reads_ = 0;
};

// A manager polling the radio every 50 ms with a sharing server over it.
struct Station {
  explicit Station(std::chrono::milliseconds commandDelay = 0ms) {
    manager->SetPollInterval(50ms);
    manager->SetCommandDelay(commandDelay);
    manager->Start(std::make_shared<Radio>());
    server = std::make_unique<karvex::rigctld::Server>(
        0, std::make_shared<karvex::cat::catShareRig>([m = manager] { return m; }), [](const std::string&) {});
    (void)server->Start();
    while (manager->State().FreqHz == 0) std::this_thread::sleep_for(1ms);
  }
  ~Station() {
    server->Stop();
    manager->Stop();
  }
  std::shared_ptr<karvex::cat::Manager> manager = std::make_shared<karvex::cat::Manager>(nullptr);
  std::unique_ptr<karvex::rigctld::Server> server;
};

int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

// Ask sends one request and reads up to the reply's last line feed.
std::string Ask(int fd, std::string_view request, int lines = 1) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
  std::string got;
  char buf[512];
  while (std::count(got.begin(), got.end(), '\n') < lines) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void BM_SharedReads(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  Station st;
  std::vector<double> ms;
  std::mutex mu;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    const auto end = Steady::now() + 3s;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        int fd = Dial(st.server->Port());
        std::vector<double> mine;
        while (Steady::now() < end) {
          auto t0 = Steady::now();
          Ask(fd, "f\n");
          mine.push_back(Ms(Steady::now() - t0));
        }
        ::close(fd);
        std::lock_guard lock(mu);
        ms.insert(ms.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : threads) t.join();
  }
  state.counters["requests"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_SharedReads)->Arg(1)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SharedWrites(benchmark::State& state) {
  const auto delay = std::chrono::milliseconds(state.range(0));
  Station st(delay);
  std::vector<double> writeMs, readMs;
  int refused = 0;
  for (auto _ : state) {
    std::vector<int> fds;
    for (int c = 0; c < 10; ++c) fds.push_back(Dial(st.server->Port()));
    std::atomic<bool> done{false};
    std::thread reader([&] {
      int fd = Dial(st.server->Port());
      while (!done) {
        auto t0 = Steady::now();
        Ask(fd, "f\n");
        readMs.push_back(Ms(Steady::now() - t0));
      }
      ::close(fd);
    });
    std::vector<std::thread> writers;
    std::mutex mu;
    const auto go = Steady::now() + 50ms;
    for (int c = 0; c < 10; ++c) {
      writers.emplace_back([&, c] {
        std::this_thread::sleep_until(go);
        auto t0 = Steady::now();
        std::string reply = Ask(fds[c], fmt::format("F {}\n", 7'000'000 + c));
        std::lock_guard lock(mu);
        writeMs.push_back(Ms(Steady::now() - t0));
        if (reply != "RPRT 0\n") ++refused;
      });
    }
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    for (int fd : fds) ::close(fd);
  }
  state.counters["write_p50_ms"] = Percentile(writeMs, 0.5);
  state.counters["write_max_ms"] = Percentile(writeMs, 1.0);
  state.counters["refused_busy"] = refused;
  state.counters["read_p99_ms"] = Percentile(readMs, 0.99);
  state.counters["read_max_ms"] = Percentile(readMs, 1.0);
}
BENCHMARK(BM_SharedWrites)->Arg(0)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);

// Debian's daemon on a loopback port of its own, ended with the run.
class HamlibDaemon {
 public:
  HamlibDaemon() {
    port_ = FreePort();
    const std::string port = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("rigctld", "rigctld", "-m", "1", "-T", "127.0.0.1", "-t", port.c_str(), nullptr);
      ::_exit(127);
    }
    // A loaded machine can be slow to start it.
    for (int i = 0; i < 2000 && !Answers(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~HamlibDaemon() {
    if (pid_ <= 0) return;
    // It may wait on its clients' threads: a short grace, then the end.
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int Port() const { return port_; }
  bool Answers() const {
    int fd = TryDial(port_);
    if (fd < 0) return false;
    bool ok = !Ask(fd, "f\n").empty();
    ::close(fd);
    return ok;
  }

 private:
  static int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }
  static int TryDial(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Load {
  double perSecond = 0;
  double p99Ms = 0;
};

// ReadLoad: `clients` clients ask "f" in a loop for 3 s; a client the
// server closes dials again.
Load ReadLoad(int port, int clients) {
  std::vector<double> ms;
  std::mutex mu;
  std::vector<std::thread> threads;
  const auto start = Steady::now();
  const auto end = start + 3s;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      int fd = Dial(port);
      while (Steady::now() < end) {
        auto t0 = Steady::now();
        if (Ask(fd, "f\n").empty()) {
          ::close(fd);
          fd = Dial(port);
          continue;
        }
        mine.push_back(Ms(Steady::now() - t0));
      }
      ::close(fd);
      std::lock_guard lock(mu);
      ms.insert(ms.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  return {static_cast<double>(ms.size()) / std::chrono::duration<double>(Steady::now() - start).count(),
          Percentile(ms, 0.99)};
}

std::vector<int> OpenIdle(int port, int n) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) fds.push_back(Dial(port));
  return fds;
}

void BM_BesideHamlib(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const int idle = static_cast<int>(state.range(1));
  Load ours, theirs;
  for (auto _ : state) {
    Station st;
    HamlibDaemon daemon;
    if (!daemon.Answers()) {
      state.SkipWithError("rigctld (libhamlib-utils) did not answer");
      return;
    }
    std::vector<int> idleOurs = OpenIdle(st.server->Port(), idle);
    std::vector<int> idleTheirs = OpenIdle(daemon.Port(), idle);
    if (idle > 0) std::this_thread::sleep_for(karvex::rigctld::Options{}.idleLimit + 1s);
    ours = ReadLoad(st.server->Port(), clients);
    theirs = ReadLoad(daemon.Port(), clients);
    for (int fd : idleOurs) ::close(fd);
    for (int fd : idleTheirs) ::close(fd);
  }
  state.counters["ours_per_s"] = ours.perSecond;
  state.counters["hamlib_per_s"] = theirs.perSecond;
  state.counters["rate_ratio"] = theirs.perSecond > 0 ? ours.perSecond / theirs.perSecond : 0;
  state.counters["ours_p99_ms"] = ours.p99Ms;
  state.counters["hamlib_p99_ms"] = theirs.p99Ms;
  state.counters["p99_ratio"] = theirs.p99Ms > 0 ? ours.p99Ms / theirs.p99Ms : 0;
}
BENCHMARK(BM_BesideHamlib)
    ->ArgNames({"clients", "idle"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({32, 0})
    ->Args({1, 200})
    ->Args({8, 200})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

double ResidentKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

void BM_MemoryPerClient(benchmark::State& state) {
  Station st;
  double idle = 0, loaded = 0;
  for (auto _ : state) {
    idle = ResidentKiB();
    std::vector<int> fds;
    for (int c = 0; c < 32; ++c) {
      fds.push_back(Dial(st.server->Port()));
      Ask(fds.back(), "\\dump_state\n", 32);
    }
    loaded = ResidentKiB();
    for (int fd : fds) ::close(fd);
  }
  state.counters["idle_rss_KiB"] = idle;
  state.counters["per_client_KiB"] = (loaded - idle) / 32;
}
BENCHMARK(BM_MemoryPerClient)->Iterations(1)->Unit(benchmark::kMillisecond);

// A pseudo-terminal pair: the amplifier writes polls on the master.
struct Pty {
  Pty() {
    char name[64];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
    path = name;
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  std::string Read(int fd, std::size_t n) const {
    std::string out;
    char buf[64];
    while (out.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  int master = -1, slave = -1;
  std::string path;
};

std::vector<double> PollEvery50ms(Pty& pty) {
  std::vector<double> ms;
  const auto end = Steady::now() + 5s;
  for (auto next = Steady::now(); Steady::now() < end; next += 50ms) {
    std::this_thread::sleep_until(next);
    auto t0 = Steady::now();
    (void)::write(pty.master, "FA;", 3);
    if (pty.Read(pty.master, 14).size() == 14) ms.push_back(Ms(Steady::now() - t0));
  }
  return ms;
}

void BM_EmulatorPolls(benchmark::State& state) {
  const bool reference = state.range(0) == 0;
  std::vector<double> ms;
  for (auto _ : state) {
    Pty pty;
    if (reference) {
      // The same exchange answered by a thread on the terminal, no emulator.
      termios t{};
      ::tcgetattr(pty.slave, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(pty.slave, TCSANOW, &t);
      std::atomic<bool> done{false};
      std::thread echo([&] {
        while (!done) {
          if (pty.Read(pty.slave, 3).size() == 3) (void)::write(pty.slave, "FA00014074000;", 14);
        }
      });
      ms = PollEvery50ms(pty);
      done = true;
      (void)::write(pty.master, "FA;", 3);
      echo.join();
    } else {
      auto emu = karvex::catemu::Server::New(pty.path, 9600, 0, {});
      emu->SetFrequency(14'074'000);
      emu->Start();
      while (!emu->GetStatus().Connected) std::this_thread::sleep_for(1ms);
      ms = PollEvery50ms(pty);
      emu->Stop();
    }
  }
  state.counters["polls"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_EmulatorPolls)->ArgName("emulator")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_EmulatorBroadcast(benchmark::State& state) {
  const int periodMs = static_cast<int>(state.range(0));
  std::vector<double> gaps;
  for (auto _ : state) {
    Pty pty;
    auto emu = karvex::catemu::Server::New(pty.path, 9600, periodMs, {});
    emu->SetFrequency(14'074'000);
    emu->Start();
    const int frames = periodMs >= 1000 ? 6 : 50;
    auto last = Steady::now();
    for (int i = 0; i <= frames; ++i) {
      if (pty.Read(pty.master, 14).size() != 14) break;
      auto now = Steady::now();
      if (i > 0) gaps.push_back(Ms(now - last));
      last = now;
    }
    emu->Stop();
  }
  std::vector<double> off;
  for (double g : gaps) off.push_back(std::abs(g - periodMs) * 100.0 / periodMs);
  state.counters["period_ms"] = periodMs;
  state.counters["gap_min_ms"] = Percentile(gaps, 0);
  state.counters["gap_max_ms"] = Percentile(gaps, 1.0);
  state.counters["off_max_pct"] = Percentile(off, 1.0);
}
BENCHMARK(BM_EmulatorBroadcast)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
