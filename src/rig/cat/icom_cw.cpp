// CW keying with the Icom radio's own keyer: the text goes over CI-V in 0x17
// frames and the radio keys it at its keyer speed. Every step is logged, as
// a radio that stays silent on the air is otherwise hard to tell apart from
// one in the wrong mode or without break-in.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "rig/cat/catlog.h"
#include "rig/cat/icom.h"

namespace karvex::cat {

namespace {

// The characters the radio's keyer accepts; everything else is dropped
// before sending.
constexpr std::string_view kCWAccepted = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /?.,-=+@:";
constexpr std::size_t kCWChunk = 30;  // characters per 0x17 frame

bool isAck(const civ::Decoded& d) { return d.Cmd == civ::kOK || d.Cmd == civ::kNG; }

// Byte by byte: the bytes of a character outside ASCII never match.
std::string filterCW(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != '\0' && kCWAccepted.find(c) != std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace

Status IcomSerial::SendCW(const std::string& text) {
  const std::string filtered = filterCW(text);
  if (filtered.empty()) {
    Printf("icom cw: nothing to send (filtered {} → empty)", Quote(text));
    return {};
  }
  Printf("icom cw: send {} ({} chars) to rig 0x{:02X}", Quote(filtered), filtered.size(), rigAddr_);
  for (std::size_t at = 0; at < filtered.size(); at += kCWChunk) {
    const std::string_view chunk = std::string_view(filtered).substr(at, kCWChunk);
    std::vector<std::uint8_t> payload = {0x17};
    payload.insert(payload.end(), chunk.begin(), chunk.end());
    if (auto w = write(payload); !w) {
      Printf("icom cw: write failed: {}", w.error().text);
      return w;
    }
    auto ack = recv(timing_.ack, isAck);
    if (!ack) {
      // Radios differ in whether they answer 0x17 at all; only an explicit
      // FA counts as a refusal.
      Printf("icom cw: chunk {} written, no ack (sent anyway): {}", Quote(chunk), ack.error().text);
      continue;
    }
    if (ack->Cmd == civ::kNG) {
      Print("icom cw: rig REJECTED CW (0xFA) — put the rig in CW mode / enable break-in");
      return Fail("icom: rig rejected CW — check CW mode / break-in");
    }
    Printf("icom cw: chunk {} acked OK", Quote(chunk));
  }
  return {};
}

Status IcomSerial::StopCW() {
  Print("icom cw: stop");
  const std::array<std::uint8_t, 2> payload = {0x17, 0xFF};
  if (auto w = write(payload); !w) return w;
  // Whatever the radio answers, the keying has been told to stop.
  (void)recv(timing_.ack, isAck);
  return {};
}

Status IcomSerial::SetKeySpeed(int wpm) {
  const int clamped = std::clamp(wpm, 6, 48);
  const int level = (clamped * 255 - 1530) / 42;
  Printf("icom cw: set key speed {} WPM (level {})", wpm, level);
  const auto bcd = civ::EncodeLevel(level);
  const std::array<std::uint8_t, 4> payload = {0x14, 0x0C, bcd[0], bcd[1]};
  if (auto r = exec(payload); !r) {
    Printf("icom cw: set key speed failed: {}", r.error().text);
    return r;
  }
  setCache([&](IcomTXState& s) { s.KeySpeedWPM = clamped; });
  return {};
}

Status IcomSerial::SetBreakIn(int mode) {
  mode = std::clamp(mode, 0, 2);
  Printf("icom cw: set break-in {}", mode);
  const std::array<std::uint8_t, 3> payload = {0x16, 0x47, static_cast<std::uint8_t>(mode)};
  if (auto r = exec(payload); !r) {
    Printf("icom cw: set break-in failed: {}", r.error().text);
    return r;
  }
  setCache([&](IcomTXState& s) { s.BreakIn = mode; });
  return {};
}

}  // namespace karvex::cat
