// Peers of the sharing server's tests: a rig that records what it is asked
// and answers from fields the test sets, and a plain loopback TCP client
// that sends request lines and reads replies byte for byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "rig/share/rig.h"
#include "testsupport/log_lines.h"

namespace karvex::rigctld::testing {

class RecordingRig final : public Rig {
 public:
  std::int64_t freq = 14074000;
  std::string mode = "USB";
  bool split = false;
  std::int64_t txHz = 0;
  std::string failWith;  // a write fails with this text when set
  bool canSplit = true;

  std::int64_t Freq() override {
    std::lock_guard lock(mu_);
    return freq;
  }
  std::string Mode() override {
    std::lock_guard lock(mu_);
    return mode;
  }
  std::pair<bool, std::int64_t> Split() override {
    std::lock_guard lock(mu_);
    return split ? std::pair{true, txHz} : std::pair{false, std::int64_t{0}};
  }
  Status SetFreq(std::int64_t hz) override { return record(fmt::format("freq {}", hz)); }
  Status SetMode(const std::string& m) override { return record(fmt::format("mode {}", m)); }
  Status SetPTT(bool on) override { return record(fmt::format("ptt {}", on)); }
  bool CanSplit() override {
    std::lock_guard lock(mu_);
    return canSplit;
  }
  Status SetSplit(bool on) override { return record(fmt::format("split {}", on)); }
  Status SetSplitFreq(std::int64_t hz) override { return record(fmt::format("split freq {}", hz)); }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Status record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    if (!failWith.empty()) return Fail(failWith);
    return {};
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Client is one loopback connection, optionally from a chosen source address.
class Client {
 public:
  explicit Client(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in src{};
      src.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &src.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Read gives exactly n bytes, or what came before the time-out or the end.
  std::string Read(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) {
        eof_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Ask sends one request and reads a reply of the expected length.
  std::string Ask(std::string_view request, std::size_t replyBytes) {
    if (!Send(request)) return "<send failed>";
    return Read(replyBytes);
  }
  // WaitClosed: true once the server closed the connection (bytes before
  // the end are dropped).
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!eof_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) eof_ = true;
    }
    return true;
  }
  // Silent: no byte arrives within the time.
  bool Silent(std::chrono::milliseconds d) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
};

// WaitUntil polls `done` for at most `limit`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace karvex::rigctld::testing
