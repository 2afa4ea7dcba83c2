/*
 * Plays the controller's end of the link on a loopback socket. One thread, in run(), accepts a
 * client, cuts the incoming bytes into frames and hands each good request to answer(), which picks
 * the reply from settings kept per command code. Tests change those settings from their own
 * thread, so the shared fields are guarded by one mutex. Calls that need the thread to act at once
 * also write an eventfd that wakes its poll.
 */
#include "station/motor/ultrabeam/fake_ultrabeam.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvex::ultrabeam::testing {

namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::abort();
}

// Starts at 0x55, then xors in each byte and adds one, modulo 256. For sequence 1 and code 0:
// 55^01 = 54, +1 = 55; 55^00 = 55, +1 = 56.
std::uint8_t Sum(const std::vector<std::uint8_t>& body) {
  unsigned sum = 0x55;
  for (auto b : body) sum = ((sum ^ b) + 1) & 0xFF;
  return static_cast<std::uint8_t>(sum);
}

// Keeps raw F5 and FA out of the frame body, so they can only mark its start and end. F5 goes out
// as F6 75; the reader sets the top bit again, 75|80 = F5.
void Put(std::vector<std::uint8_t>& out, std::uint8_t b) {
  if (b == 0xF5 || b == 0xF6 || b == 0xFA) {
    out.push_back(0xF6);
    out.push_back(b & 0x7F);
  } else {
    out.push_back(b);
  }
}

// Low byte first: 14200 is 0x3778 and goes out as 78 37. Bits above the low 16 are dropped.
void LE16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::vector<std::uint8_t> FakeUltrabeam::Frame(std::uint8_t seq, std::uint8_t code,
                                               const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> body{seq, code};
  body.insert(body.end(), data.begin(), data.end());
  std::vector<std::uint8_t> out{0xF5};
  for (auto b : body) Put(out, b);
  // The checksum is taken over the unescaped body and then escaped like any other byte. Frame(1,
  // 0, {}) gives F5 01 00 56 FA.
  Put(out, Sum(body));
  out.push_back(0xFA);
  return out;
}

struct FakeUltrabeam::Impl {
  mutable std::mutex mu;
  State state;
  std::map<std::uint8_t, std::uint8_t> results;
  std::map<std::uint8_t, Reply> replies;
  std::map<std::uint8_t, std::vector<std::uint8_t>> garbles;
  // Finished frames, each with the sequence number of the request it answers, so one released
  // later looks like a late reply.
  std::vector<std::vector<std::uint8_t>> held;
  std::vector<std::vector<std::uint8_t>> outbox;
  std::vector<Request> requests;
  std::optional<std::uint8_t> releaseBefore;
  int sent = 0;
  bool refuse = false;
  bool relisten = false;
  int connections = 0;

  int listenFd = -1;
  std::uint16_t port = 0;
  int wake = -1;
  std::atomic<bool> stop{false};
  std::thread thread;

  void openListener() {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) Die("socket");
    int on = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 on the first call lets the kernel choose. The choice is stored below, so a later call
    // binds the same port again.
    a.sin_port = htons(port);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("bind");
    if (::listen(listenFd, 4) != 0) Die("listen");
    socklen_t len = sizeof a;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }

  void poke() {
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  template <class Done>
  void awaitListener(Done done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        // The lock is held only for the check, not the sleep, so that run() can take it and make
        // the awaited change.
        std::lock_guard lock(mu);
        if (done()) return;
      }
      if (std::chrono::steady_clock::now() > until) Die("listener change not applied");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::vector<std::uint8_t> statusData(const State& s) {
    // The minor version comes before the major. With the default state the reply data is 03 02 00
    // 78 37 05 00 00 00 00 06 36.
    std::vector<std::uint8_t> d{3, 2, 0};  // firmware 2.3, operation 0
    LE16(d, s.frequency);
    d.push_back(static_cast<std::uint8_t>(s.band));
    d.push_back(static_cast<std::uint8_t>(s.direction));
    d.push_back(0);
    d.push_back(0);
    d.push_back(static_cast<std::uint8_t>(s.motorsMoving));
    d.push_back(static_cast<std::uint8_t>(s.freqMin));
    d.push_back(static_cast<std::uint8_t>(s.freqMax));
    return d;
  }

  // answer works out the reply to one request; false: close the connection.
  bool answer(const Request& r, std::vector<std::uint8_t>& out) {
    std::lock_guard lock(mu);
    // Recorded before the reply is chosen, so Count and Requests also include requests that are
    // dropped or hung up on.
    requests.push_back(r);
    auto how = replies.contains(r.code) ? replies[r.code] : Reply::Answer;
    if (how == Reply::Hangup) return false;
    if (how == Reply::Silent) return true;
    // An empty optional equals no code, so this fires once per ReleaseHeldBefore. The held frames
    // go into the same buffer ahead of this request's own answer.
    if (releaseBefore == r.code) {
      for (auto& h : held) out.insert(out.end(), h.begin(), h.end());
      held.clear();
      releaseBefore.reset();
    }
    std::vector<std::uint8_t> reply;
    // A garbled answer is used up here and skips the command itself, so a garbled code 3 leaves
    // the state as it was.
    if (auto g = garbles.find(r.code); g != garbles.end()) {
      reply = g->second;
      garbles.erase(g);
    } else {
      std::uint8_t result = results.contains(r.code) ? results[r.code] : 0;
      std::vector<std::uint8_t> data;
      // A non-zero result carries no data and changes no state, as for a command the controller
      // refused.
      if (result == 0) {
        switch (r.code) {
          case 1: data = statusData(state); break;
          case 3:
            if (r.data.size() >= 3) {
              // Data 78 37 01 sets 0x78 | 0x3700 = 14200 and direction 1, which the next status
              // then reports.
              state.frequency = r.data[0] | (r.data[1] << 8);
              state.direction = r.data[2];
            }
            break;
          case 9:
            for (int e : state.elements) LE16(data, e);
            break;
          case 10:
            LE16(data, state.progressTotal);
            LE16(data, state.progressCurrent);
            break;
          default: break;
        }
      }
      reply = Frame(r.seq, result, data);
    }
    // The command has already taken effect by now; only its answer is kept back.
    if (how == Reply::Hold) {
      held.push_back(std::move(reply));
    } else {
      out.insert(out.end(), reply.begin(), reply.end());
    }
    return true;
  }

  void run() {
    int conn = -1;
    std::vector<std::uint8_t> frame;
    bool inFrame = false;
    while (!stop) {
      {
        std::lock_guard lock(mu);
        // Only the listener closes; a client already connected stays connected.
        if (refuse && listenFd >= 0) {
          ::close(listenFd);
          listenFd = -1;
        }
        if (relisten && listenFd < 0) openListener();
        relisten = false;
        if (conn >= 0 && !outbox.empty()) {
          for (auto& o : outbox) WriteAll(conn, o);
          sent += static_cast<int>(outbox.size());
        }
        // Cleared with or without a client: bytes pushed while nobody is connected are dropped and
        // not counted in sent.
        outbox.clear();
      }
      // poll skips negative descriptors and reports no events for them, so a closed listener or
      // absent client needs no special case.
      pollfd fds[3] = {{wake, POLLIN, 0}, {listenFd, POLLIN, 0}, {conn, POLLIN, 0}};
      if (::poll(fds, 3, 200) < 0 && errno != EINTR) Die("poll");
      if (fds[0].revents & POLLIN) {
        // Reading resets the eventfd counter; otherwise every later poll would return at once.
        std::uint64_t v;
        (void)!::read(wake, &v, sizeof v);
      }
      if (listenFd >= 0 && (fds[1].revents & POLLIN)) {
        int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          if (conn >= 0) ::close(conn);
          conn = c;
          frame.clear();
          inFrame = false;
          std::lock_guard lock(mu);
          ++connections;
        }
      }
      if (conn >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        std::uint8_t buf[512];
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(conn);
          conn = -1;
          continue;
        }
        std::vector<std::uint8_t> out;
        bool keep = true;
        // One read may hold several requests or part of one. frame and inFrame live outside the
        // loop, so a split frame is completed by the next read.
        for (ssize_t i = 0; i < n && keep; ++i) {
          std::uint8_t b = buf[i];
          // Escaping keeps F5 out of the body, so it starts a new frame even when the last one was
          // never finished.
          if (b == 0xF5) {
            frame.assign(1, b);
            inFrame = true;
          } else if (inFrame) {
            frame.push_back(b);
            if (b == 0xFA) {
              inFrame = false;
              Request r;
              r.raw = frame;
              std::vector<std::uint8_t> body;
              // Skips the F5 and FA at the ends and undoes the escapes: F6 7A becomes FA.
              for (std::size_t k = 1; k + 1 < frame.size(); ++k) {
                body.push_back(frame[k] == 0xF6 ? (frame[++k] | 0x80) : frame[k]);
              }
              // Sequence, code and checksum make three bytes at least, and the size test must come
              // first because the sum leaves out the last byte. A bad frame is neither recorded
              // nor answered.
              if (body.size() < 3 || Sum({body.begin(), body.end() - 1}) != body.back()) continue;
              r.seq = body[0];
              r.code = body[1];
              r.data.assign(body.begin() + 2, body.end() - 1);
              keep = answer(r, out);
            }
          }
        }
        // Written before a hangup takes effect, so requests earlier in the same read still get
        // their answers.
        WriteAll(conn, out);
        if (!keep) {
          ::close(conn);
          conn = -1;
        }
      }
    }
    if (conn >= 0) ::close(conn);
  }
};

FakeUltrabeam::FakeUltrabeam() : impl_(std::make_unique<Impl>()) {
  // Runs before the thread starts, so the port is known and clients can connect once the
  // constructor returns.
  impl_->openListener();
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->wake < 0) Die("eventfd");
  impl_->thread = std::thread([this] { impl_->run(); });
}

FakeUltrabeam::~FakeUltrabeam() {
  impl_->stop = true;
  impl_->poke();
  // The thread uses the listener and the eventfd until it ends, so both are closed only after the
  // join.
  impl_->thread.join();
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  ::close(impl_->wake);
}

std::uint16_t FakeUltrabeam::port() const { return impl_->port; }

void FakeUltrabeam::SetState(const State& s) {
  std::lock_guard lock(impl_->mu);
  // Replaces the whole state, including what a code 3 request has set. To change one field, start
  // from GetState.
  impl_->state = s;
}

FakeUltrabeam::State FakeUltrabeam::GetState() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state;
}

void FakeUltrabeam::ResultCode(std::uint8_t code, std::uint8_t result) {
  std::lock_guard lock(impl_->mu);
  impl_->results[code] = result;
}

void FakeUltrabeam::SetReply(std::uint8_t code, Reply how) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[code] = how;
}

void FakeUltrabeam::ReleaseHeld() {
  {
    std::lock_guard lock(impl_->mu);
    // Only queues the frames; the thread writes them later. Each counts as one push, so wait for
    // Sent to rise before relying on them.
    for (auto& h : impl_->held) impl_->outbox.push_back(std::move(h));
    impl_->held.clear();
  }
  impl_->poke();
}

void FakeUltrabeam::ReleaseHeldBefore(std::uint8_t code) {
  std::lock_guard lock(impl_->mu);
  impl_->releaseBefore = code;
}

int FakeUltrabeam::Sent() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sent;
}

int FakeUltrabeam::Held() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->held.size());
}

void FakeUltrabeam::Garble(std::uint8_t code, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->garbles[code] = std::move(bytes);
}

void FakeUltrabeam::Send(const std::vector<std::uint8_t>& bytes) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->outbox.push_back(bytes);
  }
  impl_->poke();
}

// Refuse and Listen return once the controller's thread has closed or
// reopened its listener, so the client's next dial meets the new state.
void FakeUltrabeam::Refuse() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->refuse = true;
  }
  impl_->poke();
  impl_->awaitListener([&] { return impl_->listenFd < 0; });
}

void FakeUltrabeam::Listen() {
  {
    // Both flags change under one lock. If refuse stayed set, run() would close the reopened
    // listener on its next pass.
    std::lock_guard lock(impl_->mu);
    impl_->refuse = false;
    impl_->relisten = true;
  }
  impl_->poke();
  impl_->awaitListener([&] { return !impl_->relisten && impl_->listenFd >= 0; });
}

std::vector<Request> FakeUltrabeam::Requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy, so the caller can walk it while the thread records more requests.
  return impl_->requests;
}

int FakeUltrabeam::Count(std::uint8_t code) const {
  std::lock_guard lock(impl_->mu);
  int n = 0;
  for (auto& r : impl_->requests) n += r.code == code;
  return n;
}

// Waits in real time, not on a test's stepped clock, and returns false once the limit has passed
// with fewer than n requests.
bool FakeUltrabeam::WaitFor(std::uint8_t code, int n, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (Count(code) < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int FakeUltrabeam::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

}  // namespace karvex::ultrabeam::testing
