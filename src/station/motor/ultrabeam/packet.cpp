// The packet layer of the controller's protocol (see ultrabeam.h).
#include "station/motor/ultrabeam/ultrabeam.h"

namespace karvex::ultrabeam {

namespace {

constexpr std::uint8_t kSTX = 0xF5;
constexpr std::uint8_t kESC = 0xF6;
constexpr std::uint8_t kETX = 0xFA;

// All three values have bit 7 set, so an escaped byte can drop that bit and the receiver can
// restore it without loss.
bool NeedsEscape(std::uint8_t b) { return b == kSTX || b == kESC || b == kETX; }

void PutEscaped(std::vector<std::uint8_t>& out, std::uint8_t b) {
  if (NeedsEscape(b)) {
    out.push_back(kESC);
    out.push_back(b & 0x7F);
  } else {
    out.push_back(b);
  }
}

// Low byte first, so 22 6F gives 0x6F22 = 28450. Nothing is checked here: the caller must know
// that at + 1 lies inside the span.
int LE16(std::span<const std::uint8_t> d, std::size_t at) { return d[at] | (d[at + 1] << 8); }

}  // namespace

// The cast keeps the sum to 8 bits at each step. For body 00 01: 55 -> 56 -> 58.
std::uint8_t Checksum(std::span<const std::uint8_t> body) {
  std::uint8_t sum = 0x55;
  for (auto b : body) sum = static_cast<std::uint8_t>((sum ^ b) + 1);
  return sum;
}

std::vector<std::uint8_t> FramePacket(std::uint8_t seq, std::uint8_t code, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> body{seq, code};
  body.insert(body.end(), data.begin(), data.end());
  std::vector<std::uint8_t> out{kSTX};
  for (auto b : body) PutEscaped(out, b);
  // The sum is taken over the unescaped body but may itself equal a marker byte, so it is escaped
  // too.
  PutEscaped(out, Checksum(body));
  out.push_back(kETX);
  return out;
}

Result<Packet> parsePacket(std::span<const std::uint8_t> frame) {
  if (frame.size() < 5) return Fail("packet too short");
  if (frame.front() != kSTX) return Fail("missing STX");
  if (frame.back() != kETX) return Fail("missing ETX");
  std::vector<std::uint8_t> body;
  body.reserve(frame.size());
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
    // An F6 right before the end byte has no partner and is kept as it stands; pairing it would
    // swallow the ETX as data.
    if (frame[i] == kESC && i + 2 < frame.size()) {
      body.push_back(frame[++i] | 0x80);
    } else {
      body.push_back(frame[i]);
    }
  }
  // Escapes shrink the body, so the frame length alone is not enough: F5 F6 75 F6 00 FA has six
  // bytes but leaves two. The indexing below needs sequence, code and checksum.
  if (body.size() < 3) return Fail("unquoted packet too short");
  std::uint8_t got = body.back();
  std::uint8_t want = Checksum(std::span(body).first(body.size() - 1));
  if (got != want) return Failf("checksum mismatch: got {:02X}, expected {:02X}", got, want);
  return Packet{body[0], body[1], std::vector<std::uint8_t>(body.begin() + 2, body.end() - 1)};
}

Result<Status> DecodeStatus(std::span<const std::uint8_t> d) {
  // Index 11 is the highest one read below, and longer replies are accepted.
  if (d.size() < 12) return Failf("status reply too short: {} bytes", d.size());
  Status s;
  s.FirmwareMinor = d[0];
  s.FirmwareMajor = d[1];
  s.CurrentOperation = d[2];
  s.Frequency = LE16(d, 3);
  s.Band = d[5];
  s.Direction = d[6] & 0x0F;
  s.OffState = (d[7] & 0x02) != 0;
  s.MotorsMoving = d[9];
  s.FreqMin = d[10];
  s.FreqMax = d[11];
  s.Connected = true;
  return s;
}

nlohmann::ordered_json ToJSON(const Status& s) {
  // ordered_json keeps insertion order, where plain nlohmann::json would sort the keys.
  return nlohmann::ordered_json{
      {"firmware_minor", s.FirmwareMinor},
      {"firmware_major", s.FirmwareMajor},
      {"current_operation", s.CurrentOperation},
      {"frequency", s.Frequency},
      {"band", s.Band},
      {"direction", s.Direction},
      {"off_state", s.OffState},
      {"motors_moving", s.MotorsMoving},
      {"freq_min", s.FreqMin},
      {"freq_max", s.FreqMax},
      {"element_lengths", s.ElementLengths},
      {"progress_total", s.ProgressTotal},
      {"progress_current", s.ProgressCurrent},
      {"connected", s.Connected},
  };
}

}  // namespace karvex::ultrabeam
