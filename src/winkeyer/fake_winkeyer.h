// A WinKeyer for the tests: the device's end of a pseudo-terminal pair. It
// records every byte the program writes, answers each Host Open (00 02) with
// its version byte unless told to stay silent, and sends status and echo bytes
// when the test asks. Closing its end is an unplugged keyer.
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
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      std::uint8_t buf[256];
      std::lock_guard lock(mu_);
      if (master_ < 0) return;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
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
