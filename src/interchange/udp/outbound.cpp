/*
 * Builds the texts the outbound links send and delivers a payload as a single UDP datagram. The
 * builders are pure string functions: both give frequencies through tensOfHz, and the RadioInfo
 * one passes the caller's texts through xmlEsc. SendUDP keeps nothing between calls; it makes its
 * own io_context and socket, blocks until the send ends, and returns the failure as a Status.
 */
#include "interchange/udp/outbound.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

namespace karvex::udp {

namespace asio = boost::asio;

std::string BuildPstFreq(std::int64_t hz) {
  return fmt::format("<PST><FREQUENCY>{}</FREQUENCY></PST>", tensOfHz(hz));
}

// One pass over the input, so the & of an entity just written is not escaped again: "R&D" gives
// "R&amp;D".
std::string xmlEsc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string BuildN1MMRadioInfo(std::string_view stationName, std::int64_t rxHz, std::int64_t txHz,
                               std::string_view mode, std::string_view opCall) {
  const std::string station = stationName.empty() ? std::string("KARVEX") : xmlEsc(stationName);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><RadioInfo><StationName>{}</StationName><RadioNr>1</RadioNr>"
      "<Freq>{}</Freq><TXFreq>{}</TXFreq><Mode>{}</Mode><OpCall>{}</OpCall><IsRunning>True</IsRunning>"
      "<FocusEntry>0</FocusEntry><Antenna>0</Antenna><Rotors></Rotors><FocusRadioNr>1</FocusRadioNr>"
      "<IsStereo>False</IsStereo><ActiveRadioNr>1</ActiveRadioNr></RadioInfo>",
      station, tensOfHz(rxHz), tensOfHz(txHz == 0 ? rxHz : txHz), xmlEsc(mode), xmlEsc(opCall));
}

Status SendUDP(const std::string& address, std::string_view payload) {
  // The last colon splits host from port. Without one the whole text is the host and the port is
  // empty.
  const std::size_t colon = address.rfind(':');
  const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
  asio::io_context io;
  boost::system::error_code ec;
  asio::ip::udp::resolver resolver(io);
  auto found = resolver.resolve(asio::ip::udp::v4(), host, port, asio::ip::resolver_base::numeric_service, ec);
  if (ec || found.empty()) return Failf("dial {}: {}", address, ec ? ec.message() : "no address");
  asio::ip::udp::socket sock(io);
  sock.open(asio::ip::udp::v4(), ec);
  if (ec) return Failf("dial {}: {}", address, ec.message());
  // Covers the send only; the name lookup above has already finished by then.
  const timeval deadline{2, 0};
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
  // Only the first resolved address is tried.
  sock.send_to(asio::buffer(payload.data(), payload.size()), found.begin()->endpoint(), 0, ec);
  if (ec) return Failf("write udp {}: {}", address, ec.message());
  return {};
}

}  // namespace karvex::udp
