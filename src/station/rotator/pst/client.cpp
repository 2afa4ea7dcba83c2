#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "station/link/tcp_stream.h"
#include "station/rotator/pst/pst.h"
#include "station/rotator/rotator.h"

namespace karvex::pst {

namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

// Resolve finds the program's address within `limit`, as a TCP dial of the
// program's other links does.
Result<udp::endpoint> Resolve(asio::io_context& io, const std::string& host, int port,
                              std::chrono::milliseconds limit) {
  udp::resolver resolver(io);
  std::optional<boost::system::error_code> outcome;
  udp::endpoint found;
  resolver.async_resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service,
                         [&](const boost::system::error_code& ec, const udp::resolver::results_type& results) {
                           outcome = ec;
                           if (!ec && !results.empty()) found = results.begin()->endpoint();
                           if (!ec && results.empty()) outcome = asio::error::host_not_found;
                         });
  io.run_for(limit);
  if (!outcome) {
    resolver.cancel();
    io.restart();
    io.run();  // the cancelled handler runs before the state it uses goes
    return Fail("i/o timeout");
  }
  io.restart();
  if (*outcome) return Fail(outcome->message());
  return found;
}

// ReplyAddress is where the answer is awaited: the loopback address for a
// program on this machine, else the address this machine uses towards it,
// so the port is not opened on every network the machine is on.
Result<asio::ip::address> ReplyAddress(asio::io_context& io, const udp::endpoint& program) {
  if (program.address().is_loopback()) return program.address();
  boost::system::error_code ec;
  udp::socket probe(io);
  probe.connect(program, ec);  // aims only; nothing is sent
  if (ec) return Fail(ec.message());
  auto local = probe.local_endpoint(ec);
  if (ec) return Fail(ec.message());
  return local.address();
}

}  // namespace

Client Client::New(std::string host, int port, Timeouts t) {
  auto addr = rotator::LocalDefaulted(std::move(host), port, kDefaultPort);
  return Client(std::move(addr.host), addr.port, t);
}

karvex::Status Client::send(std::string_view text) const {
  const std::string addr = devlink::JoinHostPort(host_, port_);
  asio::io_context io;
  auto to = Resolve(io, host_, port_, t_.send);
  if (!to) return FailWrap(fmt::format("dial PstRotator at {}", addr), to.error());
  boost::system::error_code ec;
  udp::socket sock(io);
  sock.open(to->protocol(), ec);
  if (!ec) sock.connect(*to, ec);
  if (ec) return Failf("dial PstRotator at {}: {}", addr, ec.message());
  const auto ms = t_.send.count();
  const timeval deadline{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
  sock.send(asio::buffer(text.data(), text.size()), 0, ec);
  if (ec) return Failf("send to PstRotator: {}", ec.message());
  return {};
}

karvex::Status Client::GoTo(int azimuth, bool withElevation, int elevation) const {
  const int az = rotator::WrapAzimuth(azimuth);
  if (withElevation && elevation >= 0 && elevation <= 180) {
    return send(fmt::format("<PST><AZIMUTH>{}</AZIMUTH><ELEVATION>{}</ELEVATION></PST>", az, elevation));
  }
  return send(fmt::format("<PST><AZIMUTH>{}</AZIMUTH></PST>", az));
}

karvex::Status Client::Stop() const { return send("<PST><STOP>1</STOP></PST>"); }

karvex::Status Client::Park() const { return send("<PST><PARK>1</PARK></PST>"); }

HeadingReply Client::Heading() const {
  const int replyPort = port_ + 1;
  auto listenFail = [&](std::string cause) -> HeadingReply {
    return {Failf("listen :{} for PstRotator reply: {}", replyPort, cause), {}};
  };
  if (replyPort > 65535) return listenFail("port out of range");
  asio::io_context io;
  auto program = Resolve(io, host_, port_, t_.send);
  if (!program) {
    // The query could not go out either; say so as its send would.
    auto dial = Wrap(fmt::format("dial PstRotator at {}", devlink::JoinHostPort(host_, port_)), program.error());
    return {FailWrap("query PstRotator", dial), {}};
  }
  auto local = ReplyAddress(io, *program);
  if (!local) return listenFail(local.error().text);

  // The reply port is open before the query goes out, so an early answer
  // is not lost.
  boost::system::error_code ec;
  udp::socket sock(io);
  sock.open(program->protocol(), ec);
  if (!ec) sock.bind(udp::endpoint(*local, static_cast<unsigned short>(replyPort)), ec);
  if (ec) return listenFail(ec.message());

  if (auto sent = send("<PST>AZ?</PST>"); !sent) return {FailWrap("query PstRotator", sent.error()), {}};

  const auto deadline = std::chrono::steady_clock::now() + t_.reply;
  char buf[kMaxReplyBytes];
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {Failf("no reply on :{}: i/o timeout", replyPort), {}};
    pollfd p{sock.native_handle(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return {Failf("no reply on :{}: {}", replyPort, std::strerror(errno)), {}};
    if (ready <= 0) continue;
    udp::endpoint from;
    // A datagram longer than the buffer is cut to it.
    std::size_t n = sock.receive_from(asio::buffer(buf), from, 0, ec);
    if (ec == asio::error::message_size) ec = {};
    if (ec) return {Failf("no reply on :{}: {}", replyPort, ec.message()), {}};
    if (from.address() != program->address()) continue;  // not the program's
    std::string reply(buf, n);
    int az = 0;
    if (!parseAzimuth(reply, az)) return {Failf("no azimuth in reply {}", QuotePeer(reply)), reply};
    return {az, reply};
  }
}

bool parseAzimuth(std::string_view text, int& azimuth) {
  auto first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return false;
  auto end = text.find_first_not_of("0123456789", first);
  std::string_view run = text.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(run.data(), run.data() + run.size(), v);
  if (ec != std::errc() || p != run.data() + run.size()) return false;
  azimuth = static_cast<int>(v % 360);
  return true;
}

}  // namespace karvex::pst
