// A WinKeyer for the tests: the device's end of a pseudo-terminal pair. It
// records every byte the program writes, answers each Host Open (00 02) with
// its version byte unless told to stay silent, and sends status and echo bytes
// when the test asks; it answers a status request (15) with its status byte.
// Closing its end is an unplugged keyer; StopReading is one that no longer
// takes bytes. With a buffer (SetBuffer) it keeps the text it is given as the
// device does: it plays some of it out every 20 ms, loses what comes beyond
// its size and reports XOFF while two thirds of it are taken.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace karvex::winkeyer::testing {

class FakeWinKeyer {
 public:
  // version 0: no answer to Host Open.
  explicit FakeWinKeyer(std::uint8_t version) : version_(version) {
    int slave = -1;
    char name[256];
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) std::abort();
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
    path_ = name;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeWinKeyer() {
    stop_ = true;
    thread_.join();
    Unplug();
  }
  FakeWinKeyer(const FakeWinKeyer&) = delete;
  FakeWinKeyer& operator=(const FakeWinKeyer&) = delete;

  const std::string& Path() const { return path_; }

  std::vector<std::uint8_t> Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  // WaitReceived waits until at least n bytes came.
  bool WaitReceived(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  }
  void Send(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mu_);
    if (master_ >= 0) (void)!::write(master_, bytes.data(), bytes.size());
  }
  void StopReading() { reading_ = false; }
  // AnswerStatus(false): a keyer that leaves status requests unanswered.
  void AnswerStatus(bool on) { answerStatus_ = on; }
  void SetBuffer(std::size_t size, std::size_t playPerTurn) {
    std::lock_guard lock(mu_);
    bufferSize_ = size;
    playPerTurn_ = playPerTurn;
  }
  // Text the buffer took (played or waiting) and text it lost.
  std::string Taken() const {
    std::lock_guard lock(mu_);
    return taken_;
  }
  std::size_t Lost() const {
    std::lock_guard lock(mu_);
    return lost_;
  }
  bool WaitTaken(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return taken_.size() + lost_ >= n && held_ == 0; });
  }
  // Unplug closes the keyer's end: the program's next read fails.
  void Unplug() {
    std::lock_guard lock(mu_);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  void serve() {
    while (!stop_) {
      int fd;
      {
        std::lock_guard lock(mu_);
        fd = master_;
      }
      if (fd < 0) return;
      if (!reading_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      const bool ready = ::poll(&p, 1, 20) > 0 && (p.revents & POLLIN);
      std::uint8_t buf[256];
      std::lock_guard lock(mu_);
      if (master_ < 0) return;
      playOut();
      if (!ready) continue;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) take(buf[i]);
      received_.insert(received_.end(), buf, buf + n);
      // Every Host Open is answered, also one split over two reads.
      const std::uint8_t open[] = {0x00, 0x02};
      for (;;) {
        auto at = std::search(received_.begin() + static_cast<long>(scanned_), received_.end(), open, open + 2);
        if (at == received_.end()) break;
        scanned_ = static_cast<std::size_t>(at - received_.begin()) + 2;
        if (version_ != 0) (void)!::write(master_, &version_, 1);
      }
      cv_.notify_all();
    }
  }

  // Under mu_. The argument bytes each command takes.
  static int argumentsOf(std::uint8_t command) {
    switch (command) {
      case 0x0F: return 15;  // load defaults
      case 0x04: case 0x1B: return 2;
      case 0x05: return 3;
      case 0x07: case 0x08: case 0x0A: case 0x13: case 0x15: case 0x1E: case 0x1F: return 0;
      default: return command < 0x20 ? 1 : 0;
    }
  }
  std::uint8_t statusByte() const {
    std::uint8_t b = 0xC0;
    if (bufferSize_ > 0 && held_ * 3 >= bufferSize_ * 2) b |= 0x01;
    if (held_ > 0) b |= 0x04;
    return b;
  }
  // Every status request is answered, as the device does; text counts
  // against the buffer only when the test gave it one.
  void take(std::uint8_t b) {
    if (arguments_ > 0) {
      --arguments_;
      return;
    }
    if (b == 0x15) {
      if (answerStatus_) writeStatus();
    } else if (b >= 0x20 && b <= 0x7E) {
      if (bufferSize_ == 0) return;
      const bool wasOff = (statusByte() & 0x01) != 0;
      if (held_ >= bufferSize_) {
        ++lost_;
      } else {
        ++held_;
        taken_ += static_cast<char>(b);
      }
      if (!wasOff && (statusByte() & 0x01)) writeStatus();
    } else {
      arguments_ = argumentsOf(b);
    }
  }
  void playOut() {
    if (bufferSize_ == 0 || held_ == 0) return;
    const bool wasOff = (statusByte() & 0x01) != 0;
    held_ -= std::min(held_, playPerTurn_);
    if (wasOff && !(statusByte() & 0x01)) writeStatus();
    cv_.notify_all();
  }
  void writeStatus() {
    const std::uint8_t b = statusByte();
    (void)!::write(master_, &b, 1);
  }

  std::atomic<bool> reading_{true};
  std::atomic<bool> answerStatus_{true};
  std::size_t bufferSize_ = 0, playPerTurn_ = 0, held_ = 0, lost_ = 0;
  int arguments_ = 0;
  std::string taken_;
  const std::uint8_t version_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int master_ = -1;
  std::string path_;
  std::vector<std::uint8_t> received_;
  std::size_t scanned_ = 0;  // Host Opens before this are answered
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace karvex::winkeyer::testing
