// The binary UDP protocol that WSJT-X and the programs speaking it (JTDX,
// MSHV) send to their reporting address. Only status (1), decode (2) and
// logged-ADIF (12) messages are read; every other type is ignored.
//
// Wire form: big-endian numbers; a text is a signed 32-bit length followed by
// that many bytes, a length below 1 (0xFFFFFFFF is the protocol's null) being
// an empty text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace karvex::udp {

inline constexpr std::uint32_t kWSJTMagic = 0xADBCCBDA;

// wsjtMessage: what ParseWSJT read; fields a type does not set stay empty.
struct wsjtMessage {
  std::string DXCall;
  std::string DXGrid;
  std::string Mode;
  std::int64_t DialHz = 0;
  std::string LoggedADIF;
  std::string ProgramID;
  bool IsDecode = false;
  std::string DecodeCall;
  std::int64_t DecodeDF = 0;
  int DecodeSNR = 0;
  bool DecodeCQ = false;
};

struct ParsedWSJT {
  wsjtMessage msg;
  bool usable = false;
};

// ParseWSJT reads one datagram. An error means it is malformed ("packet too
// short", "bad magic 0x…", "read id: …", "read report: …", "read tx_mode:
// …", "EOF", "unexpected EOF", "short string: want N have M"); not usable
// without an error means another message type or a decode without a sender.
Result<ParsedWSJT> ParseWSJT(std::span<const std::uint8_t> data);

// wireReader walks a datagram; every read fails once the bytes run out.
class wireReader {
 public:
  explicit wireReader(std::span<const std::uint8_t> data) : data_(data) {}
  Result<std::uint8_t> U8();
  Result<std::uint32_t> U32();
  Result<std::uint64_t> U64();
  std::size_t Remaining() const { return data_.size() - pos_; }
  std::span<const std::uint8_t> Take(std::size_t n);

 private:
  Result<std::uint64_t> bigEndian(std::size_t width);
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// readQString reads one text.
Result<std::string> readQString(wireReader& r);

// wsjtSender: the calling station of a decoded message text (empty when
// none) and whether the message is a CQ.
std::pair<std::string, bool> wsjtSender(std::string_view message);

// looksLikeCall: 3 to 12 characters of A-Z, 0-9 and "/", with a letter and a
// digit, and none of "73", "RRR", "RR73". A locator has this shape too.
bool looksLikeCall(std::string_view word);

}  // namespace karvex::udp
