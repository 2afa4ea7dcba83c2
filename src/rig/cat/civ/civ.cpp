/*
 * Translates between CI-V bytes and plain values: whole frames, radio addresses and the numbers
 * carried in them. Scan cuts frames out of a receive buffer and reports how much of it is done
 * with; Frame goes the other way. The number coders share packed BCD helpers, two decimal digits
 * to a byte. Nothing is kept between calls, so a caller must hold on to the bytes Scan has not
 * consumed.
 */
#include "rig/cat/civ/civ.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.h"

namespace karvex::civ {

namespace {

constexpr bool validBCD(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }
constexpr std::uint8_t toBCD(int twoDigits) {
  // 37 becomes 0x37; only the last two digits count, so 123 gives 0x23.
  return static_cast<std::uint8_t>(((twoDigits / 10) % 10) << 4 | (twoDigits % 10));
}
constexpr int fromBCD(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

ScanResult Scan(std::span<const std::uint8_t> buf) {
  ScanResult out;
  const std::size_t n = buf.size();
  std::size_t pos = 0;
  for (;;) {
    std::size_t i = pos;
    while (i + 1 < n && !(buf[i] == kPreamble && buf[i + 1] == kPreamble)) ++i;
    if (i + 1 >= n) {
      // No preamble pair left. A last lone FE may be the first half of one.
      out.Consumed = (n > 0 && buf[n - 1] == kPreamble) ? n - 1 : n;
      return out;
    }
    std::size_t j = i + 2;
    while (j < n && buf[j] == kPreamble) ++j;
    std::size_t k = j;
    while (k < n && buf[k] != kEnd) ++k;
    if (k >= n) {
      out.Consumed = i;  // an unfinished frame stays from its preamble on
      return out;
    }
    // The shortest frame kept has to, from and command: FE FE 94 E0 03 FD has j at 2 and k at 5,
    // so it passes with empty Data. Shorter ones are skipped yet still consumed.
    if (k - j >= 3) {
      Decoded d;
      d.To = buf[j];
      d.From = buf[j + 1];
      d.Cmd = buf[j + 2];
      d.Data.assign(buf.begin() + static_cast<std::ptrdiff_t>(j + 3), buf.begin() + static_cast<std::ptrdiff_t>(k));
      out.Frames.push_back(std::move(d));
    }
    pos = k + 1;
  }
}

std::vector<std::uint8_t> Frame(std::uint8_t to, std::uint8_t from, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> f;
  f.reserve(payload.size() + 5);
  f.push_back(kPreamble);
  f.push_back(kPreamble);
  f.push_back(to);
  f.push_back(from);
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(kEnd);
  return f;
}

std::string ModelName(std::uint8_t address) {
  switch (address) {
    case 0x6A: return "IC-7800";
    case 0x74: return "IC-7700";
    case 0x7A: return "IC-7600";
    case 0x7C: return "IC-9100";
    case 0x80: return "IC-7410";
    case 0x88: return "IC-7100";
    case 0x8E: return "IC-7851";
    case 0x94: return "IC-7300";
    case 0x98: return "IC-7610";
    case 0xA2: return "IC-9700";
    case 0xA4: return "IC-705";
    case 0xB6: return "IC-7300MKII";
    default: return fmt::format("Icom (0x{:02X})", address);
  }
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  // Three characters a byte, the last without its blank.
  constexpr std::size_t kShown = (kPeerTextLogBytes + 1) / 3;
  const auto shown = bytes.first(std::min(bytes.size(), kShown));
  std::string s;
  s.reserve(shown.size() * 3 + 24);
  for (auto b : shown) {
    if (!s.empty()) s += ' ';
    fmt::format_to(std::back_inserter(s), "{:02X}", b);
  }
  if (shown.size() < bytes.size()) fmt::format_to(std::back_inserter(s), "… ({} bytes)", bytes.size());
  return s;
}

std::optional<std::array<std::uint8_t, 5>> EncodeFreq(std::int64_t hz) {
  if (hz < 0 || hz > kMaxFreqHz) return std::nullopt;
  std::array<std::uint8_t, 5> out{};
  // The lowest digit pair goes first: 14074000 Hz becomes 00 40 07 14 00.
  for (auto& b : out) {
    b = toBCD(static_cast<int>(hz % 100));
    hz /= 100;
  }
  return out;
}

std::optional<std::int64_t> DecodeFreq(std::span<const std::uint8_t> bytes) {
  std::int64_t hz = 0;
  std::int64_t scale = 1;
  // Takes at most five bytes and ignores the rest; fewer give a shorter number, and none gives 0.
  // A digit above 9 voids the whole value instead of yielding a wrong frequency.
  for (std::size_t i = 0; i < bytes.size() && i < 5; ++i) {
    if (!validBCD(bytes[i])) return std::nullopt;
    hz += fromBCD(bytes[i]) * scale;
    scale *= 100;
  }
  return hz;
}

std::array<std::uint8_t, 2> EncodeLevel(int level) {
  level = std::clamp(level, 0, 255);
  // Level 128 becomes 01 28: hundreds in the first byte, the rest in the second.
  return {toBCD(level / 100), toBCD(level % 100)};
}

int DecodeLevel(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return 0;
  return bytes[0] * 100 + fromBCD(bytes[1]);
}

std::uint8_t EncodeDecibels(int db) { return toBCD(std::clamp(db, 0, 99)); }

int DecodeDecibels(std::uint8_t b) { return fromBCD(b); }

std::array<std::uint8_t, 3> EncodeOffset(int hz) {
  const bool negative = hz < 0;
  long long mag = hz;
  if (negative) mag = -mag;  // in 64 bits: the most negative int has no positive twin in 32
  const int capped = static_cast<int>(std::min(mag, 9999LL));
  // -1250 becomes 50 12 01, low pair first and sign last; larger magnitudes are capped at 9999.
  return {toBCD(capped % 100), toBCD(capped / 100), static_cast<std::uint8_t>(negative ? 0x01 : 0x00)};
}

int DecodeOffset(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3) return 0;
  const int mag = fromBCD(bytes[0]) + fromBCD(bytes[1]) * 100;
  return bytes[2] != 0 ? -mag : mag;
}

int PercentToLevel(int percent) { return std::clamp(percent, 0, 100) * 255 / 100; }

// Adding 127, about half of 255, rounds to the nearest percent. This makes up for the truncation
// in PercentToLevel: 50 percent gives level 127, and 12827 / 255 gives 50 again.
int LevelToPercent(int level) { return (level * 100 + 127) / 255; }

}  // namespace karvex::civ
