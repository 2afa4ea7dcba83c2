/*
 * Builds the controller's commands, sends them and turns the raw replies into readings or errors.
 * Each operation goes through exchange, which dials a link of its own, and hands the bytes that
 * came to parseStatus or checkKF. Silence or a dropped link is no error in exchange: the judging
 * function reports it as a short or absent reply. Calls share just the host, port and timeouts, so
 * they need no order.
 */
#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "base/text.h"
#include "station/link/clock.h"
#include "station/link/tcp_stream.h"
#include "station/link/timed_read.h"
#include "station/rotator/genius/rotgenius.h"

namespace karvex::rotgenius {

namespace {

int Rotator(int r) { return r == 2 ? 2 : 1; }

}  // namespace

Client Client::New(std::string host, int port, Timeouts t) {
  Client c;
  c.host_ = std::move(host);
  c.port_ = port > 0 ? port : kDefaultPort;
  c.t_ = t;
  return c;
}

Result<std::string> Client::exchange(std::string_view command, std::size_t want) const {
  auto clock = devlink::SystemClock();
  auto link = devlink::TcpStream::DialLink(devlink::JoinHostPort(host_, port_), t_.dial,
                                           devlink::LinkOptions{.writeTimeout = t_.io});
  if (!link) return std::unexpected(link.error());
  // One deadline covers the whole reply, so a controller trickling bytes cannot extend it; time
  // spent writing counts against it too.
  const auto deadline = clock->Now() + t_.io;
  if (auto w = (*link)->Write(command); !w) return FailWrap(fmt::format("write {}", Quote(command)), w.error());
  // Reads of at most `want` bytes each, so what is kept stays under twice
  // that whatever the controller sends.
  std::string got;
  std::vector<std::uint8_t> buf(want);
  StopSignal never;
  // With 72 wanted, the last pass starts at 71 bytes at most and adds up to 72, so 143 is the
  // ceiling.
  while (got.size() < want) {
    auto n = devlink::ReadBy(**link, *clock, buf, deadline, never);
    if (!n) break;  // the deadline or a dropped link ends the reply
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return got;
}

Result<Reading> Client::Read(int rotator) const {
  auto reply = exchange("|h", kStatusBytes);
  if (!reply) return std::unexpected(reply.error());
  return parseStatus(*reply, rotator);
}

Result<HeadingReply> Client::Heading(int rotator) const {
  auto r = Read(rotator);
  if (!r) return std::unexpected(r.error());
  return HeadingReply{*r, std::to_string(r->Azimuth)};
}

karvex::Status Client::GoTo(int rotator, int azimuth) const {
  // Clamping keeps the field at three digits: rotator 2 to 400 sends "|A2360", and -5 sends 000.
  auto reply = exchange(fmt::format("|A{}{:03d}", Rotator(rotator), std::clamp(azimuth, 0, 360)), kAckBytes);
  if (!reply) return std::unexpected(reply.error());
  return checkKF(*reply, "GoTo");
}

karvex::Status Client::Stop() const {
  auto reply = exchange("|S", kAckBytes);
  if (!reply) return std::unexpected(reply.error());
  return checkKF(*reply, "Stop");
}

Result<Reading> parseStatus(std::string_view reply, int rotator) {
  // Length counts from the marker, so leading noise is skipped and the fixed offsets below stay
  // within the frame.
  auto at = reply.find("|h");
  if (at == std::string_view::npos || reply.size() - at < kStatusBytes) {
    return Failf("rotgenius: short |h reply ({} bytes)", reply.size());
  }
  std::string_view frame = reply.substr(at);
  const std::size_t base = Rotator(rotator) == 2 ? 34 : 0;
  Reading r;
  r.Azimuth = atoiField(frame.substr(base + 4, 3));
  r.SensorConnected = r.Azimuth != kNoSensor;
  r.Status1 = atoiField(frame.substr(base + 14, 1));
  r.Status3 = atoiField(frame.substr(base + 19, 3));
  if (r.Status3 == 999) r.Status3 = -1;
  return r;
}

int atoiField(std::string_view field) {
  field = TrimSpace(field);
  // from_chars takes a minus but no plus. "+-5" keeps its plus, so it reads as 0 and not -5.
  if (field.starts_with('+') && !field.starts_with("+-")) field.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  if (ec != std::errc() || p != field.data() + field.size()) return 0;
  return v;
}

karvex::Status checkKF(std::string_view reply, std::string_view op) {
  // K is looked for first, so "FFFFFFFK" is accepted.
  if (reply.find('K') != std::string_view::npos) return {};
  if (reply.find('F') != std::string_view::npos) return Failf("rotgenius: {} rejected by the controller", op);
  return Failf("rotgenius: no reply to {}", op);
}

}  // namespace karvex::rotgenius
