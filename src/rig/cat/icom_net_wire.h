// The packets of the Icom network protocol (control, CI-V and audio streams
// over UDP) and the bookkeeping of received sequence numbers. Pure functions
// of bytes, so that the transport and its tests share one definition of the
// wire. Multi-byte fields are little-endian unless a builder says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace karvex::cat::icn {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderLen = 16;
constexpr std::uint16_t kTokenRequest = 3191;  // 0x0C77

enum Type : std::uint16_t {
  kData = 0,
  kRetransmit = 1,
  kAreYouThere = 3,
  kIAmHere = 4,
  kDisconnect = 5,
  kAreYouReady = 6,
  kPing = 7,
};

struct Header {
  std::uint32_t length = 0;
  std::uint16_t type = 0;
  std::uint16_t seq = 0;
  std::uint32_t sender = 0;
  std::uint32_t receiver = 0;
};
// ParseHeader: nothing for a datagram shorter than the header.
std::optional<Header> ParseHeader(std::span<const std::uint8_t> d);

// The table of the credential encoding; entries outside 32..126 are 0.
extern const std::array<std::uint8_t, 256> kCredentialTable;
// EncodeCredential: the first 16 bytes of `text` through the table, the
// rest of the 16-byte field zero. The result is reversible: it is as secret
// as the text itself.
std::array<std::uint8_t, 16> EncodeCredential(std::string_view text);

// LocalID: the stream identifier of a socket's local address: first two
// IPv4 octets in the high half (192, 168 for anything not IPv4), the port in
// the low half.
std::uint32_t LocalID(const sockaddr* local, socklen_t len);

// Header-only packets: are-you-there, are-you-ready, idle, disconnect and the
// retransmit request for one packet.
Bytes Control(Type type, std::uint16_t seq, std::uint32_t own, std::uint32_t remote);
// RetransmitMany: one request naming every sequence number (each twice).
Bytes RetransmitMany(std::uint32_t own, std::uint32_t remote, std::span<const std::uint16_t> seqs);
// PingAnswer: the radio's ping sent back with our identifiers, byte 16 = 1.
Bytes PingAnswer(std::span<const std::uint8_t> ping, std::uint32_t own, std::uint32_t remote);

Bytes Login(std::uint32_t own, std::uint32_t remote, std::string_view user, std::string_view pass,
            std::string_view computer);
constexpr std::uint8_t kTokenConfirm = 0x02;
constexpr std::uint8_t kTokenRenew = 0x05;
Bytes Token(std::uint32_t own, std::uint32_t remote, std::uint8_t kind, std::uint16_t seq, std::uint16_t inner,
            std::uint32_t token);
Bytes ConnInfo(std::uint32_t own, std::uint32_t remote, std::uint32_t token, std::string_view user,
               const std::array<std::uint8_t, 6>& mac, bool audio, std::uint16_t civPort, std::uint16_t audioPort);
Bytes CIVOpenClose(std::uint32_t own, std::uint32_t remote, std::uint16_t seq, std::uint16_t civSeq, bool open);
Bytes CIVData(std::uint32_t own, std::uint32_t remote, std::uint16_t seq, std::uint16_t civSeq,
              std::span<const std::uint8_t> payload);

struct LoginReply {
  std::uint32_t token = 0;
  std::uint32_t error = 0;
};
std::optional<LoginReply> ParseLoginReply(std::span<const std::uint8_t> d);
// ParseCapabilities: the radio's hardware address from its capabilities packet.
std::optional<std::array<std::uint8_t, 6>> ParseCapabilities(std::span<const std::uint8_t> d);
// CIVPayload: the CI-V bytes of a CI-V data packet, or nothing.
std::optional<std::span<const std::uint8_t>> CIVPayload(std::span<const std::uint8_t> d);

// HeadHex: the first `n` bytes as "00 70 1A" for log lines.
std::string HeadHex(std::span<const std::uint8_t> d, std::size_t n);

// RxSequence keeps track of lost packets of one received stream, and which
// of them to ask for again: each at most four times, none of a gap of more
// than 50.
class RxSequence {
 public:
  void Track(std::uint16_t seq);
  // Due counts one more request for every number still worth asking for and
  // returns them; numbers asked for four times are given up.
  std::vector<std::uint16_t> Due();
  const std::map<std::uint16_t, int>& Missing() const { return missing_; }

 private:
  bool have_ = false;
  std::uint16_t last_ = 0;
  std::map<std::uint16_t, int> missing_;
};

// RetransmitRequest: the request packet for `seqs` (one or several); empty
// when there is nothing to ask for.
Bytes RetransmitRequest(std::uint32_t own, std::uint32_t remote, std::span<const std::uint16_t> seqs);

}  // namespace karvex::cat::icn
