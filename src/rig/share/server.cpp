#include "rig/share/server.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "base/text.h"

namespace karvex::rigctld {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The reader's and the writer's buffer of one client.
constexpr std::size_t kBufferBytes = 4096;
// Refused peers remembered so that each is logged once; forgotten in one
// go when this many pile up, so a scan of many addresses stays bounded.
constexpr std::size_t kRememberedRefusals = 256;

enum class Wake { Ready, Stopped, TimedOut };

// waitFor waits until fd has one of `events` (none to watch with fd < 0),
// the server is stopped (its wake descriptor is readable), or the time-out
// (-1: none) passes.
Wake waitFor(int fd, short events, int timeoutMs, int wakeFd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::array<pollfd, 2> p{pollfd{wakeFd, POLLIN, 0}, pollfd{fd, events, 0}};
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    int n = ::poll(p.data(), fd >= 0 ? 2 : 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wake::Stopped;  // nothing sensible is left to wait on
    if (p[0].revents) return Wake::Stopped;
    if (n == 0) return Wake::TimedOut;
    return Wake::Ready;
  }
}

std::string hostPort(const tcp::endpoint& ep) {
  const auto a = ep.address();
  if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
  return fmt::format("{}:{}", a.to_string(), ep.port());
}

asio::ip::address plain(asio::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

struct Server::Run {
  std::shared_ptr<Rig> rig;
  LogFunc log;
  Options opt;
  std::vector<asio::ip::address> allow;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int wakeFd = -1;  // readable once the server is stopped

  std::mutex mu;  // the fields below
  std::condition_variable cv;
  // One entry per connection task: its descriptor while open (-1 after),
  // its thread, joined once it has ended, and when it last finished a
  // request (its task writes that without the lock). An evicted
  // connection is closing and holds no place.
  struct Activity {
    std::atomic<std::int64_t> lastNs{0};
  };
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::shared_ptr<Activity> activity;
    std::string remote;
    bool evicted = false;
  };
  std::map<std::uint64_t, Conn> conns;
  std::vector<std::thread> ended;  // threads of ended tasks, not joined yet
  std::uint64_t nextId = 0;
  std::size_t tasks = 0;  // connection tasks alive
  bool accepting = false;  // the accepting task is alive
  std::thread acceptThread;  // joined by Stop
  bool closed = false;
  std::atomic<std::size_t> failedAccepts{0};

  ~Run() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void say(const std::string& line) const {
    if (log) log(line);
  }
  bool isClosed() {
    std::lock_guard lock(mu);
    return closed;
  }

  void acceptLoop(const std::shared_ptr<Run>& self);
  void admit(const std::shared_ptr<Run>& self, tcp::socket sock, const tcp::endpoint& peer, bool& full,
             bool& evicting, std::set<std::string>& refused);
  void serve(std::uint64_t id, tcp::socket sock, const std::string& remote, std::shared_ptr<Activity> activity);
  std::int64_t nowNs() const {
    const auto t = opt.now ? opt.now() : std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  std::size_t placesTakenLocked() const;
  bool evictIdlestLocked(const std::string& newcomer, bool& evicting);
  void reapEnded();
  bool writeAll(tcp::socket& sock, std::string_view bytes, const std::string& remote);
  bool allowed(const asio::ip::address& a) const {
    // The machine's own programs reach the server from 127.0.0.1 or ::1:
    // a list of allowed peers is for the others.
    const auto p = plain(a);
    if (allow.empty() || p == asio::ip::address_v4::loopback() || p == asio::ip::address_v6::loopback()) return true;
    for (const auto& ok : allow) {
      if (ok == p) return true;
    }
    return false;
  }
};

void Server::Run::acceptLoop(const std::shared_ptr<Run>& self) {
  bool failing = false;
  bool full = false;
  bool evicting = false;
  std::set<std::string> refused;
  const int lfd = acceptor.native_handle();
  for (;;) {
    if (waitFor(lfd, POLLIN, -1, wakeFd) == Wake::Stopped) break;
    tcp::socket sock(io);
    tcp::endpoint peer;
    boost::system::error_code ec;
    acceptor.accept(sock, peer, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) {
      if (isClosed()) break;
      // A failure that passes (an aborted connection, no descriptor left)
      // must not end the service: the listener stays open, so clients
      // would queue up unanswered. One line per run of failures.
      if (!failing) say(fmt::format("rigctld: accept failed: {} — retrying", ec.message()));
      failing = true;
      ++failedAccepts;
      if (waitFor(-1, 0, static_cast<int>(opt.acceptPause.count()), wakeFd) == Wake::Stopped) break;
      continue;
    }
    failing = false;
    admit(self, std::move(sock), peer, full, evicting, refused);
  }
  boost::system::error_code ec;
  acceptor.close(ec);
  std::lock_guard lock(mu);
  accepting = false;
  cv.notify_all();
}

std::size_t Server::Run::placesTakenLocked() const {
  std::size_t n = 0;
  for (const auto& [id, conn] : conns) n += conn.evicted ? 0 : 1;
  return n;
}

bool Server::Run::evictIdlestLocked(const std::string& newcomer, bool& evicting) {
  const std::int64_t now = nowNs();
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(opt.idleLimit).count();
  Conn* idlest = nullptr;
  std::int64_t longest = -1;
  for (auto& [id, conn] : conns) {
    if (conn.evicted || conn.fd < 0) continue;
    const std::int64_t idle = now - conn.activity->lastNs.load(std::memory_order_relaxed);
    if (idle >= limit && idle > longest) {
      idlest = &conn;
      longest = idle;
    }
  }
  if (!idlest) return false;
  // Shut down, not closed: the task closes its own descriptor, so no
  // number the system hands out again is touched here.
  ::shutdown(idlest->fd, SHUT_RDWR);
  idlest->evicted = true;
  if (!evicting) {
    say(fmt::format("rigctld: all {} places taken — closed {} (idle {} s) to admit {}", opt.maxClients,
                    idlest->remote, longest / 1'000'000'000, newcomer));
  }
  evicting = true;
  return true;
}

void Server::Run::admit(const std::shared_ptr<Run>& self, tcp::socket sock, const tcp::endpoint& peer, bool& full,
                        bool& evicting, std::set<std::string>& refused) {
  const std::string remote = hostPort(peer);
  if (!allowed(peer.address())) {
    const std::string host = plain(peer.address()).to_string();
    if (refused.size() >= kRememberedRefusals) refused.clear();
    if (refused.insert(host).second) say(fmt::format("rigctld: refused client {} (not an allowed peer)", remote));
    return;  // the socket closes here
  }
  reapEnded();
  std::lock_guard lock(mu);
  if (placesTakenLocked() >= opt.maxClients) {
    if (!evictIdlestLocked(remote, evicting)) {
      if (!full) say(fmt::format("rigctld: {} clients connected already — refused {}", placesTakenLocked(), remote));
      full = true;
      evicting = false;
      return;
    }
  } else {
    evicting = false;
  }
  full = false;
  const std::uint64_t id = nextId++;
  const int fd = sock.native_handle();
  auto activity = std::make_shared<Activity>();
  activity->lastNs = nowNs();
  try {
    // Made under the lock: the task's last step, which takes the lock,
    // finds its thread recorded.
    std::thread t([self, id, remote, activity, sock = std::move(sock)]() mutable {
      self->serve(id, std::move(sock), remote, std::move(activity));
    });
    conns[id] = Conn{fd, std::move(t), std::move(activity), remote};
    ++tasks;
  } catch (const std::system_error& e) {
    say(fmt::format("rigctld: cannot serve {}: {}", remote, e.what()));
  }
}

void Server::Run::reapEnded() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mu);
    done.swap(ended);
  }
  for (auto& t : done) t.join();
}

bool Server::Run::writeAll(tcp::socket& sock, std::string_view bytes, const std::string& remote) {
  while (!bytes.empty()) {
    boost::system::error_code ec;
    std::size_t n = sock.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (!ec) {
      bytes.remove_prefix(n);
      continue;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) return false;
    Wake w = waitFor(sock.native_handle(), POLLOUT, static_cast<int>(opt.writeTimeout.count()), wakeFd);
    if (w == Wake::TimedOut) {
      say(fmt::format("rigctld: client {} does not read its replies — closing", remote));
      return false;
    }
    if (w == Wake::Stopped) return false;
  }
  return true;
}

void Server::Run::serve(std::uint64_t id, tcp::socket sock, const std::string& remote,
                        std::shared_ptr<Activity> activity) {
  say(fmt::format("rigctld: client connected from {}", remote));
  boost::system::error_code ec;
  sock.non_blocking(true, ec);
  std::array<char, kBufferBytes> in{};
  std::string pending;
  pending.reserve(kBufferBytes);
  std::string out;
  out.reserve(kBufferBytes);
  const auto tooLong = [&] {
    say(fmt::format("rigctld: client {} sent a request line over {} bytes — closing", remote, opt.maxLine));
  };
  for (bool done = false; !done;) {
    // Every whole line held is answered, one after the other.
    std::size_t start = 0;
    for (std::size_t nl; !done && (nl = pending.find('\n', start)) != std::string::npos;) {
      if (nl - start > opt.maxLine) {
        tooLong();
        done = true;
        break;
      }
      std::string_view line = TrimSpace(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
      Reply r = handle(*rig, log, line);
      // Only a finished request counts: bytes that trickle in without
      // ending a line, or blank lines, keep no place.
      if (!line.empty()) activity->lastNs.store(nowNs(), std::memory_order_relaxed);
      if (!r.text.empty() && !writeAll(sock, r.text, remote)) done = true;
      if (r.close) done = true;
    }
    if (done) break;
    pending.erase(0, start);
    if (pending.size() > opt.maxLine) {
      tooLong();
      break;
    }
    if (waitFor(sock.native_handle(), POLLIN, -1, wakeFd) == Wake::Stopped) {
      say(fmt::format("rigctld: client {} disconnected", remote));
      break;
    }
    std::size_t n = sock.read_some(asio::buffer(in), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) {
      // The client closed, Stop shut the connection, or the link failed;
      // a last line without its line feed goes unanswered.
      say(fmt::format("rigctld: client {} disconnected", remote));
      break;
    }
    pending.append(in.data(), n);
  }
  {
    std::lock_guard lock(mu);
    conns[id].fd = -1;
  }
  sock.close(ec);
  std::lock_guard lock(mu);
  auto it = conns.find(id);
  ended.push_back(std::move(it->second.thread));
  conns.erase(it);
  --tasks;
  cv.notify_all();
}

Server::Server(int port, std::shared_ptr<Rig> rig, LogFunc log, Options options)
    : port_(port), rig_(std::move(rig)), log_(std::move(log)), options_(std::move(options)) {}

Server::~Server() { Stop(); }

Status Server::Start() {
  std::lock_guard lock(mu_);
  if (run_) return {};
  auto run = std::make_shared<Run>();
  run->rig = rig_;
  run->log = log_;
  run->opt = options_;
  for (const std::string& a : options_.allow) {
    boost::system::error_code bad;
    auto addr = asio::ip::make_address(std::string(TrimSpace(a)), bad);
    if (!bad) run->allow.push_back(plain(addr));
  }

  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(options_.bind, ec);
  if (ec) return Failf("rigctld: listen on {}: bad address {}", port_, Quote(options_.bind));
  const tcp::endpoint ep(addr, static_cast<unsigned short>(port_));
  auto& a = run->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) a.non_blocking(true, ec);
  if (ec) return Failf("rigctld: listen on {}: {}", port_, ec.message());
  run->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (run->wakeFd < 0) return Failf("rigctld: listen on {}: {}", port_, std::strerror(errno));
  const int bound = a.local_endpoint(ec).port();

  run->accepting = true;
  try {
    run->acceptThread = std::thread([run] { run->acceptLoop(run); });
  } catch (const std::system_error& e) {
    return Failf("rigctld: listen on {}: {}", port_, e.what());
  }
  run_ = std::move(run);
  port_ = port_ == 0 ? bound : port_;
  if (log_) log_(fmt::format("rigctld: sharing CAT on port {} (Hamlib NET rigctl)", port_));
  return {};
}

void Server::Stop() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    run = std::move(run_);
  }
  if (!run) return;
  std::unique_lock lock(run->mu);
  run->closed = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(run->wakeFd, &one, sizeof one);
  // Shutting a connection down wakes its task in a read or write at once;
  // the descriptor itself is closed only by that task, so nothing here can
  // act on a descriptor number the system has handed out again.
  for (const auto& [id, conn] : run->conns) {
    if (conn.fd >= 0) ::shutdown(conn.fd, SHUT_RDWR);
  }
  // The accepting task never waits on the rig: its end is awaited in full,
  // so the port is free for a new server once Stop returns.
  run->cv.wait(lock, [&] { return !run->accepting; });
  run->acceptThread.join();
  if (!run->cv.wait_for(lock, run->opt.stopWait, [&] { return run->tasks == 0; })) {
    run->say(fmt::format("rigctld: {} client task(s) still waiting on the rig — they end when it answers", run->tasks));
    // Each holds the run it shares with the server, so it may end later.
    for (auto& [id, conn] : run->conns) conn.thread.detach();
  }
  std::vector<std::thread> done;
  done.swap(run->ended);
  lock.unlock();
  for (auto& t : done) t.join();
}

bool Server::Listening() const {
  std::lock_guard lock(mu_);
  return run_ != nullptr;
}

int Server::Port() const {
  std::lock_guard lock(mu_);
  return run_ ? port_ : 0;
}

std::size_t Server::FailedAccepts() const {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    run = run_;
  }
  return run ? run->failedAccepts.load() : 0;
}

std::size_t Server::Clients() const {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    run = run_;
  }
  if (!run) return 0;
  std::lock_guard lock(run->mu);
  return run->conns.size();
}

}  // namespace karvex::rigctld
