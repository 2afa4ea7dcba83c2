#include "station/link/tcp_stream.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace karvex::devlink {

namespace asio = boost::asio;
using asio::ip::tcp;

struct TcpStream::Impl {
  asio::io_context io;
  tcp::socket socket{io};
};

namespace {

std::string EndpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), ep.port());
}

// The dial is run in short slices so that a stop request need not wait for
// the whole time-out.
constexpr auto kDialSlice = std::chrono::milliseconds(50);

}  // namespace

TcpStream::TcpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  fd_ = impl_->socket.native_handle();
  boost::system::error_code ec;
  auto l = impl_->socket.local_endpoint(ec);
  if (!ec) local_ = EndpointText(l);
  auto r = impl_->socket.remote_endpoint(ec);
  if (!ec) remote_ = EndpointText(r);
}

TcpStream::~TcpStream() {
  boost::system::error_code ec;
  impl_->socket.close(ec);
}

Result<std::unique_ptr<TcpStream>> TcpStream::Dial(std::string_view host, int port, std::chrono::milliseconds timeout,
                                                   std::stop_token stop) {
  const std::string addr = JoinHostPort(host, port);
  auto impl = std::make_unique<Impl>();
  tcp::resolver resolver(impl->io);
  std::optional<boost::system::error_code> outcome;
  resolver.async_resolve(std::string(host), std::to_string(port),
                         [&](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
                           if (ec) {
                             outcome = ec;
                             return;
                           }
                           asio::async_connect(impl->socket, results,
                                               [&](const boost::system::error_code& cec, const tcp::endpoint&) {
                                                 outcome = cec;
                                               });
                         });
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!outcome && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    impl->io.run_for(kDialSlice);
  }
  if (!outcome) {
    resolver.cancel();
    boost::system::error_code ignored;
    impl->socket.close(ignored);
    impl->io.restart();
    impl->io.run();  // the cancelled handlers finish before the state they use goes
    if (stop.stop_requested()) return Failf("dial tcp {}: operation was canceled", addr);
    return Failf("dial tcp {}: i/o timeout", addr);
  }
  if (*outcome) return Failf("dial tcp {}: {}", addr, outcome->message());
  return std::unique_ptr<TcpStream>(new TcpStream(std::move(impl)));
}

Error TcpStream::ReadTimeout() const { return Error{fmt::format("read tcp {}->{}: i/o timeout", local_, remote_)}; }

Result<std::size_t> TcpStream::ReadSome(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout) {
  if (buf.empty()) return 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (shut_.load()) return Fail("use of closed network connection");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failf("read tcp {}->{}: {}", local_, remote_, std::strerror(errno));
    }
    if (n == 0) return 0;
    if (shut_.load()) return Fail("use of closed network connection");
    ssize_t got = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return Failf("read tcp {}->{}: EOF", local_, remote_);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return Failf("read tcp {}->{}: {}", local_, remote_, std::strerror(errno));
  }
}

Status TcpStream::Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (shut_.load()) return Fail("use of closed network connection");
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Failf("write tcp {}->{}: {}", local_, remote_, std::strerror(errno));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Failf("write tcp {}->{}: i/o timeout", local_, remote_);
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return {};
}

void TcpStream::Shutdown() {
  if (shut_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace karvex::devlink
