// A cluster node for the tests: a TCP server on 127.0.0.1 or [::1] (an
// ephemeral port) that takes one connection after another, writes what the
// test scripts (prompts, banners, spot lines, partial text), keeps silent,
// drops the link, and records every byte the client sends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace karvex::cluster::testing {

class FakeNode {
 public:
  // ipv6 listens on [::1] instead of 127.0.0.1.
  explicit FakeNode(bool ipv6 = false);
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  int Port() const { return port_; }
  // Connections counts the connections accepted so far.
  int Connections() const;
  // Send writes raw bytes to the newest connection.
  void Send(std::string_view bytes);
  // Drop closes the newest connection.
  void Drop();
  // Received gives what the client sent on connection n (1 = first).
  std::string Received(int n) const;
  // StopReading leaves what the client sends unread from now on, so that
  // its writes fill the socket buffers and block.
  void StopReading() { reading_ = false; }
  // PeerClosed tells whether the client closed connection n.
  bool PeerClosed(int n) const;

 private:
  struct Peer {
    int fd = -1;
    std::string received;
    bool closed = false;
    std::thread reader;
  };
  void acceptLoop();

  std::atomic<bool> reading_{true};
  int listenFd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::thread acceptor_;
};

// DeadPort gives a loopback port with nothing listening (connects are
// refused at once).
int DeadPort(bool ipv6 = false);

}  // namespace karvex::cluster::testing
