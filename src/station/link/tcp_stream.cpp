/*
 * Opens connections with Asio, then reads and writes them with poll, recv and send on the raw
 * descriptor. Dial and DialLink both go through Connect, which resolves and connects on an
 * io_context of the stream's own; once a stream exists, that context is not run again. DialLink
 * wraps the stream in a StreamLink, which holds the time-outs a ByteLink sets separately and
 * passes them along with each read and write. Threads meet at shut_: Shutdown sets it before
 * shutting the socket down, and ReadSome and Write look at it before they touch the socket.
 */
#include "station/link/tcp_stream.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

namespace karvex::devlink {

namespace asio = boost::asio;
using asio::ip::tcp;

// The socket is built on io, so io must stay declared first; it is then also destroyed last.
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

// SplitHostPort takes "host:port" or "[v6]:port" apart.
std::optional<std::pair<std::string, std::string>> SplitHostPort(const std::string& s) {
  // Splitting at the last colon keeps a bracketed IPv6 host whole: "[::1]:23" gives "::1" and
  // "23". No colon, or nothing after it, gives nullopt; the port is not checked to be a number, as
  // it goes to the resolver as a service.
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 == s.size()) return std::nullopt;
  std::string host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{host, s.substr(colon + 1)};
}

// StreamLink is a stream seen as the byte link of a serial protocol.
class StreamLink final : public platform::ByteLink {
 public:
  StreamLink(std::unique_ptr<TcpStream> s, std::chrono::milliseconds writeTimeout)
      : s_(std::move(s)), writeTimeoutMs_(writeTimeout.count()) {}

  // A read time-out of 0 or less waits without limit: in long slices, as
  // the stream's reads always end.
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    const auto timeout = std::chrono::milliseconds(readTimeoutMs_.load());
    if (timeout.count() > 0) return s_->ReadSome(buf, timeout);
    // ReadSome gives 0 both when a slice runs out and for an empty buffer. Only the first may go
    // round again; without the test of buf an empty read would never return.
    for (;;) {
      auto got = s_->ReadSome(buf, std::chrono::hours(1));
      if (!got || *got > 0 || buf.empty()) return got;
    }
  }
  using ByteLink::Write;
  Status Write(std::span<const std::uint8_t> bytes) override {
    return s_->Write(bytes, std::chrono::milliseconds(writeTimeoutMs_.load()));
  }
  void SetReadTimeout(std::chrono::milliseconds timeout) override { readTimeoutMs_.store(timeout.count()); }
  void SetWriteTimeout(std::chrono::milliseconds timeout) override { writeTimeoutMs_.store(timeout.count()); }
  Status SetDTR(bool) override { return {}; }
  Status SetRTS(bool) override { return {}; }
  // A pulse on a line (an amplifier's power-on) would move nothing here.
  Status SwitchDTR(bool) override { return Fail("no modem lines on a network bridge"); }
  Status SwitchRTS(bool) override { return Fail("no modem lines on a network bridge"); }
  Status ResetInputBuffer() override { return {}; }
  // An interrupt is final: shut_ is never cleared, so later reads into a non-empty buffer fail
  // too.
  void Interrupt() override { s_->Shutdown(); }
  void Close() override { s_->Shutdown(); }

 private:
  std::unique_ptr<TcpStream> s_;
  // Atomic, so that one thread may set a time-out while another reads or writes; the call under
  // way keeps the value it loaded.
  std::atomic<std::int64_t> readTimeoutMs_{0};
  std::atomic<std::int64_t> writeTimeoutMs_;
};

}  // namespace

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Takes a connected socket. fd_ is only a copy of the descriptor, which impl_ still owns. An end
// that cannot be looked up stays an empty text instead of failing the dial.
TcpStream::TcpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  fd_ = impl_->socket.native_handle();
  boost::system::error_code ec;
  auto l = impl_->socket.local_endpoint(ec);
  if (!ec) local_ = EndpointText(l);
  auto r = impl_->socket.remote_endpoint(ec);
  if (!ec) remote_ = EndpointText(r);
  where_ = local_ + "->" + remote_;
}

// The error_code form of close keeps a failure from throwing out of the destructor.
TcpStream::~TcpStream() {
  boost::system::error_code ec;
  impl_->socket.close(ec);
}

Result<std::unique_ptr<TcpStream>> TcpStream::Dial(std::string_view host, int port, std::chrono::milliseconds timeout,
                                                   std::stop_token stop) {
  return Connect(std::string(host), std::to_string(port), JoinHostPort(host, port), timeout, std::move(stop));
}

Result<std::unique_ptr<platform::ByteLink>> TcpStream::DialLink(const std::string& hostPort,
                                                                std::chrono::milliseconds timeout,
                                                                const LinkOptions& options) {
  auto parts = SplitHostPort(hostPort);
  if (!parts) return Failf("address {}: missing port in address", hostPort);
  auto s = Connect(parts->first, parts->second, hostPort, timeout, options.stop);
  if (!s) return std::unexpected(s.error());
  // Changes the errors built from where_ only; ReadTimeout still names both ends. It is set before
  // the stream is handed out, since where_ has no lock.
  if (!options.namesEndpoints) (*s)->where_ = hostPort;
  (*s)->KeepAlive(options.keepAlive);
  return std::make_unique<StreamLink>(std::move(*s), options.writeTimeout);
}

Result<std::unique_ptr<TcpStream>> TcpStream::Connect(const std::string& host, const std::string& service,
                                                      const std::string& addr, std::chrono::milliseconds timeout,
                                                      std::stop_token stop) {
  auto impl = std::make_unique<Impl>();
  tcp::resolver resolver(impl->io);
  // Empty while the dial is under way; afterwards it holds the failure or a success code. The
  // handlers write it by reference, so none may be left pending when Connect returns.
  std::optional<boost::system::error_code> outcome;
  resolver.async_resolve(host, service,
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
  // Stop and deadline are looked at between slices: with a time-out of 120 ms the third slice
  // starts at about 100 ms and may last until 150. A stop already requested, or a time-out of 0,
  // skips the loop. run_for returns early once the handlers are done.
  while (!outcome && !stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    impl->io.run_for(kDialSlice);
  }
  if (!outcome) {
    resolver.cancel();
    boost::system::error_code ignored;
    impl->socket.close(ignored);
    // run returns at once on a stopped context, so it is made ready again first.
    impl->io.restart();
    impl->io.run();  // the cancelled handlers finish before the state they use goes
    if (stop.stop_requested()) return Failf("dial tcp {}: operation was canceled", addr);
    return Fail(fmt::format("dial tcp {}: i/o timeout", addr), ErrorKind::Generic, ETIMEDOUT);
  }
  if (*outcome) return Failf("dial tcp {}: {}", addr, outcome->message());
  // The constructor is private, out of reach of make_unique.
  return std::unique_ptr<TcpStream>(new TcpStream(std::move(impl)));
}

void TcpStream::KeepAlive(std::chrono::seconds idle) {
  // The same value sets the idle time and the gap: 15 s means a first probe after 15 s of silence
  // and further ones 15 s apart.
  if (idle.count() <= 0) return;
  int on = 1;
  int secs = static_cast<int>(idle.count());
  ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

Error TcpStream::ReadTimeout() const { return Error{fmt::format("read tcp {}->{}: i/o timeout", local_, remote_)}; }

Result<std::size_t> TcpStream::ReadSome(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout) {
  // A recv of no bytes would return 0 and be taken for the far end closing.
  if (buf.empty()) return 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (shut_.load()) return Fail("use of closed network connection");
    // Worked out anew each round, so interruptions and false wake-ups do not stretch the wait. The
    // cast drops fractions: less than 1 ms left counts as run out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failf("read tcp {}: {}", where_, std::strerror(errno));
    }
    if (n == 0) return 0;
    // Shutdown makes poll report the socket readable and recv return 0. This second look gives the
    // reader the closed-connection error instead of EOF.
    if (shut_.load()) return Fail("use of closed network connection");
    // poll may report data that is then not there; MSG_DONTWAIT keeps recv from blocking past the
    // deadline.
    ssize_t got = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return Failf("read tcp {}: EOF", where_);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return Failf("read tcp {}: {}", where_, std::strerror(errno));
  }
}

// A failure may come after part of the bytes was sent, and the caller is not told how many.
Status TcpStream::Write(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (shut_.load()) return Fail("use of closed network connection");
    // Without MSG_NOSIGNAL, a send to a closed connection would raise SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return Failf("write tcp {}: {}", where_, std::strerror(errno));
    }
    // -1 makes poll wait without limit, the case of a time-out of 0 or less.
    int wait = -1;
    if (timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return Fail(fmt::format("write tcp {}: i/o timeout", where_), ErrorKind::Generic, ETIMEDOUT);
      }
      wait = static_cast<int>(left.count());
    }
    // The result of poll is not needed: the next round checks the shutdown, tries the send and, if
    // that moves nothing, the deadline.
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, wait);
  }
  return {};
}

void TcpStream::Shutdown() {
  // Only the first call gets past here. The flag is set before the socket is shut down, so a
  // reader woken by it finds the flag set.
  if (shut_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace karvex::devlink
