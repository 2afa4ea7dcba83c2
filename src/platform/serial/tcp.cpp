/*
 * Opens TCP connections and presents each as a ByteLink. DialTCP splits the address, then resolves
 * and connects through handlers run on a private io_context until they finish or the time runs
 * out. On success the context and the socket move together into a TCPLink. From there on the link
 * works on the raw descriptor, and a read or write holds its caller's thread while it waits.
 */
#include "platform/serial/tcp.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

namespace karvex::platform {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class TCPLink final : public ByteLink {
 public:
  TCPLink(std::unique_ptr<asio::io_context> io, tcp::socket socket, std::string peer,
          std::chrono::milliseconds writeTimeout)
      : io_(std::move(io)), socket_(std::move(socket)), peer_(std::move(peer)), writeTimeout_(writeTimeout) {}
  ~TCPLink() override { Close(); }

  // The deadline is set afresh at each read, so a link that lives for hours
  // keeps reading with the same time-out.
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (!socket_.is_open()) return Fail("use of closed network connection");
    auto got = ReadReady(socket_.native_handle(), buf, timeoutMs_.load(), /*socket=*/true);
    if (!got && got.error().code == 0) return Failf("read tcp {}: EOF", peer_);
    if (!got) return Failf("read tcp {}: {}", peer_, got.error().text);
    return got;
  }

  using ByteLink::Write;
  // Sends with MSG_DONTWAIT and waits for room between sends, so the write
  // time-out bounds a peer that stopped reading.
  Status Write(std::span<const std::uint8_t> bytes) override {
    if (!socket_.is_open()) return Fail("use of closed network connection");
    const int fd = socket_.native_handle();
    // One deadline covers the whole span, however many sends it takes. When it passes, part of the
    // bytes may already have gone out, and the error does not say how many.
    const auto deadline = std::chrono::steady_clock::now() + writeTimeout_;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
      // would by default end the process.
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return Failf("write tcp {}: {}", peer_, std::strerror(errno));
      }
      int wait = -1;
      if (writeTimeout_.count() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Reached only after a send took nothing. Less than a whole millisecond left truncates to
        // 0 and counts as expired.
        if (left.count() <= 0) return Fail(fmt::format("write tcp {}: i/o timeout", peer_), ErrorKind::Generic, ETIMEDOUT);
        wait = static_cast<int>(left.count());
      }
      pollfd p{fd, POLLOUT, 0};
      // A poll that times out or is interrupted is no error here: the loop tries another send, and
      // the check above decides whether time is up.
      if (::poll(&p, 1, wait) < 0 && errno != EINTR) return Failf("write tcp {}: {}", peer_, std::strerror(errno));
    }
    return {};
  }

  void SetReadTimeout(std::chrono::milliseconds timeout) override { timeoutMs_.store(timeout.count()); }
  Status SetDTR(bool) override { return {}; }
  Status SetRTS(bool) override { return {}; }
  Status ResetInputBuffer() override { return {}; }

  void Close() override {
    boost::system::error_code ec;
    if (socket_.is_open()) socket_.close(ec);
  }

 private:
  // Members are destroyed in reverse order, so the socket goes before the context it refers to.
  std::unique_ptr<asio::io_context> io_;
  tcp::socket socket_;
  std::string peer_;
  std::chrono::milliseconds writeTimeout_;
  // Atomic, so that the time-out can be changed while another thread is in Read; a read already
  // waiting keeps the value it loaded.
  std::atomic<std::int64_t> timeoutMs_{0};
};

// SplitHostPort takes "host:port" or "[v6]:port" apart.
std::optional<std::pair<std::string, std::string>> SplitHostPort(const std::string& s) {
  // The last colon is the separator: "[::1]:23" gives "[::1]" and "23", and the brackets then come
  // off to leave "::1" for the resolver.
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 == s.size()) return std::nullopt;
  std::string host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{host, s.substr(colon + 1)};
}

void SetKeepAlive(tcp::socket& socket, const TCPOptions& o) {
  int fd = socket.native_handle();
  if (o.keepAlive.count() > 0) {
    int on = 1;
    int secs = static_cast<int>(o.keepAlive.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  }
}

}  // namespace

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<std::unique_ptr<ByteLink>> DialTCP(const std::string& hostPort, std::chrono::milliseconds timeout,
                                          const TCPOptions& options) {
  auto parts = SplitHostPort(hostPort);
  if (!parts) return Failf("address {}: missing port in address", hostPort);
  auto io = std::make_unique<asio::io_context>();
  tcp::resolver resolver(*io);
  tcp::socket socket(*io);
  // Stays empty until the resolve fails or the connect ends, which is how a time-out is told from
  // a failure.
  std::optional<boost::system::error_code> outcome;
  // The handlers hold references to this function's locals, so they must have finished before it
  // returns.
  resolver.async_resolve(parts->first, parts->second,
                         [&](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
                           if (ec) {
                             outcome = ec;
                             return;
                           }
                           asio::async_connect(socket, results,
                                               [&](const boost::system::error_code& cec, const tcp::endpoint&) {
                                                 outcome = cec;
                                               });
                         });
  io->run_for(timeout);
  if (!outcome) {
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
    io->restart();
    io->run();  // let the cancelled handlers finish before the state they use goes
    return Fail(fmt::format("dial tcp {}: i/o timeout", hostPort), ErrorKind::Generic, ETIMEDOUT);
  }
  if (*outcome) return Failf("dial tcp {}: {}", hostPort, outcome->message());
  io->restart();
  SetKeepAlive(socket, options);
  // Moving the unique_ptr leaves the context at its address, so the socket's reference to it stays
  // valid.
  return std::unique_ptr<ByteLink>(new TCPLink(std::move(io), std::move(socket), hostPort, options.writeTimeout));
}

}  // namespace karvex::platform
