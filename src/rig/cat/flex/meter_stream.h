// The socket and tasks of one FlexRadio meter stream (inside the driver).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvex::cat {

// One meter stream: the socket, the radio's meter address, and the two
// tasks. Stop wakes both at once.
class MeterStream {
 public:
  MeterStream(int fd, sockaddr_in radio) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), radio_(radio) {}
  ~MeterStream() {
    Stop();
    Join();
    ::close(fd_);
    ::close(wake_);
  }
  MeterStream(const MeterStream&) = delete;
  MeterStream& operator=(const MeterStream&) = delete;

  int fd() const { return fd_; }
  int wake() const { return wake_; }
  const sockaddr_in& radio() const { return radio_; }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }
  // Sleep waits `d`; false once the stream is stopped.
  bool Sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopped_; });
  }
  bool Punch() const {
    const std::uint8_t zero = 0;
    return ::sendto(fd_, &zero, 1, 0, reinterpret_cast<const sockaddr*>(&radio_), sizeof radio_) == 1;
  }
  void Start(std::thread reader, std::thread keepalive) {
    reader_ = std::move(reader);
    keepalive_ = std::move(keepalive);
  }
  void Join() {
    for (std::thread* t : {&reader_, &keepalive_}) {
      if (!t->joinable()) continue;
      // The last holder may be the task itself; it is ending anyway.
      if (t->get_id() == std::this_thread::get_id()) {
        t->detach();
      } else {
        t->join();
      }
    }
  }
  bool refusedLogged = false;  // touched by the reader task alone

 private:
  int fd_;
  int wake_;
  sockaddr_in radio_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread reader_, keepalive_;
};

}  // namespace karvex::cat
