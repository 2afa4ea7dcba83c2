#include "rig/cat/catlog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"

namespace karvex::cat {

namespace {

std::atomic<bool> gTrace{false};

std::mutex gHookMu;
LogHook gHook;

// Before the program attaches its log, lines go to a file of their own so a
// driver's first words are not lost. Opened once and kept for the run.
struct Fallback {
  std::mutex mu;
  int fd = -1;  // -1 until opened; stderr when the file cannot be made
  bool opened = false;

  void open() {
    opened = true;
    fd = STDERR_FILENO;
    std::filesystem::path dir;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
      dir = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
      dir = std::filesystem::path(h) / ".config";
    } else {
      return;
    }
    dir /= "Karvex";
    // A folder that exists keeps the mode its owner gave it; only a new one
    // is made 0755.
    std::error_code ec;
    bool made = std::filesystem::create_directories(dir, ec);
    if (ec) return;
    if (made) ::chmod(dir.c_str(), 0755);
    int f = ::open((dir / "cat.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (f >= 0) fd = f;
  }

  void write(std::string_view message) {
    std::lock_guard lock(mu);
    if (!opened) open();
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
    std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} {}", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, message);
    if (line.empty() || line.back() != '\n') line += '\n';
    // A short or failed write is not the caller's business: the log is best effort.
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  }
};

Fallback& fallback() {
  static Fallback f;
  return f;
}

}  // namespace

void SetLogHook(LogHook hook) {
  std::lock_guard lock(gHookMu);
  gHook = std::move(hook);
}

void Print(std::string_view message) {
  LogHook hook;
  {
    std::lock_guard lock(gHookMu);
    hook = gHook;
  }
  if (hook) {
    hook(fmt::format("cat: {}", message));
    return;
  }
  fallback().write(message);
}

void SetCIVTrace(bool on) {
  gTrace.store(on);
  Print(on ? "wire trace ON — every CAT frame to and from the rig is logged" : "wire trace OFF");
}

bool CIVTraceEnabled() { return gTrace.load(); }

void TraceCIV(std::string_view direction, std::span<const std::uint8_t> bytes) {
  if (!gTrace.load() || bytes.empty()) return;
  std::string hex;
  hex.reserve(bytes.size() * 3);
  for (auto b : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += fmt::format("{:02X}", b);
  }
  Printf("civ {} {}", direction, hex);
}

void TraceText(std::string_view driver, std::string_view direction, std::string_view frame) {
  if (!gTrace.load() || frame.empty()) return;
  Printf("{} {} {}", driver, direction, QuotePeer(frame));
}

}  // namespace karvex::cat
