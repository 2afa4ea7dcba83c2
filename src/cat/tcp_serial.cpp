/*
 * Offers a TCP connection through the byte link interface used for serial ports. DialTCPSerial
 * resolves and connects on a private io_context under one time limit, then moves context and
 * socket into a TCPSerial. From then on reads wait on the native socket with their own time-out,
 * and writes block until all bytes are handed over or an error occurs. The serial-only calls
 * succeed without doing anything.
 */
#include "cat/tcp_serial.h"

#include <atomic>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace karvex::cat {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class TCPSerial final : public platform::ByteLink {
 public:
  TCPSerial(std::unique_ptr<asio::io_context> io, tcp::socket socket, std::string peer)
      : io_(std::move(io)), socket_(std::move(socket)), peer_(std::move(peer)) {}
  ~TCPSerial() override { Close(); }

  // The deadline is set afresh at each read, so a link that lives for hours
  // keeps reading with the same time-out.
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (!socket_.is_open()) return Fail("use of closed network connection");
    auto got = platform::ReadReady(socket_.native_handle(), buf, timeoutMs_.load(), /*socket=*/true);
    // An error with code 0 is reported as the end of the stream; other codes bring their own text.
    if (!got && got.error().code == 0) return Failf("read tcp {}: EOF", peer_);
    if (!got) return Failf("read tcp {}: {}", peer_, got.error().text);
    return got;
  }

  using ByteLink::Write;
  Status Write(std::span<const std::uint8_t> bytes) override {
    if (!socket_.is_open()) return Fail("use of closed network connection");
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return Failf("write tcp {}: {}", peer_, ec.message());
    return {};
  }

  // The value is atomic, so another thread may change it; a read already waiting keeps the
  // time-out it started with.
  void SetReadTimeout(std::chrono::milliseconds timeout) override { timeoutMs_.store(timeout.count()); }
  Status SetDTR(bool) override { return {}; }
  Status SetRTS(bool) override { return {}; }
  Status ResetInputBuffer() override { return {}; }

  void Close() override {
    boost::system::error_code ec;
    if (socket_.is_open()) socket_.close(ec);
  }

 private:
  // Declared before the socket, so it is destroyed after it: the socket must not outlive its
  // context.
  std::unique_ptr<asio::io_context> io_;
  tcp::socket socket_;
  std::string peer_;
  std::atomic<std::int64_t> timeoutMs_{0};
};

// SplitHostPort takes "host:port" or "[v6]:port" apart.
std::optional<std::pair<std::string, std::string>> SplitHostPort(const std::string& s) {
  // The last colon is the one that counts: "[::1]:4992" gives "::1" and "4992". Text without a
  // colon, or with nothing after it, is refused.
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon + 1 == s.size()) return std::nullopt;
  std::string host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{host, s.substr(colon + 1)};
}

}  // namespace

Result<std::unique_ptr<platform::ByteLink>> DialTCPSerial(const std::string& hostPort,
                                                          std::chrono::milliseconds timeout) {
  auto parts = SplitHostPort(hostPort);
  if (!parts) return Failf("address {}: missing port in address", hostPort);
  // The context lives on the heap so that its address stays the same when ownership moves into the
  // TCPSerial.
  auto io = std::make_unique<asio::io_context>();
  tcp::resolver resolver(*io);
  tcp::socket socket(*io);
  // Stays empty until the lookup fails or the connect ends, so an empty value after the run means
  // that time ran out.
  std::optional<boost::system::error_code> outcome;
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
  // Returns early once no work is left; the limit covers lookup and connect together.
  io->run_for(timeout);
  if (!outcome) {
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
    io->restart();
    io->run();  // let the cancelled handlers finish before the state they use goes
    return Failf("dial tcp {}: i/o timeout", hostPort);
  }
  if (*outcome) return Failf("dial tcp {}: {}", hostPort, outcome->message());
  io->restart();
  return std::unique_ptr<platform::ByteLink>(new TCPSerial(std::move(io), std::move(socket), hostPort));
}

}  // namespace karvex::cat
