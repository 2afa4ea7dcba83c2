/*
 * Runs a small TCP server on loopback with one accepting thread and one reader thread per
 * connection. Accepted connections stay in peers_ in order of arrival until destruction, so a
 * connection's number keeps its meaning, and the last entry is the one Send and Drop act on. mu_
 * guards that list and what the readers record. A byte written to the wake_ pipe ends the
 * accepting thread.
 */
#include "cluster/nodes/fake_node.h"

#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karvex::cluster::testing {

namespace {

// Listen binds a loopback socket on an ephemeral port.
int Listen(bool ipv6, int& port, bool listen) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // Zeroed, so the port stays 0 and bind picks a free one; getsockname reads it back below.
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) throw std::runtime_error("bind");
  if (listen && ::listen(fd, 8) != 0) throw std::runtime_error("listen");
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

}  // namespace

int DeadPort(bool ipv6) {
  int port = 0;
  // Bound but not listening: the port stays ours, and connects are refused.
  static std::vector<int> held;
  held.push_back(Listen(ipv6, port, false));
  return port;
}

FakeNode::FakeNode(bool ipv6) {
  listenFd_ = Listen(ipv6, port_, true);
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
  // Started last, because acceptLoop uses listenFd_ and wake_ without a lock.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeNode::~FakeNode() {
  (void)!::write(wake_[1], "x", 1);
  // Once the acceptor has ended, peers_ no longer grows and can be walked without mu_. Holding mu_
  // here would deadlock, since the readers take it before they end.
  acceptor_.join();
  for (auto& p : peers_) {
    ::shutdown(p->fd, SHUT_RDWR);
    // The shutdown wakes a reader blocked in recv or waiting in poll, so the join returns. The
    // descriptor is closed only afterwards, while no thread uses it.
    p->reader.join();
    ::close(p->fd);
  }
  ::close(listenFd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakeNode::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listening socket, so a connection still queued at shutdown is not taken.
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    Peer* p = peer.get();
    // Held until the peer is in the list, so a reader cannot record anything for a connection that
    // is not yet counted. Moving the unique_ptr leaves the Peer in place, and p stays valid.
    std::lock_guard lock(mu_);
    p->reader = std::thread([this, p] {
      char buf[1024];
      for (;;) {
        // Looked at before each recv only: a recv already waiting when StopReading is called still
        // records one more chunk.
        if (!reading_) {
          // Wait for the end of the link without reading what is queued.
          pollfd p1{p->fd, POLLRDHUP, 0};
          if (::poll(&p1, 1, 5) <= 0) continue;
          std::lock_guard lock(mu_);
          p->closed = true;
          return;
        }
        ssize_t n = ::recv(p->fd, buf, sizeof buf, 0);
        std::lock_guard lock(mu_);
        // 0 is an orderly end and a negative value an error; both count as closed. The shutdown
        // made by Drop ends up here too.
        if (n <= 0) {
          p->closed = true;
          return;
        }
        p->received.append(buf, static_cast<std::size_t>(n));
      }
    });
    peers_.push_back(std::move(peer));
  }
}

int FakeNode::Connections() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(peers_.size());
}

void FakeNode::Send(std::string_view bytes) {
  int fd;
  {
    // Only the lookup is locked. A send can block on full buffers, and the readers must be able to
    // record meanwhile.
    std::lock_guard lock(mu_);
    if (peers_.empty()) throw std::runtime_error("no connection");
    fd = peers_.back()->fd;
  }
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken link
    // into an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FakeNode::Drop() {
  std::lock_guard lock(mu_);
  // Shuts the link down without closing the descriptor, which the reader still uses and the
  // destructor closes.
  if (!peers_.empty()) ::shutdown(peers_.back()->fd, SHUT_RDWR);
}

std::string FakeNode::Received(int n) const {
  std::lock_guard lock(mu_);
  if (n < 1 || n > static_cast<int>(peers_.size())) return "";
  return peers_[static_cast<std::size_t>(n - 1)]->received;
}

bool FakeNode::PeerClosed(int n) const {
  std::lock_guard lock(mu_);
  if (n < 1 || n > static_cast<int>(peers_.size())) return false;
  return peers_[static_cast<std::size_t>(n - 1)]->closed;
}

}  // namespace karvex::cluster::testing
