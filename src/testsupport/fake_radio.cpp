/*
 * Stands in for a serial radio through a pseudo-terminal, and offers a TCP bridge on loopback to a
 * serial device. The radio's worker thread cuts incoming bytes into frames, picks a reply for each
 * and queues it with a due time, while test threads script replies and read the request log under
 * one mutex. The bridge's worker copies bytes both ways for one connection at a time. Both workers
 * sleep in poll and are woken through an eventfd. Their destructors set the stop flag, wake the
 * thread, join it and only then close the descriptors.
 */
#include "testsupport/fake_radio.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace karvex::testing {

namespace {

using Clock = std::chrono::steady_clock;

// perror has to run first, while errno still belongs to the failed call.
[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::abort();
}

// Raw mode switches off echo, line editing and newline translation, so bytes pass unchanged. A
// descriptor that is not a terminal is left as it is.
void MakeRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

// The eventfd adds up its writes, so several wakes before one read merge into a single one.
void Wake(int efd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
}

// Resets the counter to zero. Without this, poll would keep returning at once.
void Drain(int efd) {
  std::uint64_t v;
  [[maybe_unused]] auto n = ::read(efd, &v, sizeof v);
}

// Writes all of `bytes` unless the far side is gone or its buffer stays full
// (then the rest is dropped, as a radio talking to nobody would).
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      // A write may take only part: if 6 of 10 bytes go out, the next round starts at the seventh
      // with 4 left.
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A full non-blocking descriptor gets up to 200 ms to make room, counted anew for each
      // attempt. When that passes, the rest is dropped.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 200) > 0) continue;
    }
    return;
  }
}

}  // namespace

// mu guards the scripts, the request log, the outbox and stop. The options, path and descriptors
// are set before the thread starts and stay unchanged until it is joined.
struct FakeRadio::Impl {
  Options options;
  int master = -1;
  int slave = -1;  // kept open so the master never sees a hang-up between driver opens
  int wake = -1;
  std::string path;

  // An empty reply means silence. Without a delay of its own, the entry uses the general delay in
  // force when the request arrives.
  struct Entry {
    std::string reply;
    std::optional<std::chrono::milliseconds> delay;
  };
  struct Pending {
    Clock::time_point due;
    std::string bytes;
  };

  mutable std::mutex mu;
  mutable std::condition_variable seen;
  std::map<std::string, Entry> table;
  Handler handler;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> requests;
  std::deque<Pending> outbox;  // in due order
  bool stop = false;
  std::thread thread;

  // The caller holds mu. If one answer is due in 100 ms and the next is queued with no delay, the
  // second also becomes due at 100 ms, which keeps the outbox sorted.
  void queue(std::string bytes, std::chrono::milliseconds d) {
    auto due = Clock::now() + d;
    // Answers leave in the order of their requests, even under mixed delays.
    if (!outbox.empty()) due = std::max(due, outbox.back().due);
    outbox.push_back({due, std::move(bytes)});
  }

  // Runs with mu held, so a handler must not call back into FakeRadio methods that lock it. The
  // table comes first, then the handler, then the reply for unknown requests.
  void onFrame(const std::string& frame) {
    requests.push_back(frame);
    seen.notify_all();
    if (auto it = table.find(frame); it != table.end()) {
      if (!it->second.reply.empty()) queue(it->second.reply, it->second.delay.value_or(delay));
      return;
    }
    if (handler) {
      // No value from the handler falls through to the unknown reply, while an empty string means
      // stay silent.
      if (auto r = handler(frame)) {
        if (!r->empty()) queue(*r, delay);
        return;
      }
    }
    if (!options.unknownReply.empty()) queue(options.unknownReply, delay);
  }

  void run() {
    std::string buf;
    char chunk[256];
    for (;;) {
      // With nothing queued, poll waits without limit until bytes or a wake arrive.
      int wait = -1;
      {
        std::lock_guard lock(mu);
        if (stop) return;
        if (!outbox.empty()) {
          // Rounded up, so 2.3 ms becomes 3. Rounding down would spin through the last fraction.
          // An overdue answer is clamped to 0, because a negative timeout would make poll wait
          // forever.
          auto left = std::chrono::ceil<std::chrono::milliseconds>(outbox.front().due - Clock::now());
          wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
      }
      pollfd p[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
      int n = ::poll(p, 2, wait);
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && (p[1].revents & POLLIN)) Drain(wake);
      if (n > 0 && (p[0].revents & POLLIN)) {
        ssize_t got = ::read(master, chunk, sizeof chunk);
        if (got > 0) {
          buf.append(chunk, static_cast<std::size_t>(got));
          std::lock_guard lock(mu);
          // One read can hold several frames or part of one. With ";" as terminator, "FA;IF;M"
          // yields "FA;" and "IF;" and keeps "M" for the next read. Frames include the terminator,
          // so scripted requests must too.
          for (;;) {
            auto end = buf.find(options.terminator);
            if (end == std::string::npos) break;
            end += options.terminator.size();
            onFrame(buf.substr(0, end));
            buf.erase(0, end);
          }
        }
      }
      // Due answers are moved out under the lock and written after it, as WriteAll can wait and
      // would hold up the test threads.
      std::vector<std::string> due;
      {
        std::lock_guard lock(mu);
        auto now = Clock::now();
        while (!outbox.empty() && outbox.front().due <= now) {
          due.push_back(std::move(outbox.front().bytes));
          outbox.pop_front();
        }
      }
      for (auto& d : due) WriteAll(master, d.data(), d.size());
    }
  }
};

FakeRadio::FakeRadio() : FakeRadio(Options{}) {}

FakeRadio::FakeRadio(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // An empty terminator would be found at position 0 every time, and the frame loop would never
  // end.
  if (impl_->options.terminator.empty()) impl_->options.terminator = ";";
  char name[256] = {};
  if (::openpty(&impl_->master, &impl_->slave, name, nullptr, nullptr) != 0) Die("openpty");
  impl_->path = name;
  // With echo left on, the terminal would return the radio's own answers to the master, where they
  // would be read as requests.
  MakeRaw(impl_->slave);
  ::fcntl(impl_->master, F_SETFL, ::fcntl(impl_->master, F_GETFL) | O_NONBLOCK);
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->wake < 0) Die("eventfd");
  // Started last, since run uses the descriptors and options set above.
  impl_->thread = std::thread([this] { impl_->run(); });
}

FakeRadio::~FakeRadio() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stop = true;
  }
  // Needed because the worker may be in a poll without a time limit.
  Wake(impl_->wake);
  impl_->thread.join();
  ::close(impl_->wake);
  ::close(impl_->slave);
  ::close(impl_->master);
}

const std::string& FakeRadio::Path() const { return impl_->path; }

void FakeRadio::Answer(const std::string& request, const std::string& reply, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  // A delay of zero or less stores none, so the value from SetDelay applies to this request.
  impl_->table[request] = {reply, delay.count() > 0 ? std::optional(delay) : std::nullopt};
}

void FakeRadio::Silence(const std::string& request) {
  std::lock_guard lock(impl_->mu);
  // The empty entry still matches, so neither the handler nor the unknown reply is tried.
  impl_->table[request] = {};
}

void FakeRadio::SetHandler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void FakeRadio::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}

void FakeRadio::Send(const std::string& bytes) {
  {
    std::lock_guard lock(impl_->mu);
    // Goes behind answers already queued, even if those are still waiting for their delay.
    impl_->queue(bytes, std::chrono::milliseconds(0));
  }
  // The worker may be sleeping on an older timeout and has to work it out again.
  Wake(impl_->wake);
}

std::vector<std::string> FakeRadio::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

int FakeRadio::Count(const std::string& request) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(std::count(impl_->requests.begin(), impl_->requests.end(), request));
}

bool FakeRadio::WaitFor(const std::string& request, int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->seen.wait_for(lock, timeout, [&] {
    // Counts the whole log since the last ClearRequests, so requests that came before this call
    // count too.
    return std::count(impl_->requests.begin(), impl_->requests.end(), request) >= n;
  });
}

void FakeRadio::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

// ---- SerialBridge ----

struct SerialBridge::Impl {
  std::string device;
  int listener = -1;
  int wake = -1;
  std::uint16_t port = 0;
  // Atomics suffice here, as the two threads share no other changing state.
  std::atomic<int> connections{0};
  std::atomic<bool> stop{false};
  std::thread thread;

  // Joins one connection to the device until either side ends or a newer
  // connection arrives (then returns its socket to serve next).
  int serve(int conn) {
    // Opened anew for each connection and closed with it. O_NOCTTY keeps the device from becoming
    // the process's controlling terminal.
    int dev = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (dev < 0) {
      ::close(conn);
      return -1;
    }
    MakeRaw(dev);
    int next = -1;
    char buf[4096];
    while (!stop.load()) {
      pollfd p[4] = {{conn, POLLIN, 0}, {dev, POLLIN, 0}, {listener, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(p, 4, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The wake is left undrained, so run finds it readable as well.
      if (p[3].revents & POLLIN) break;
      if (p[2].revents & POLLIN) {
        // A newer connection ends the current one. If the accept fails, the current one carries
        // on.
        next = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (next >= 0) break;
      }
      // Hang-ups and errors also lead to the read, whose result of zero or less ends the loop.
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        WriteAll(dev, buf, static_cast<std::size_t>(n));
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = ::read(dev, buf, sizeof buf);
        if (n <= 0) break;
        WriteAll(conn, buf, static_cast<std::size_t>(n));
      }
    }
    ::close(dev);
    ::close(conn);
    return next;
  }

  void run() {
    int conn = -1;
    while (!stop.load()) {
      // Skipped when serve has handed back a newer connection, which is then served directly.
      if (conn < 0) {
        pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (p[1].revents & POLLIN) return;
        if (!(p[0].revents & POLLIN)) continue;
        conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
      }
      // Counts every accepted connection that reaches serve, including one whose device cannot be
      // opened.
      connections.fetch_add(1);
      conn = serve(conn);
    }
    // Closes a connection that serve took over just as the bridge was being stopped.
    if (conn >= 0) ::close(conn);
  }
};

SerialBridge::SerialBridge(std::string device) : impl_(std::make_unique<Impl>()) {
  impl_->device = std::move(device);
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listener < 0) Die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is still 0 here, so the kernel picks a free one, which getsockname then reads back.
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), len) != 0) Die("bind");
  if (::listen(impl_->listener, 8) != 0) Die("listen");
  ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->wake < 0) Die("eventfd");
  impl_->thread = std::thread([this] { impl_->run(); });
}

SerialBridge::~SerialBridge() {
  impl_->stop.store(true);
  // The flag is set before the wake, so the woken thread finds it when it checks its loop
  // condition.
  Wake(impl_->wake);
  impl_->thread.join();
  ::close(impl_->wake);
  ::close(impl_->listener);
}

std::uint16_t SerialBridge::port() const { return impl_->port; }
int SerialBridge::Connections() const { return impl_->connections.load(); }

}  // namespace karvex::testing
