/*
 * Imitates a Flex radio's network side: one TCP client sending text commands, and an optional UDP
 * socket. A background thread polls the sockets, logs what arrives and answers commands by prefix,
 * while the test calls the public methods from its own thread. Both sides share the logs, the
 * client descriptor and the answers under Impl::mu; the condition variable wakes the Wait methods,
 * and an eventfd wakes the poll. HangingListener stands apart: it holds a port whose accept queue
 * is kept full, so that a dial to it hangs.
 */
#include "testsupport/fake_flex.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvex::testing {

namespace {

// Returns a listening socket and stores its real port in `port`. With `want` 0 the kernel picks a
// free port, which is why it is read back with getsockname. Failure aborts the program, so callers
// need not check the result.
int ListenOn(const std::string& ip, int backlog, int& port, int want = 0, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before listen: the accepted links inherit it, and the window they
  // offer is sized from it.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(want));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    std::perror("fake flex: listen");
    std::abort();
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// mu guards the client, the counters, the logs, the answers and the program's UDP address. The
// other descriptors and the options are set before the thread starts and stay unchanged until it
// has been joined, so they are read without the lock.
struct FakeFlex::Impl {
  Options options;
  int listener = -1;
  int port = 0;
  int wake = -1;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int client = -1;
  int links = 0;
  bool stalled = false;
  std::vector<std::string> lines;
  std::vector<Command> commands;
  std::map<std::string, Reply> replies;
  int udp = -1;
  std::vector<std::string> datagrams;
  // The sender of the latest datagram, and so the target of the datagrams sent back; empty until
  // one arrives.
  std::optional<sockaddr_in> program;
  std::atomic<bool> stop{false};
  std::thread task;

  void wakeUp() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }

  bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed link into an error instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void onLine(int fd, const std::string& line) {
    std::optional<std::string> answer;
    {
      // The line is logged and its answer chosen under the lock, but the answer is sent after it
      // is released, so a slow send does not block the other methods. A waiter can thus see the
      // command before its answer has gone out.
      std::lock_guard lock(mu);
      lines.push_back(line);
      if (line.size() > 1 && line[0] == 'C') {
        auto bar = line.find('|');
        if (bar != std::string::npos) {
          // "C12|info" becomes number 12 with text "info", and the number comes back in the
          // answer: "R12|0|" when answerAll is what applies.
          Command c{std::atoi(line.substr(1, bar - 1).c_str()), line.substr(bar + 1)};
          const Reply* best = nullptr;
          std::size_t bestLen = 0;
          for (const auto& [prefix, reply] : replies) {
            // The longest matching prefix wins: with answers for "sub" and "sub slice", the text
            // "sub slice all" gets the second.
            if (c.text.starts_with(prefix) && (!best || prefix.size() >= bestLen)) {
              best = &reply;
              bestLen = prefix.size();
            }
          }
          if (best) {
            answer = "R" + std::to_string(c.number) + "|" + best->code + "|" + best->data + "\n";
          } else if (options.answerAll) {
            answer = "R" + std::to_string(c.number) + "|0|\n";
          }
          commands.push_back(std::move(c));
        }
      }
    }
    cv.notify_all();
    if (answer) writeAll(fd, *answer);
  }

  void dropClient() {
    std::lock_guard lock(mu);
    if (client >= 0) ::close(client);
    // Marks the link as gone, so the descriptor is not closed a second time.
    client = -1;
  }

  void loop() {
    // Holds the start of a line whose newline has not arrived yet.
    std::string pending;
    char buf[65536];
    while (!stop) {
      int fd;
      bool stall;
      {
        std::lock_guard lock(mu);
        fd = client;
        stall = stalled;
      }
      // poll ignores a negative descriptor, so udp may stay -1. The client comes last so that it
      // can be left out of the count when there is none; while stalled it asks for no input, or
      // its unread bytes would end every poll at once.
      pollfd fds[4] = {{listener, POLLIN, 0},
                       {wake, POLLIN, 0},
                       {udp, static_cast<short>(udp >= 0 ? POLLIN : 0), 0},
                       {fd, static_cast<short>(stall ? 0 : POLLIN), 0}};
      int n = ::poll(fds, fd >= 0 ? 4 : 3, 1000);
      if (n <= 0) continue;
      if (fds[2].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t got = ::recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got >= 0) {
          std::lock_guard lock(mu);
          datagrams.emplace_back(buf, static_cast<std::size_t>(got));
          program = from;
        }
        cv.notify_all();
      }
      if (fds[1].revents & POLLIN) {
        // Reading resets the eventfd's counter; left set, it would keep poll from ever waiting.
        std::uint64_t v;
        [[maybe_unused]] auto r = ::read(wake, &v, sizeof v);
      }
      if (fds[0].revents & POLLIN) {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          // A new link replaces the old one, and an unfinished line of the old link must not run
          // into the first line of the new.
          dropClient();
          pending.clear();
          std::string hello;
          for (const auto& g : options.greeting) hello += g + "\n";
          // Sent before the link is published below, so once WaitLinks reports it, whatever the
          // test sends comes after the greeting.
          writeAll(c, hello);
          {
            std::lock_guard lock(mu);
            client = c;
            ++links;
          }
          cv.notify_all();
          // The poll results still refer to the client before this one, so the loop starts over
          // with a fresh look.
          continue;
        }
      }
      if (fd >= 0 && !stall && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
        // Stall may have come while poll waited: it is looked at again, and
        // the read made, under the lock Stall takes, so nothing the program
        // writes after Stall returns is read.
        ssize_t got = 0;
        {
          std::lock_guard lock(mu);
          if (stalled) continue;
          // MSG_DONTWAIT matters because the lock is held: a blocking read would stop every method
          // that needs it.
          got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (got <= 0) {
          std::lock_guard lock(mu);
          // Close may have dropped this client meanwhile; the comparison avoids closing a
          // descriptor that is no longer ours.
          if (client == fd) {
            ::close(client);
            client = -1;
          }
          cv.notify_all();
          continue;
        }
        pending.append(buf, static_cast<std::size_t>(got));
        // One read can carry several lines or part of one: "C1|a\nC2|b" handles the first and
        // keeps "C2|b" for the next read.
        for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
          std::string line = pending.substr(0, lf);
          pending.erase(0, lf + 1);
          onLine(fd, line);
        }
      }
    }
  }
};

FakeFlex::FakeFlex(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->listener =
      ListenOn(impl_->options.ip, 8, impl_->port, impl_->options.port, impl_->options.receiveBuffer);
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->options.udpPort != 0) {
    impl_->udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(impl_->options.udpPort));
    ::inet_pton(AF_INET, impl_->options.ip.c_str(), &a.sin_addr);
    if (::bind(impl_->udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("fake flex: udp bind");
      std::abort();
    }
  }
  // Started last, since the loop uses the descriptors and options set above without a lock.
  impl_->task = std::thread([this] { impl_->loop(); });
}

FakeFlex::~FakeFlex() {
  // The flag comes before the wake-up, so the woken loop sees it and ends. The descriptors are
  // closed after the join, because the loop polls them until then.
  impl_->stop = true;
  impl_->wakeUp();
  impl_->task.join();
  impl_->dropClient();
  ::close(impl_->listener);
  ::close(impl_->wake);
  if (impl_->udp >= 0) ::close(impl_->udp);
}

std::vector<std::string> FakeFlex::Datagrams() const {
  std::lock_guard lock(impl_->mu);
  return impl_->datagrams;
}

bool FakeFlex::WaitDatagrams(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->datagrams.size() >= n; });
}

bool FakeFlex::SendDatagram(const std::string& bytes) {
  std::optional<sockaddr_in> to;
  {
    std::lock_guard lock(impl_->mu);
    // Copied under the lock and used after it, since the thread replaces it with each datagram
    // that arrives.
    to = impl_->program;
  }
  if (!to || impl_->udp < 0) return false;
  return ::sendto(impl_->udp, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to) ==
         static_cast<ssize_t>(bytes.size());
}

bool FakeFlex::SendDatagramFrom(const std::string& ip, const std::string& bytes) {
  std::optional<sockaddr_in> to;
  {
    std::lock_guard lock(impl_->mu);
    to = impl_->program;
  }
  if (!to) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  // Binding to `ip` with port 0 gives the datagram that source address and a free port, so it does
  // not come from the fake's own UDP socket.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to) ==
                static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

const std::string& FakeFlex::IP() const { return impl_->options.ip; }
int FakeFlex::Port() const { return impl_->port; }

void FakeFlex::Answer(const std::string& prefix, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[prefix] = std::move(reply);
}

std::vector<std::string> FakeFlex::Lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines;
}

std::vector<FakeFlex::Command> FakeFlex::Commands() const {
  std::lock_guard lock(impl_->mu);
  return impl_->commands;
}

std::vector<std::string> FakeFlex::Texts() const {
  std::vector<std::string> out;
  for (const auto& c : Commands()) out.push_back(c.text);
  return out;
}

// Forgets lines and commands only; datagrams, the link count and the registered answers stay.
// WaitLines therefore counts from the last Clear.
void FakeFlex::Clear() {
  std::lock_guard lock(impl_->mu);
  impl_->lines.clear();
  impl_->commands.clear();
}

std::optional<FakeFlex::Command> FakeFlex::WaitCommand(const std::function<bool(const std::string&)>& pred,
                                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  std::optional<Command> found;
  // The log is searched from its oldest entry before any waiting, so a command that came before
  // the call also matches; Clear first to wait for a new one. The predicate runs with mu held and
  // must not call this object's locking methods.
  impl_->cv.wait_for(lock, timeout, [&] {
    for (const auto& c : impl_->commands) {
      if (pred(c.text)) {
        found = c;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<FakeFlex::Command> FakeFlex::WaitText(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitCommand([&](const std::string& t) { return t == text; }, timeout);
}

bool FakeFlex::WaitLines(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->lines.size() >= n; });
}

int FakeFlex::Links() const {
  std::lock_guard lock(impl_->mu);
  // Counts links accepted since the start; a closed link does not lower it.
  return impl_->links;
}

bool FakeFlex::WaitLinks(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->links >= n; });
}

bool FakeFlex::Send(const std::string& bytes) {
  int fd;
  {
    std::lock_guard lock(impl_->mu);
    fd = impl_->client;
  }
  return fd >= 0 && impl_->writeAll(fd, bytes);
}

void FakeFlex::Close() {
  impl_->dropClient();
  // Makes the loop drop the closed descriptor from its poll set now instead of at the next event
  // or timeout.
  impl_->wakeUp();
}

void FakeFlex::Stall(bool on) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stalled = on;
  }
  // The poll set is fixed while poll waits; without the wake-up, a client released from a stall
  // could stay unread for up to a second.
  impl_->wakeUp();
}

bool FakeFlex::PeerOpen() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->client < 0) return false;
  char c;
  // Peeking leaves the bytes for the loop to read. A result of 0 is the peer's orderly close;
  // waiting bytes, or an error because nothing is there yet, count as open.
  ssize_t n = ::recv(impl_->client, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n != 0;
}

HangingListener::HangingListener(const std::string& ip) {
  listener_ = ListenOn(ip, 0, port_);
  // Fill the accept queue; a dial after these gets no answer at all.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port_));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, as a connect that finds the queue full would otherwise hang this constructor.
    // The results are ignored: these sockets are there to take up places.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(fd);
  }
  // Let the kernel settle the handshakes that it will take.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The fillers stay open until here to keep their places in the queue, which nothing ever accepts
// from.
HangingListener::~HangingListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

}  // namespace karvex::testing
