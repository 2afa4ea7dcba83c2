/*
 * Turns one WSJT-X datagram into a wsjtMessage. ParseWSJT checks the magic, reads the type and the
 * program id, then passes the same reader on to the code for that type. The fields carry no tags,
 * so they must be read strictly in order, and unwanted ones are read and dropped to reach the
 * next. A failed read ends the parse with an error, while a message of no interest comes back
 * without usable being set. For a decode, the sender's call is picked from the text by the place
 * and shape of its words.
 */
#include "interchange/udp/wsjt.h"

#include <vector>

#include "base/text.h"

namespace karvex::udp {

namespace {

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (IsSpaceASCII(c)) {
      if (!cur.empty()) out.push_back(std::exchange(cur, {}));
    } else {
      cur += c;
    }
  }
  // The last word has no white space after it to push it out of the loop.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

Error wrapRead(std::string_view what, const Error& e) { return Wrap(fmt::format("read {}", what), e); }

// skip reads and drops one field of the given width.
Status skipU8(wireReader& r) {
  if (auto v = r.U8(); !v) return std::unexpected(v.error());
  return {};
}
Status skipU32(wireReader& r) {
  if (auto v = r.U32(); !v) return std::unexpected(v.error());
  return {};
}

// Reading stops after the DX grid, so further fields at the end do no harm. On an error m may be
// half filled; ParseWSJT then returns the error alone.
Status readStatus(wireReader& r, wsjtMessage& m) {
  auto dial = r.U64();
  if (!dial) return std::unexpected(dial.error());
  // A dial frequency beyond the signed range is no frequency at all.
  m.DialHz = *dial > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(*dial);
  auto mode = readQString(r);
  if (!mode) return std::unexpected(mode.error());
  m.Mode = std::move(*mode);
  auto dx = readQString(r);
  if (!dx) return std::unexpected(dx.error());
  m.DXCall = std::move(*dx);
  if (auto v = readQString(r); !v) return std::unexpected(wrapRead("report", v.error()));
  if (auto v = readQString(r); !v) return std::unexpected(wrapRead("tx_mode", v.error()));
  for (int i = 0; i < 3; ++i) {  // TX enabled, transmitting, decoding
    if (auto s = skipU8(r); !s) return s;
  }
  for (int i = 0; i < 2; ++i) {  // RX and TX audio offsets
    if (auto s = skipU32(r); !s) return s;
  }
  for (int i = 0; i < 2; ++i) {  // DE call, DE grid
    if (auto v = readQString(r); !v) return std::unexpected(v.error());
  }
  auto grid = readQString(r);
  if (!grid) return std::unexpected(grid.error());
  m.DXGrid = std::move(*grid);
  return {};
}

// readDecode gives the decoded message text.
Result<std::string> readDecode(wireReader& r, wsjtMessage& m) {
  if (auto s = skipU8(r); !s) return std::unexpected(s.error());   // new
  if (auto s = skipU32(r); !s) return std::unexpected(s.error());  // time
  auto snr = r.U32();
  if (!snr) return std::unexpected(snr.error());
  // The cast brings back the sign: 0xFFFFFFF1 on the wire is -15.
  m.DecodeSNR = static_cast<std::int32_t>(*snr);
  if (auto dt = r.U64(); !dt) return std::unexpected(dt.error());  // delta time
  auto df = r.U32();
  if (!df) return std::unexpected(df.error());
  // Unlike the SNR this value stays unsigned and is only widened.
  m.DecodeDF = static_cast<std::int64_t>(*df);
  auto mode = readQString(r);
  if (!mode) return std::unexpected(mode.error());
  m.Mode = std::move(*mode);
  return readQString(r);
}

}  // namespace

// ---- Reader. ------------------------------------------------------------------------

Result<std::uint64_t> wireReader::bigEndian(std::size_t width) {
  const std::size_t left = Remaining();
  // "EOF" means the data ended between two fields, "unexpected EOF" that it ended inside one.
  if (left == 0) return Fail("EOF");
  if (left < width) {
    // The cut field uses up the rest, so a later read reports "EOF".
    pos_ = data_.size();
    return Fail("unexpected EOF");
  }
  std::uint64_t v = 0;
  // The first byte is the highest: 0x01 0x02 gives 1 * 256 + 2 = 258.
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ + i];
  pos_ += width;
  return v;
}

Result<std::uint8_t> wireReader::U8() {
  auto v = bigEndian(1);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint8_t>(*v);
}

Result<std::uint32_t> wireReader::U32() {
  auto v = bigEndian(4);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint64_t> wireReader::U64() { return bigEndian(8); }

// There is no bounds check here: n must not exceed Remaining(). The span points into the datagram
// and is valid only as long as that is.
std::span<const std::uint8_t> wireReader::Take(std::size_t n) {
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<std::string> readQString(wireReader& r) {
  auto raw = r.U32();
  if (!raw) return std::unexpected(raw.error());
  // Qt marks a null string with the length 0xFFFFFFFF, which becomes -1 here and reads as empty,
  // like length 0.
  const auto length = static_cast<std::int32_t>(*raw);
  if (length < 1) return std::string();
  // This check must come before Take, which relies on it.
  if (static_cast<std::size_t>(length) > r.Remaining()) {
    return Failf("short string: want {} have {}", length, r.Remaining());
  }
  auto bytes = r.Take(static_cast<std::size_t>(length));
  return std::string(bytes.begin(), bytes.end());
}

// ---- Messages. ----------------------------------------------------------------------

Result<ParsedWSJT> ParseWSJT(std::span<const std::uint8_t> data) {
  // Twelve bytes hold the three 32-bit words below, so their results can be dereferenced
  // unchecked.
  if (data.size() < 12) return Fail("packet too short");
  wireReader r(data);
  const std::uint32_t magic = *r.U32();
  if (magic != kWSJTMagic) return Failf("bad magic {:#x}", magic);
  (void)*r.U32();  // schema: the fields read are the same in every schema
  const std::uint32_t type = *r.U32();
  auto id = readQString(r);
  if (!id) return FailWrap("read id", id.error());

  ParsedWSJT out;
  out.msg.ProgramID = std::move(*id);
  switch (type) {
    case 1:
      if (auto s = readStatus(r, out.msg); !s) return std::unexpected(s.error());
      out.usable = true;
      break;
    case 2: {
      auto text = readDecode(r, out.msg);
      if (!text) return std::unexpected(text.error());
      auto [call, cq] = wsjtSender(*text);
      if (call.empty()) {
        // Clears the program id, SNR and mode already filled in; a decode without a sender's call
        // is no error.
        out.msg = wsjtMessage{};
        return out;
      }
      out.msg.IsDecode = true;
      out.msg.DecodeCall = std::move(call);
      out.msg.DecodeCQ = cq;
      out.usable = true;
      break;
    }
    case 12: {
      auto adif = readQString(r);
      if (!adif) return std::unexpected(adif.error());
      out.msg.LoggedADIF = std::move(*adif);
      out.usable = true;
      break;
    }
    default:
      // Other types give back the program id alone, with usable not set.
      break;
  }
  return out;
}

std::pair<std::string, bool> wsjtSender(std::string_view message) {
  const std::vector<std::string> w = words(ToUpperASCII(TrimSpace(message)));
  if (w.empty()) return {"", false};
  if (w[0] == "CQ") {
    // "CQ DX Q1ABC FN42": a modifier may stand between CQ and the call.
    const std::size_t at = (w.size() <= 2 || looksLikeCall(w[1])) ? 1 : 2;
    // "CQ POTA Q1ABC" takes word 2, "CQ Q1ABC FN42" word 1. The size test covers a lone "CQ",
    // where word 1 does not exist.
    if (at < w.size() && looksLikeCall(w[at])) return {w[at], true};
    return {"", true};
  }
  // A directed message names the receiver first and the sender second.
  if (w.size() >= 2 && looksLikeCall(w[1])) return {w[1], false};
  // "TNX BOB 73" ends here, as BOB has no digit.
  return {"", false};
}

// Expects upper case, which wsjtSender provides. It tests the shape only, and a locator such as
// FN42 has that shape too, so the caller must pick the word by its place.
bool looksLikeCall(std::string_view word) {
  // RR73 has letters and a digit and would otherwise pass as a call.
  if (word == "73" || word == "RRR" || word == "RR73") return false;
  if (word.size() < 3 || word.size() > 12) return false;
  bool letter = false;
  bool digit = false;
  for (char c : word) {
    if (c >= 'A' && c <= 'Z') {
      letter = true;
    } else if (IsDigitASCII(c)) {
      digit = true;
    } else if (c != '/') {
      // A slash is allowed, as in Q1ABC/P; any other sign, such as the brackets of "<Q1ABC>",
      // rules the word out.
      return false;
    }
  }
  return letter && digit;
}

}  // namespace karvex::udp
