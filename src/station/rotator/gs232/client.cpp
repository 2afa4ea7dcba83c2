/*
 * Sends one command to a GS-232 rotator controller over a link opened for that call, and reads a
 * reply line when one is wanted. GoTo, Stop and Heading share roundTrip, which uses the serial
 * port if it has a name and TCP otherwise. Heading hands the trimmed line to parseHeading and
 * returns the raw text beside the result, so a caller can still see a reply that did not parse. No
 * link outlives its call.
 */
#include <re2/re2.h>

#include <memory>

#include "base/text.h"
#include "station/link/clock.h"
#include "station/link/timed_read.h"
#include "station/rotator/gs232/gs232.h"
#include "station/rotator/rotator.h"
#include "platform/serial/serial.h"
#include "station/link/tcp_stream.h"

namespace karvex::gs232 {

namespace {

const RE2& HeadingPattern() {
  static const RE2 pattern(R"((?:\+0|AZ=)(\d{3}))");
  return pattern;
}

bool HasLineEnd(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

Client Client::New(std::string host, int port, Timeouts t) {
  auto addr = rotator::LocalDefaulted(std::move(host), port, kDefaultPort);
  return Client(std::move(addr.host), addr.port, t);
}

Client Client::NewSerial(std::string portName, int baud, Timeouts t) {
  Client c;
  c.serial_ = std::move(portName);
  c.baud_ = baud;
  c.t_ = t;
  return c;
}

Result<std::string> Client::roundTrip(std::string_view command, bool wantReply) const {
  auto clock = devlink::SystemClock();
  std::unique_ptr<platform::ByteLink> link;
  devlink::Clock::TimePoint ioDeadline = devlink::Clock::TimePoint::max();
  if (!serial_.empty()) {
    const int baud = baud_ > 0 ? baud_ : kDefaultBaud;
    auto port = platform::SerialPort::Open(serial_, platform::SerialConfig{.baud = baud});
    if (!port) return FailWrap(fmt::format("open rotator {} @ {} baud", serial_, baud), port.error());
    link = std::move(*port);
  } else {
    auto dialed = devlink::TcpStream::DialLink(devlink::JoinHostPort(host_, port_), t_.dial,
                                               devlink::LinkOptions{.writeTimeout = t_.io});
    if (!dialed) return FailWrap(fmt::format("connect ARCO {}:{}", host_, port_), dialed.error());
    link = std::move(*dialed);
    // The budget starts at connecting, so a slow write eats into the wait for the reply: with both
    // at 2000 ms, a write of 500 ms leaves 1500. A serial link keeps the maximum here and is
    // bounded by the reply wait alone.
    ioDeadline = clock->Now() + t_.io;
  }
  if (auto w = link->Write(std::string(command) + "\r"); !w) {
    return FailWrap(fmt::format("send {}", Quote(command)), w.error());
  }
  // Success here means the bytes were written, not that the controller obeyed.
  if (!wantReply) return std::string();

  const auto deadline = std::min(clock->Now() + t_.reply, ioDeadline);
  StopSignal never;
  std::string got;
  std::uint8_t buf[64];
  Error broken;
  while (!HasLineEnd(got)) {
    // Tested before each read, so 512 bytes still allow one more read of up to 64.
    if (got.size() > kMaxReplyBytes) {
      return Failf("reply to {} is longer than {} bytes: {}", Quote(command), kMaxReplyBytes, QuotePeer(got));
    }
    // Short reads until the reply's deadline: a serial port gives nothing
    // for a while and then the rest of the line.
    auto n = devlink::ReadBy(*link, *clock, buf, deadline, never);
    if (!n) {
      // A timeout leaves broken empty, which later separates silence from a failed link. Bytes
      // already gathered are kept either way, so "AZ=045" without its line end still counts as a
      // reply.
      if (!devlink::IsTimeout(n.error())) broken = n.error();
      break;
    }
    got.append(reinterpret_cast<const char*>(buf), *n);
  }
  std::string reply = Trimmed(got);
  if (reply.empty()) {
    // A dropped link says so; a controller that stays silent gets the plain text.
    if (!broken.text.empty()) return FailWrap(fmt::format("no reply to {}", Quote(command)), broken);
    return Failf("no reply to {}", Quote(command));
  }
  return reply;
}

karvex::Status Client::GoTo(int azimuth) const {
  auto r = roundTrip(fmt::format("M{:03d}", rotator::WrapAzimuth(azimuth)), false);
  if (!r) return std::unexpected(r.error());
  return {};
}

karvex::Status Client::Stop() const {
  auto r = roundTrip("S", false);
  if (!r) return std::unexpected(r.error());
  return {};
}

HeadingReply Client::Heading() const {
  auto r = roundTrip("C", true);
  if (!r) return {std::unexpected(r.error()), {}};
  return {parseHeading(*r), *r};
}

Result<int> parseHeading(std::string_view reply) {
  int degrees = 0;
  if (!RE2::PartialMatch(reply, HeadingPattern(), &degrees)) {
    return Failf("unrecognised azimuth reply {}", QuotePeer(reply));
  }
  // Three digits can reach 999, so 360 becomes 0 and 450 becomes 90.
  return degrees % 360;
}

}  // namespace karvex::gs232
