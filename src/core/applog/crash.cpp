// The crash output: a fatal signal writes a header and a backtrace into the
// crash file (and standard error), then the signal takes its default course,
// so the process still dies as it would have and a core dump, if enabled, is
// still made. Everything the handler does must be async-signal-safe: no
// allocation, no locks, no stdio.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <execinfo.h>
#include <mutex>
#include <string_view>
#include <unistd.h>

#include "core/applog/applog.h"

namespace karvex::applog {

namespace {

std::atomic<int> g_crashFd{-1};

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Room for the handler to run after a stack overflow.
alignas(16) char g_altStack[64 * 1024];

// A fixed buffer that the handler fills without allocating.
struct Text {
  char buf[256];
  size_t len = 0;

  void add(std::string_view s) {
    for (char c : s) {
      if (len < sizeof buf) buf[len++] = c;
    }
  }
  void addNumber(long long v, int width = 0) {
    char digits[24];
    int n = 0;
    bool negative = v < 0;
    unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    while (n < width) digits[n++] = '0';
    if (negative) add("-");
    while (n > 0) {
      char c = digits[--n];
      add(std::string_view(&c, 1));
    }
  }
};

std::string_view signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
  }
}

// UTC date and time from the epoch by arithmetic alone (localtime is not
// async-signal-safe): days to civil date after H. Hinnant's algorithm.
void addUTC(Text& t, time_t secs) {
  long long days = secs / 86400;
  long long rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  days += 719468;
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  long long doe = days - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  t.addNumber(y, 4);
  t.add("-");
  t.addNumber(m, 2);
  t.add("-");
  t.addNumber(d, 2);
  t.add("T");
  t.addNumber(rem / 3600, 2);
  t.add(":");
  t.addNumber((rem % 3600) / 60, 2);
  t.add(":");
  t.addNumber(rem % 60, 2);
  t.add("Z");
}

void writeRaw(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

extern "C" void onFatalSignal(int sig) {
  int savedErrno = errno;
  Text header;
  header.add("\n────── Karvex crash: ");
  header.add(signalName(sig));
  header.add(" (signal ");
  header.addNumber(sig);
  header.add(") pid ");
  header.addNumber(::getpid());
  header.add(" at ");
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  addUTC(header, ts.tv_sec);
  header.add(" ──────\n");

  void* frames[64];
  int n = ::backtrace(frames, 64);
  int fd = g_crashFd.load(std::memory_order_relaxed);
  for (int out : {fd, static_cast<int>(STDERR_FILENO)}) {
    if (out < 0) continue;
    writeRaw(out, header.buf, header.len);
    ::backtrace_symbols_fd(frames, n, out);
  }
  errno = savedErrno;
  // The handler was reset to the default on entry; the signal raised here is
  // delivered as soon as the handler returns and ends the process.
  ::raise(sig);
}

void installHandlers() {
  // backtrace() loads its unwinder on first use, which allocates: do it now,
  // not inside the handler.
  void* warmup[2];
  ::backtrace(warmup, 2);

  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void RouteCrashOutput(int fd) {
  static std::once_flag once;
  g_crashFd.store(fd, std::memory_order_relaxed);
  std::call_once(once, installHandlers);
}

}  // namespace karvex::applog
