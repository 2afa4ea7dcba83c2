/*
 * Runs a small TCP device on one thread, which polls a wake pipe, the listener and at most one
 * client connection. The public methods change the shared state under mu; those that need the
 * thread to act also poke the pipe. The thread sends queued bytes, splits input into lines, calls
 * the handler and notifies cv, on which the Wait methods sleep. While it runs, only this thread
 * closes sockets, so CloseConn and StopListening set a flag and wait for it to be carried out.
 */
#include "station/link/line_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvex::devlink::testing {

struct LineServer::Impl {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int listenFd = -1;
  int conn = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  int connections = 0;
  // Set when the client goes away and also when CloseConn ends the connection; the next accepted
  // connection clears it.
  bool hungUp = false;
  bool closeAsked = false;
  bool stopListen = false;
  std::string greeting;
  Handler handler;
  std::string out;  // bytes waiting to go to the client
  std::string partial;
  std::vector<std::string> lines;
  std::jthread thread;

  // One byte in the pipe makes a blocked poll return, so a change is seen at once rather than
  // after the 200 ms time-out.
  void poke() {
    char c = 1;
    (void)!::write(wake[1], &c, 1);
  }

  void run(std::stop_token st) {
    while (!st.stop_requested()) {
      // The set is rebuilt on each pass from the current state. poll skips entries whose
      // descriptor is -1, which covers a closed listener and a missing connection.
      pollfd p[3] = {{wake[0], POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
      {
        std::lock_guard lock(mu);
        if (stopListen && listenFd >= 0) {
          ::close(listenFd);
          listenFd = -1;
          cv.notify_all();
        }
        if (closeAsked) {
          if (conn >= 0) ::close(conn);
          conn = -1;
          closeAsked = false;
          hungUp = true;
          // Bytes still queued are dropped, so they cannot reach a later connection.
          out.clear();
          cv.notify_all();
        }
        p[1] = {listenFd, POLLIN, 0};
        // POLLOUT is asked for only with bytes queued: an idle socket is writable nearly all the
        // time and would turn the loop into a busy one.
        p[2] = {conn, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
      }
      ::poll(p, 3, 200);
      if (p[0].revents) {
        char buf[64];
        (void)!::read(wake[0], buf, sizeof buf);
      }
      if (p[1].fd >= 0 && (p[1].revents & POLLIN)) accept();
      if (p[2].fd >= 0 && p[2].revents) serve(p[2].revents);
    }
  }

  void accept() {
    int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard lock(mu);
    // A new client replaces the current one. The unfinished line and unsent bytes of the old one
    // go too, while the recorded lines and the connection count carry on.
    if (conn >= 0) ::close(conn);
    conn = fd;
    ++connections;
    hungUp = false;
    partial.clear();
    out = greeting;
    cv.notify_all();
  }

  void serve(short revents) {
    std::unique_lock lock(mu);
    if (revents & POLLOUT) {
      // A send may take only part of the queue; the rest stays in `out` for the next pass.
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the test process.
      ssize_t n = ::send(conn, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) out.erase(0, static_cast<std::size_t>(n));
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[4096];
    ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
      ::close(conn);
      conn = -1;
      hungUp = true;
      cv.notify_all();
      return;
    }
    partial.append(buf, static_cast<std::size_t>(n));
    // One read may hold several lines or part of one: "A\nB\nC" handles A and B and keeps C until
    // its line feed comes.
    for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
      std::string line = partial.substr(0, nl);
      partial.erase(0, nl + 1);
      lines.push_back(line);
      if (handler) {
        // The handler is copied and run without the lock, so it may call methods such as Lines or
        // Push, and SetHandler may replace it meanwhile.
        Handler h = handler;
        lock.unlock();
        std::string reply = h(line);
        lock.lock();
        if (conn < 0) return;
        out += reply;
      }
    }
    cv.notify_all();
  }

  // The predicate runs with mu held, so it reads the fields directly; calling a locking method
  // such as Lines from it would deadlock.
  template <class P>
  bool waitFor(std::chrono::milliseconds limit, P pred) const {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, pred);
  }
};

LineServer::LineServer() : LineServer("127.0.0.1", 0) {}

LineServer::LineServer(const std::string& address, int port) : impl_(std::make_unique<Impl>()) {
  auto& m = *impl_;
  if (::pipe(m.wake) != 0) std::abort();
  m.listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(m.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(m.listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m.listenFd, 8) != 0) {
    std::fprintf(stderr, "line server: cannot listen on %s:%d: %s\n", address.c_str(), port, std::strerror(errno));
    std::abort();
  }
  // With port 0 the kernel picks a free port, so the real number is read back from the socket.
  socklen_t len = sizeof a;
  ::getsockname(m.listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  m.port = ntohs(a.sin_port);
  // Started last, since the loop uses the pipe and the listener from its first pass.
  m.thread = std::jthread([this](std::stop_token st) { impl_->run(st); });
}

LineServer::~LineServer() {
  impl_->thread.request_stop();
  impl_->poke();
  // The descriptors are closed only after the join, when the loop can no longer use them.
  impl_->thread.join();
  if (impl_->conn >= 0) ::close(impl_->conn);
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

int LineServer::Port() const { return impl_->port; }

void LineServer::SetGreeting(std::string bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->greeting = std::move(bytes);
}

void LineServer::SetHandler(Handler h) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(h);
}

void LineServer::Push(std::string bytes) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->conn < 0) return;
    impl_->out += bytes;
  }
  impl_->poke();
}

// Not for use inside a handler: that runs on the thread which clears the flag, so the wait would
// last its full 20 seconds.
void LineServer::CloseConn() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closeAsked = true;
  }
  impl_->poke();
  impl_->waitFor(std::chrono::seconds(20), [&] { return !impl_->closeAsked; });
}

void LineServer::StopListening() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopListen = true;
  }
  impl_->poke();
  impl_->waitFor(std::chrono::seconds(20), [&] { return impl_->listenFd < 0; });
}

int LineServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

std::vector<std::string> LineServer::Lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

int LineServer::Count(const std::string& line) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(std::count(impl_->lines.begin(), impl_->lines.end(), line));
}

bool LineServer::WaitLines(int n, std::chrono::milliseconds limit) const {
  return impl_->waitFor(limit, [&] { return static_cast<int>(impl_->lines.size()) >= n; });
}

bool LineServer::WaitCount(const std::string& line, int n, std::chrono::milliseconds limit) const {
  return impl_->waitFor(limit, [&] {
    return std::count(impl_->lines.begin(), impl_->lines.end(), line) >= n;
  });
}

bool LineServer::WaitConnections(int n, std::chrono::milliseconds limit) const {
  return impl_->waitFor(limit, [&] { return impl_->connections >= n; });
}

bool LineServer::WaitHangup(std::chrono::milliseconds limit) const {
  return impl_->waitFor(limit, [&] { return impl_->hungUp; });
}

}  // namespace karvex::devlink::testing
