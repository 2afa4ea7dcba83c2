/*
 * Builds and reads the datagrams of the radio's network streams and works out which received
 * sequence numbers are absent. Apart from the ping answer, which copies its input, packets start
 * as a zeroed buffer with the 16-byte header filled in, and fields are then written at fixed
 * offsets. The parsers go through ParseHeader and check the size before reading further.
 * RxSequence holds the only state: Track takes received numbers, and the list from Due is in the
 * form RetransmitRequest takes.
 */
#include "rig/cat/icom_net_wire.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <netinet/in.h>

namespace karvex::cat::icn {

namespace {

void put16le(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32le(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16be(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// Reads without a bounds check, like the put helpers write, so callers must make sure that at + 4
// bytes exist.
std::uint32_t get32le(std::span<const std::uint8_t> d, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | d[at + i];
  return v;
}

// The length field always equals the buffer size. Bytes a builder does not set stay zero, so
// builders write only what differs from zero.
Bytes packet(std::size_t len, std::uint16_t type, std::uint16_t seq, std::uint32_t own, std::uint32_t remote) {
  Bytes b(len, 0);
  put32le(b, 0, static_cast<std::uint32_t>(len));
  put16le(b, 4, type);
  put16le(b, 6, seq);
  put32le(b, 8, own);
  put32le(b, 12, remote);
  return b;
}

// The common head of the login, token and connection-information packets.
Bytes authPacket(std::size_t len, std::uint16_t seq, std::uint32_t own, std::uint32_t remote, std::uint8_t kind,
                 std::uint16_t inner, std::uint32_t token) {
  Bytes b = packet(len, kData, seq, own, remote);
  // Big-endian count of the bytes after the header: a 128-byte login carries 112, written as 00
  // 70.
  put16be(b, 18, static_cast<std::uint16_t>(len - kHeaderLen));
  b[20] = 0x01;
  b[21] = kind;
  put16be(b, 22, inner);
  put16le(b, 26, kTokenRequest);
  put32le(b, 28, token);
  return b;
}

void putField(Bytes& b, std::size_t at, std::span<const std::uint8_t> field) {
  std::copy(field.begin(), field.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

// The length field is returned as received and not compared with d.size(), so parsers that read
// past the header test the real size too.
std::optional<Header> ParseHeader(std::span<const std::uint8_t> d) {
  if (d.size() < kHeaderLen) return std::nullopt;
  return Header{get32le(d, 0), static_cast<std::uint16_t>(d[4] | (d[5] << 8)),
                static_cast<std::uint16_t>(d[6] | (d[7] << 8)), get32le(d, 8), get32le(d, 12)};
}

std::array<std::uint8_t, 16> EncodeCredential(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < text.size() && i < out.size(); ++i) {
    std::size_t index = i + static_cast<std::uint8_t>(text[i]);
    // Brings the sum back into the table: '~' (126) at position 1 gives 127, which becomes 0 + 32
    // = 32. The result is at most 126 + 32 = 158, inside the 256 entries.
    if (index > 126) index = index % 127 + 32;
    out[i] = kCredentialTable[index];
  }
  return out;
}

std::uint32_t LocalID(const sockaddr* local, socklen_t len) {
  std::uint8_t a = 192, b = 168;
  std::uint16_t port = 0;
  if (local->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(local);
    // s_addr is in network byte order, so its first byte in memory is the first octet on any host.
    const auto* octets = reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr);
    a = octets[0];
    b = octets[1];
    port = ntohs(in->sin_port);
  } else if (local->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(local);
    // An IPv4 peer on an IPv6 socket appears as a mapped address, with the four IPv4 octets in
    // bytes 12 to 15.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      a = in6->sin6_addr.s6_addr[12];
      b = in6->sin6_addr.s6_addr[13];
    }
    port = ntohs(in6->sin6_port);
  }
  // Octets 10 and 0 with port 50001 (0xC351) give 0x0A00C351.
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | port;
}

Bytes Control(Type type, std::uint16_t seq, std::uint32_t own, std::uint32_t remote) {
  return packet(kHeaderLen, type, seq, own, remote);
}

Bytes RetransmitMany(std::uint32_t own, std::uint32_t remote, std::span<const std::uint16_t> seqs) {
  // Four bytes per number, so three numbers make a 28-byte packet. The header's own sequence field
  // stays 0 because the numbers are in the body.
  Bytes b = packet(kHeaderLen + 4 * seqs.size(), kRetransmit, 0, own, remote);
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    put16le(b, kHeaderLen + 4 * i, seqs[i]);
    put16le(b, kHeaderLen + 4 * i + 2, seqs[i]);
  }
  return b;
}

Bytes RetransmitRequest(std::uint32_t own, std::uint32_t remote, std::span<const std::uint16_t> seqs) {
  // Without this, an empty list would become a bare header with sequence 0, the same bytes as a
  // request for packet 0.
  if (seqs.empty()) return {};
  if (seqs.size() == 1) return Control(kRetransmit, seqs[0], own, remote);
  return RetransmitMany(own, remote, seqs);
}

// Keeps the ping's length, type, sequence number and trailing bytes. The ping must hold at least
// the 16 header bytes, since the identifiers are written unchecked.
Bytes PingAnswer(std::span<const std::uint8_t> ping, std::uint32_t own, std::uint32_t remote) {
  Bytes b(ping.begin(), ping.end());
  put32le(b, 8, own);
  put32le(b, 12, remote);
  if (b.size() > kHeaderLen) b[16] = 1;
  return b;
}

Bytes Login(std::uint32_t own, std::uint32_t remote, std::string_view user, std::string_view pass,
            std::string_view computer) {
  Bytes b = authPacket(128, 1, own, remote, 0x00, 1, 0);
  putField(b, 64, EncodeCredential(user));
  putField(b, 80, EncodeCredential(pass));
  // Clipped to its 16-byte field, bytes 96 to 111; unlike the user and password it is sent as
  // plain text.
  computer = computer.substr(0, 16);
  std::copy(computer.begin(), computer.end(), b.begin() + 96);
  return b;
}

Bytes Token(std::uint32_t own, std::uint32_t remote, std::uint8_t kind, std::uint16_t seq, std::uint16_t inner,
            std::uint32_t token) {
  Bytes b = authPacket(64, seq, own, remote, kind, inner, token);
  if (kind == kTokenRenew) {
    b[36] = 0x07;
    b[37] = 0x98;
  }
  return b;
}

Bytes ConnInfo(std::uint32_t own, std::uint32_t remote, std::uint32_t token, std::string_view user,
               const std::array<std::uint8_t, 6>& mac, bool audio, std::uint16_t civPort, std::uint16_t audioPort) {
  Bytes b = authPacket(144, 3, own, remote, 0x03, 3, token);
  b[39] = 0x10;
  b[40] = 0x80;
  putField(b, 42, mac);
  constexpr std::string_view kRadioName = "IC-7610";
  std::copy(kRadioName.begin(), kRadioName.end(), b.begin() + 64);
  putField(b, 96, EncodeCredential(user));
  b[112] = audio ? 1 : 0;
  b[114] = 0x10;
  b[115] = 0x04;
  put32be(b, 116, 16000);
  put32be(b, 120, 8000);
  // The 16-bit ports are widened to 32-bit big-endian fields, so each port lands in the last two
  // bytes of its four.
  put32be(b, 124, civPort);
  put32be(b, 128, audioPort);
  put32be(b, 132, 100);
  return b;
}

Bytes CIVOpenClose(std::uint32_t own, std::uint32_t remote, std::uint16_t seq, std::uint16_t civSeq, bool open) {
  Bytes b = packet(22, kData, seq, own, remote);
  // This marker differs from the 0xC1 of CIVData, so CIVPayload does not take an open or close
  // packet for data.
  b[16] = 0xC0;
  b[17] = 0x01;
  put16be(b, 19, civSeq);
  b[21] = open ? 0x04 : 0x00;
  return b;
}

Bytes CIVData(std::uint32_t own, std::uint32_t remote, std::uint16_t seq, std::uint16_t civSeq,
              std::span<const std::uint8_t> payload) {
  // The payload starts at byte 21, after the header, marker, little-endian size and big-endian
  // civSeq. A 6-byte payload gives 27 bytes in total.
  Bytes b = packet(21 + payload.size(), kData, seq, own, remote);
  b[16] = 0xC1;
  put16le(b, 17, static_cast<std::uint16_t>(payload.size()));
  put16be(b, 19, civSeq);
  std::copy(payload.begin(), payload.end(), b.begin() + 21);
  return b;
}

std::optional<LoginReply> ParseLoginReply(std::span<const std::uint8_t> d) {
  auto h = ParseHeader(d);
  // 52 is the end of the last field read, the error at 48 to 51; the declared length alone would
  // not prove those bytes arrived.
  if (!h || h->type != kData || h->length != 96 || d.size() < 52) return std::nullopt;
  return LoginReply{get32le(d, 28), get32le(d, 48)};
}

std::optional<std::array<std::uint8_t, 6>> ParseCapabilities(std::span<const std::uint8_t> d) {
  auto h = ParseHeader(d);
  if (!h || h->length != 144 || d.size() < 48) return std::nullopt;
  std::array<std::uint8_t, 6> mac{};
  std::copy(d.begin() + 42, d.begin() + 48, mac.begin());
  return mac;
}

std::optional<std::span<const std::uint8_t>> CIVPayload(std::span<const std::uint8_t> d) {
  auto h = ParseHeader(d);
  if (!h || h->type != kData || d.size() < 22 || d[16] != 0xC1) return std::nullopt;
  // A view into d, not a copy, so it is valid only as long as the datagram's buffer. The size test
  // above guarantees at least one byte.
  return d.subspan(21);
}

std::string HeadHex(std::span<const std::uint8_t> d, std::size_t n) {
  // The clamp is needed because span::first requires a count no larger than the span.
  return fmt::format("{:02X}", fmt::join(d.first(std::min(n, d.size())), " "));
}

void RxSequence::Track(std::uint16_t seq) {
  if (!have_) {
    have_ = true;
    last_ = seq;
    return;
  }
  // The signed 16-bit difference keeps order across wraparound: from 65535 to 1 it is 2, so 0 is
  // recorded as missing. Negative means a late or repeated packet, which fills its gap and leaves
  // last_ alone.
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - last_));
  if (d == 0) return;
  if (d < 0) {
    missing_.erase(seq);
    return;
  }
  // A jump of 50 records the 49 numbers between; 51 or more records none and also forgets older
  // gaps.
  if (d > 50) {
    missing_.clear();
  } else {
    for (std::uint16_t s = last_ + 1; s != seq; ++s) missing_.emplace(s, 0);
  }
  last_ = seq;
}

std::vector<std::uint16_t> RxSequence::Due() {
  std::vector<std::uint16_t> due;
  // Several small gaps can add up to more than 50 even though Track limits each one; then all are
  // abandoned.
  if (missing_.size() > 50) {
    missing_.clear();
    return due;
  }
  for (auto it = missing_.begin(); it != missing_.end();) {
    // A number still missing is returned by four calls and erased by the fifth. Erasing yields the
    // next iterator, so only the other branch advances it.
    if (it->second < 4) {
      ++it->second;
      due.push_back(it->first);
      ++it;
    } else {
      it = missing_.erase(it);
    }
  }
  return due;
}

}  // namespace karvex::cat::icn
