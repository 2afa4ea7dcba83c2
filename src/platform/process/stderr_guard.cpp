/*
 * Forwards what is written to a pipe on to another descriptor, folding repeated lines and stopping
 * at a byte limit. Over starts a thread that reads the pipe until its write ends are closed;
 * Install also puts the pipe in the place of standard error and publishes the saved descriptor
 * through OriginalStderr. The line and counting fields of Impl belong to that thread alone, while
 * finished, guarded by mu, is how it tells the destructor that it is done.
 */
#include "platform/process/stderr_guard.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace karvex::process {

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

struct StderrGuard::Impl {
  int in = -1;         // the pipe's write end
  int read = -1;       // its read end
  int out = -1;        // where the lines go
  int restore = -1;    // fd that took the place of standard error, or -1
  std::size_t limit = 0;
  std::thread thread;
  std::mutex mu;
  std::condition_variable ended;
  bool finished = false;

  std::size_t passed = 0;
  bool full = false;
  std::string line, last;
  long long repeats = 0;

  void emit(std::string_view text) {
    if (full) return;
    if (passed + text.size() > limit) {
      full = true;
      writeAll(out, "karvex: standard error has reached its limit; the rest is dropped\n");
      return;
    }
    passed += text.size();
    writeAll(out, text);
  }

  void flushRepeats() {
    if (repeats > 0) emit(fmt::format("{} … (repeated {} times)\n", last, repeats));
    repeats = 0;
  }

  // Only the first of equal lines is written at once; 20000 equal ones give that line and then a
  // count of 19999 from flushRepeats.
  void takeLine() {
    if (line == last) {
      ++repeats;
    } else {
      flushRepeats();
      emit(line + "\n");
      last = std::move(line);
    }
    line.clear();
  }

  void run() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(read, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          takeLine();
        } else if (line.size() < 4096) {
          // Bytes past 4096 in one line are dropped, which bounds the memory a stream without line
          // feeds can take.
          line.push_back(buf[i]);
        }
      }
    }
    if (!line.empty()) takeLine();
    flushRepeats();
    std::lock_guard lock(mu);
    finished = true;
    ended.notify_all();
  }
};

StderrGuard::StderrGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->thread = std::thread([i = impl_.get()] { i->run(); });
}

namespace {
std::atomic<int> originalStderr{-1};
}  // namespace

int OriginalStderr() { return originalStderr.load(); }

Result<std::unique_ptr<StderrGuard>> StderrGuard::Over(int out, std::size_t limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::strerror(errno));
  auto impl = std::make_unique<Impl>();
  impl->read = fds[0];
  impl->in = fds[1];
  impl->out = out;
  impl->limit = limit;
  return std::unique_ptr<StderrGuard>(new StderrGuard(std::move(impl)));
}

Result<std::unique_ptr<StderrGuard>> StderrGuard::Install(std::size_t limit) {
  int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (original < 0) return Fail(std::strerror(errno));
  auto guard = Over(original, limit);
  if (!guard) {
    ::close(original);
    return guard;
  }
  if (::dup2((*guard)->In(), STDERR_FILENO) < 0) {
    int err = errno;
    // The guard's thread still writes to original, so the guard ends before the descriptor is
    // closed.
    guard->reset();
    ::close(original);
    return Fail(std::strerror(err));
  }
  (*guard)->impl_->restore = original;
  originalStderr.store(original);
  return guard;
}

StderrGuard::~StderrGuard() {
  // Standard error has to come back before the pipe can end: it is a second write end beside in,
  // and the reader sees the end only when both are gone.
  if (impl_->restore >= 0) {
    originalStderr.store(-1);
    ::dup2(impl_->restore, STDERR_FILENO);
  }
  ::close(impl_->in);
  // A child started with the guarded standard error may hold the pipe open
  // for longer than this program runs: what it writes is then its own.
  bool finished = false;
  {
    std::unique_lock lock(impl_->mu);
    finished = impl_->ended.wait_for(lock, std::chrono::milliseconds(500), [&] { return impl_->finished; });
  }
  if (!finished) {
    impl_->thread.detach();
    (void)impl_.release();  // the thread still reads through it
    return;
  }
  impl_->thread.join();
  ::close(impl_->read);
  if (impl_->restore >= 0) ::close(impl_->restore);
}

int StderrGuard::In() const { return impl_->in; }

}  // namespace karvex::process
