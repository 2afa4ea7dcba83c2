// Test doubles of the SPE tests and of the amplifier list's: status bodies
// and reply frames made to order, and an amplifier played on a
// pseudo-terminal pair.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace karvex::spe::testing {

using namespace std::chrono_literals;

inline constexpr char kRequest = '\x90';

// A status body as the amplifier sends it: twenty-odd comma-separated
// fields, 40 bytes or more.
inline std::string Body(const std::string& operate = "S", const std::string& level = "L", const std::string& band = "05",
                 const std::string& warnings = "N", const std::string& alarms = "N") {
  return "\xAA,13K," + operate + ",R,A,1," + band + ",1a,0r," + level + ",0500,1.10,1.25,48.6,12.5,034,000,000," +
         warnings + "," + alarms + ",";
}

// A reply frame around a body: the sync, the length, the body and a tail.
inline std::string Frame(const std::string& body) {
  std::string tail = body.size() < 40 ? std::string("\x01") : std::string("\x12\x34\r\n");
  return std::string("\xAA\xAA\xAA") + static_cast<char>(body.size()) + body + tail;
}

// FakeSPE plays the amplifier on a pseudo-terminal: it reads 6-byte command
// frames, keeps its operate state and power level as the real one does, and
// answers each status request with `reply` (by default a frame of its state).
class FakeSPE {
 public:
  FakeSPE() {
    int slave = -1;
    if (::openpty(&master_, &slave, name_, nullptr, nullptr) != 0) std::abort();
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeSPE() {
    stop_ = true;
    thread_.join();
    ::close(master_);
  }

  std::string Path() const { return name_; }

  // Reply replaces the answer to status requests; empty: silence; unset:
  // the state's own frame.
  void Reply(std::optional<std::string> bytes) {
    std::lock_guard lock(mu_);
    reply_ = std::move(bytes);
  }
  void Levels(bool changes) { levelsChange_ = changes; }
  void SetOperate(bool on) { operate_ = on; }
  std::string Level() const {
    std::lock_guard lock(mu_);
    return level_;
  }

  int Count(char command) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(commands_.begin(), commands_.end(), command));
  }
  bool WaitFor(char command, int n, std::chrono::milliseconds limit = 20s) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return std::count(commands_.begin(), commands_.end(), command) >= n; });
  }

 private:
  void run() {
    std::string in;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      in.append(buf, static_cast<std::size_t>(n));
      for (std::size_t at; (at = in.find("UUU\x01")) != std::string::npos && in.size() >= at + 6;) {
        char c = in[at + 4];
        in.erase(0, at + 6);
        handle(c);
      }
    }
  }
  void handle(char c) {
    std::string out;
    {
      std::lock_guard lock(mu_);
      commands_.push_back(c);
      if (c == '\x0D') operate_ = !operate_;
      if (c == '\x0B' && levelsChange_) level_ = level_ == "L" ? "M" : level_ == "M" ? "H" : "L";
      if (c == kRequest) out = reply_ ? *reply_ : Frame(Body(operate_ ? "O" : "S", level_));
    }
    cv_.notify_all();
    if (!out.empty()) (void)!::write(master_, out.data(), out.size());
  }

  int master_ = -1;
  char name_[128]{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> levelsChange_{true};
  std::atomic<bool> operate_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<std::string> reply_;
  std::string level_ = "L";
  std::vector<char> commands_;
  std::thread thread_;
};

}  // namespace karvex::spe::testing
