/*
 * Keeps a TCP link to a node up from a task thread and turns the received bytes into console
 * lines, spots and status changes. run() repeats connectOnce(), which dials, publishes the
 * connection in conn_, splits what it reads into lines and hands the cleaned ones to handleLine().
 * Up to two helper threads per connection send the blind login and the init commands, and
 * connectOnce() joins them before it returns. status_, conn_ and stopped_ are shared with callers
 * under mu_, which is released before socket writes and callbacks.
 */
#include "cluster/nodes/session.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/local_time.h"
#include "base/text.h"
#include "cluster/nodes/line_reader.h"
#include "cluster/nodes/log.h"

namespace karvex::cluster {

using namespace std::chrono_literals;

// Conn is one TCP connection. The socket is closed when the last holder
// lets go; Shutdown ends a blocked read on another thread without closing
// a descriptor that thread still uses.
struct Session::Conn {
  // -1 means no socket was handed over yet; the destructor then closes nothing.
  int fd = -1;
  std::mutex writeMu;  // one command's bytes are never interleaved with another's

  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
  void Shutdown() { ::shutdown(fd, SHUT_RDWR); }
  // Write sends the text whole, or fails once the 5 s write deadline passed.
  Status Write(std::string_view text, Clock& clock);
};

// Attempt is the outcome of one connection: when it last became connected
// (if it did) and what ended it.
struct Session::Attempt {
  std::optional<Clock::TimePoint> connectedAt;
  Error error;
};

namespace {

// Indexed by the failures counted before this one: 0 waits 2 s, 3 waits 30 s, and run() caps the
// index at 4, so later ones wait 60 s.
constexpr std::array<std::chrono::seconds, 5> kBackoff{2s, 5s, 10s, 30s, 60s};

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = LowerASCII(s[0]);
  return s;
}

// Used for error text; getaddrinfo gets the bare host. A colon marks an IPv6 address, so "::1" and
// 7300 give "[::1]:7300".
std::string DialAddress(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// ConnectOne connects a non-blocking socket to one resolved address.
Result<int> ConnectOne(const addrinfo& ai, Clock& clock, Clock::TimePoint deadline) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return Fail("socket: " + ErrnoText(errno));
  // The text is built from errno before close() runs, so close() cannot change the error reported.
  auto fail = [&](std::string text) {
    ::close(fd);
    return Fail(std::move(text));
  };
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail("connect: " + ErrnoText(errno));
    switch (clock.WaitFd(fd, POLLOUT, deadline)) {
      case FdWait::TimedOut:
        return fail("i/o timeout");
      case FdWait::Failed:
        return fail("connect: " + ErrnoText(errno));
      case FdWait::Ready:
        break;
    }
    // Writable means just that the attempt has ended; SO_ERROR tells whether it succeeded, so a
    // refused connect is caught here.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return fail("connect: " + ErrnoText(err));
  }
  // A link that dies without a word (a router restart) shows up as a read
  // error within minutes instead of never.
  int on = 1, secs = static_cast<int>(kKeepAlive.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  return fd;
}

Result<int> Dial(const std::string& host, int port, Clock& clock) {
  // One deadline is shared by the addresses tried, so a host with several does not get ten seconds
  // for each.
  auto deadline = clock.Now() + kConnectTimeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Fail(fmt::format("lookup {}: {}", host, ::gai_strerror(rc)));
  }
  Error last{"no address"};
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    auto fd = ConnectOne(*ai, clock, deadline);
    if (fd) {
      ::freeaddrinfo(found);
      return fd;
    }
    last = fd.error();
  }
  ::freeaddrinfo(found);
  return std::unexpected(last);
}

// WriteAll writes every byte before the deadline.
Status WriteAll(int fd, std::string_view data, Clock& clock, Clock::TimePoint deadline) {
  while (!data.empty()) {
    // The socket is non-blocking, so send() may take a part of the data and the loop sends the
    // rest. MSG_NOSIGNAL makes a broken link an EPIPE error instead of a signal that could end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      switch (clock.WaitFd(fd, POLLOUT, deadline)) {
        case FdWait::TimedOut:
          return Fail("write: i/o timeout");
        case FdWait::Failed:
          return Fail("write: " + ErrnoText(errno));
        case FdWait::Ready:
          continue;
      }
    }
    return Fail("write: " + ErrnoText(errno));
  }
  return {};
}

std::string_view TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Expects lower-cased text. "callsign:" counts only at the end of the line, while the other
// phrases match anywhere in it.
bool IsLoginPrompt(std::string_view lower) {
  return lower.find("login:") != lower.npos || lower.find("please enter your call") != lower.npos ||
         lower.find("your call:") != lower.npos || TrimSpace(lower).ends_with("callsign:");
}

bool IsPasswordPrompt(std::string_view lower) {
  return lower.find("password:") != lower.npos || lower.find("pwd:") != lower.npos;
}

bool IsWelcome(std::string_view lower) {
  return lower.find("welcome") != lower.npos || lower.find("logged in") != lower.npos ||
         lower.find("started") != lower.npos;
}

}  // namespace

Status Session::Conn::Write(std::string_view text, Clock& clock) {
  // The deadline is computed once the lock is held, so waiting for another writer does not shorten
  // this command's 5 s.
  std::lock_guard lock(writeMu);
  return WriteAll(fd, text, clock, clock.Now() + kWriteTimeout);
}

Session::Session(ServerConfig config, std::string login, Callbacks callbacks, std::shared_ptr<Clock> clock)
    : config_(std::move(config)), login_(std::move(login)), callbacks_(std::move(callbacks)), clock_(std::move(clock)) {
  status_.ServerID = config_.ID;
  status_.Name = config_.Name;
  status_.Host = config_.Host;
  status_.Port = config_.Port;
  status_.Login = login_;
  status_.State = State::Connecting;
}

Session::~Session() { Stop(); }

void Session::Start() { task_ = std::thread([this] { run(); }); }

// Shuts the link down before joining, because the task may be blocked in a read. It must not be
// called on the session's own thread, for instance from a callback, as a thread cannot join
// itself.
void Session::Stop() {
  std::shared_ptr<Conn> conn;
  {
    std::unique_lock lock(mu_);
    if (stopped_) return;
    // Set under the same lock that connectOnce() publishes under: either its connection is seen
    // here and shut down below, or it sees stopped_ and gives up.
    stopped_ = true;
    conn = conn_;
  }
  if (conn) conn->Shutdown();
  stop_.Close();
  if (task_.joinable()) task_.join();
}

ServerStatus Session::Snapshot() const {
  std::shared_lock lock(mu_);
  return status_;
}

// The change runs under mu_, so it must not call Snapshot() or Send(), which lock it too. The
// callback runs after the release and may read the status.
void Session::setStatus(const std::function<void(ServerStatus&)>& change) {
  {
    std::unique_lock lock(mu_);
    change(status_);
  }
  if (callbacks_.OnStatus) callbacks_.OnStatus();
}

void Session::log(std::string_view message) { Log(fmt::format("cluster[{}] {}", config_.Name, message)); }

void Session::run() {
  int failures = 0;
  while (!stop_.Closed()) {
    Attempt a = connectOnce();
    if (stop_.Closed()) break;
    // A drop after 31 s connected waits 2 s and reports one retry, whatever failed before; at 30 s
    // or less the count goes on.
    if (a.connectedAt && clock_->Now() - *a.connectedAt > kStableAfter) failures = 0;
    auto delay = kBackoff[static_cast<std::size_t>(std::min(failures, 4))];
    failures += 1;
    setStatus([&](ServerStatus& s) {
      s.State = State::Reconnecting;
      s.Error = a.error.text;
      s.Retries = failures;
    });
    if (!clock_->SleepUntil(clock_->Now() + delay, stop_)) break;
  }
}

Session::Attempt Session::connectOnce() {
  std::string address = DialAddress(config_.Host, config_.Port);
  auto fd = Dial(config_.Host, config_.Port, *clock_);
  if (!fd) return {std::nullopt, Error{fmt::format("dial {}: {}", address, fd.error().text)}};
  auto conn = std::make_shared<Conn>();
  conn->fd = *fd;
  {
    std::unique_lock lock(mu_);
    // A stop that came during the connect found no connection to end.
    if (stopped_) return {std::nullopt, Error{"stopped"}};
    conn_ = conn;
  }

  StopSignal connDone;  // ends this connection's helper tasks
  std::atomic<bool> loginSent{false};
  // The helpers refer to connDone and loginSent on this stack frame, so they have to be joined
  // before the function returns.
  std::optional<std::thread> blindLogin, initTask;
  std::optional<Clock::TimePoint> connectedAt;
  Attempt result;

  if (!login_.empty()) {
    blindLogin.emplace([this, conn, &loginSent, &connDone] {
      if (!clock_->SleepUntil(clock_->Now() + kBlindLoginAfter, connDone)) return;
      // Not marked as sent: the node may still ask, and only a prompted
      // login earns the password.
      if (!loginSent.load()) (void)conn->Write(login_ + "\r\n", *clock_);
    });
  }

  // New for each connection, so half a line left by a dropped link is not joined to the next
  // link's first text.
  LineSplitter splitter;
  std::array<char, 4096> buf;
  std::vector<std::string> lines;
  auto silence = 0s;
  // Renewed when a whole line arrives or the wait times out; bytes without a line end leave it as
  // it is.
  auto deadline = clock_->Now() + kReadTimeout;
  while (!stop_.Closed()) {
    FdWait w = clock_->WaitFd(conn->fd, POLLIN, deadline);
    if (w == FdWait::TimedOut) {
      silence += kReadTimeout;
      // Equality logs the notice once per silence: twenty waits of 30 s make 600 s, and the next
      // makes 630 s.
      if (silence == kSilenceNotice) log("no traffic for 10m0s — still connected");
      deadline = clock_->Now() + kReadTimeout;
      continue;
    }
    if (w == FdWait::Failed) {
      result.error = Error{"read: " + ErrnoText(errno)};
      break;
    }
    ssize_t n = ::recv(conn->fd, buf.data(), buf.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      result.error = Error{n == 0 ? "read: EOF" : "read: " + ErrnoText(errno)};
      break;
    }
    lines.clear();
    splitter.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), lines);
    if (splitter.Cut() && !cutLogged_) {
      cutLogged_ = true;
      log(fmt::format("line longer than {} bytes cut, the rest dropped", kMaxLineBytes));
    }
    for (const auto& raw : lines) {
      deadline = clock_->Now() + kReadTimeout;
      silence = 0s;
      std::string line = CleanLine(raw);
      if (line.empty()) continue;
      // Comparing the state before and after the line takes connectedAt only from a change made on
      // this connection; status_.ConnectedAt keeps its old value across a drop.
      bool wasConnected = Snapshot().State == State::Connected;
      handleLine(line, conn, loginSent, initTask, connDone);
      if (auto now = Snapshot(); !wasConnected && now.State == State::Connected) connectedAt = now.ConnectedAt;
    }
  }
  result.connectedAt = connectedAt;

  {
    std::unique_lock lock(mu_);
    if (conn_ == conn) conn_.reset();
  }
  // The shutdown fails a helper's pending write and connDone ends its sleep, so both come before
  // the joins.
  conn->Shutdown();
  connDone.Close();
  if (blindLogin) blindLogin->join();
  if (initTask) initTask->join();
  return result;
}

// Takes one cleaned, non-empty line. Answered prompts return early, so they are neither shown nor
// taken as a sign of being connected; other lines reach the console before the spot they hold is
// handed out.
void Session::handleLine(const std::string& line, const std::shared_ptr<Conn>& conn, std::atomic<bool>& loginSent,
                         std::optional<std::thread>& initTask, const StopSignal& connDone) {
  std::optional<Spot> live;
  bool triedLive = false;
  // Parsed early only while failures may still be logged. After ten of them the line is parsed
  // below instead, without a log entry.
  if (line.find("DX de") != std::string::npos && unparsedLogged_ < kMaxUnparsedLogged) {
    live = ParseSpot(line, clock_->Now());
    triedLive = true;
    if (!live) {
      ++unparsedLogged_;
      log("UNPARSED spot: " + QuotePeer(line));
    }
  }

  std::string lower = ToLowerASCII(line);
  auto answer = [&](const std::string& text) {
    // Write errors are left to show up as the next read error.
    (void)conn->Write(text + "\r\n", *clock_);
  };
  if (!loginSent.load() && !login_.empty() && IsLoginPrompt(lower)) {
    answer(login_);
    loginSent.store(true);
    return;
  }
  // After a blind login loginSent is still false, so a password prompt is then shown as an
  // ordinary line.
  if (loginSent.load() && !config_.Password.empty() && IsPasswordPrompt(lower)) {
    answer(config_.Password);
    return;
  }

  // After a prompted login a line such as "Hello K1ABC" is enough; without one the line has to
  // look like a welcome.
  if (Snapshot().State != State::Connected && (loginSent.load() || IsWelcome(lower))) {
    setStatus([&](ServerStatus& s) {
      s.State = State::Connected;
      s.ConnectedAt = clock_->Now();
      s.Error.clear();
    });
    if (!initTask && !TrimSpace(config_.InitCommands).empty()) {
      initTask.emplace([this, &connDone] { sendInitCommands(connDone); });
    }
  }

  emitLine(line, false);

  if (!triedLive) live = ParseSpot(line, clock_->Now());
  std::optional<Spot> spot = live ? std::move(live) : ParseShowDX(line, clock_->Now());
  if (!spot) return;
  spot->SourceID = config_.ID;
  spot->SourceName = config_.Name;
  if (!spot->Historical) {
    int count = ++spots_;
    // Written directly rather than through setStatus(), so a spot causes no OnStatus call. A
    // reconnect does not reset the count.
    std::unique_lock lock(mu_);
    status_.SpotsCount = count;
  }
  if (callbacks_.OnSpot) callbacks_.OnSpot(std::move(*spot));
}

// Has its own thread so that reading goes on during the pauses. The first failed write is shown on
// the console and ends the sequence for this connection.
void Session::sendInitCommands(const StopSignal& connDone) {
  if (!clock_->SleepUntil(clock_->Now() + kInitAfter, connDone)) return;
  std::string_view rest = config_.InitCommands;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view part = rest.substr(0, lf);
    // A last line without a line feed is still sent: find() gives npos, part takes the remainder
    // and rest becomes empty.
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
    part = TrimSpace(part);
    if (part.empty() || part.starts_with("//")) continue;
    if (connDone.Closed()) return;
    if (auto sent = Send(part); !sent) {
      emitLine(fmt::format("init command failed: {} — {}", part, sent.error().text), false);
      return;
    }
    if (!clock_->SleepUntil(clock_->Now() + kInitGap, connDone)) return;
  }
}

Status Session::Send(std::string_view text) {
  std::shared_ptr<Conn> conn;
  {
    std::shared_lock lock(mu_);
    // The copied pointer keeps the descriptor open during the write, even if the session task lets
    // go of the connection meanwhile.
    conn = conn_;
  }
  if (!conn) return Failf("session {} not connected", Quote(config_.Name));
  std::string_view command = TrimLineEnd(text);
  Status written = conn->Write(std::string(command) + "\r\n", *clock_);
  if (written) emitLine(command, true);
  return written;
}

// Runs on the caller's thread: the session task, the init helper or a user of Send().
void Session::emitLine(std::string_view text, bool sent) {
  if (!callbacks_.OnLine || TrimSpace(text).empty()) return;
  callbacks_.OnLine(Line{config_.ID, config_.Name, std::string(TrimLineEnd(text)), sent, FormatLocalClock(clock_->Now())});
}

}  // namespace karvex::cluster
