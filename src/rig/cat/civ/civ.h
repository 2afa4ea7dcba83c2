// CI-V, the byte protocol of Icom (and Xiegu) radios: the frame format, the
// scanner that cuts a received byte stream into frames, the model names of
// the Icom addresses, and the value encodings the drivers put into frames.
//
// A frame on the wire: FE FE <to> <from> <cmd> <data...> FD. A radio answers
// a read with the same command (and sub-command) and the value, and a set
// with FB (accepted) or FA (rejected). In transceive mode it also sends
// frames nobody asked for (00 frequency, 01 mode), and on a one-wire bus
// every frame the controller sends comes back as an echo from E0; Scan
// returns all of them and the receiver decides which to keep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace karvex::civ {

inline constexpr std::uint8_t kPreamble = 0xFE;
inline constexpr std::uint8_t kEnd = 0xFD;
// The controller's own address: this program always speaks as E0.
inline constexpr std::uint8_t kController = 0xE0;
inline constexpr std::uint8_t kOK = 0xFB;
inline constexpr std::uint8_t kNG = 0xFA;

// Decoded is one received frame. Data (everything between the command byte
// and the end byte, possibly empty) is a copy owned by the record.
struct Decoded {
  std::uint8_t To = 0;
  std::uint8_t From = 0;
  std::uint8_t Cmd = 0;
  std::vector<std::uint8_t> Data;

  bool operator==(const Decoded&) const = default;
};

struct ScanResult {
  std::vector<Decoded> Frames;
  // How many leading bytes of the buffer the caller may drop; the rest (a
  // frame still arriving, or the first half of a preamble) stays for the
  // next call.
  std::size_t Consumed = 0;
};

// Scan finds the complete frames of a receive buffer, in order. It keeps no
// state and never fails: noise between frames is skipped, bodies shorter
// than to/from/cmd are dropped, and a frame cut off before its end byte runs
// on into the next one (receivers filter such frames by command and length).
ScanResult Scan(std::span<const std::uint8_t> buffer);

// Frame builds FE FE <to> <from> <payload> FD; the payload starts with the
// command byte.
std::vector<std::uint8_t> Frame(std::uint8_t to, std::uint8_t from, std::span<const std::uint8_t> payload);

// ModelName names an Icom radio by its CI-V address; unknown addresses give
// "Icom (0xNN)".
std::string ModelName(std::uint8_t address);

// HexBytes writes bytes as upper-case hex pairs separated by blanks
// ("00 40 07 14 00"), the form of the log lines and error texts. The bytes
// come from the radio, so like any peer's text the hex is cut once it would
// pass kPeerTextLogBytes, ending in "… (N bytes)" with the frame's length.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// Frequency: ten BCD digits in five bytes, least significant byte first,
// the lower digit in the low nibble (14.074 MHz = 00 40 07 14 00).
inline constexpr std::int64_t kMaxFreqHz = 9'999'999'999;
// EncodeFreq gives nothing for a frequency the ten digits cannot hold
// (negative, or kMaxFreqHz exceeded): cut to ten digits it would tune the
// radio somewhere else.
std::optional<std::array<std::uint8_t, 5>> EncodeFreq(std::int64_t hz);
// DecodeFreq reads at most five bytes (missing high digits count as 0);
// a nibble above 9 makes the value invalid.
std::optional<std::int64_t> DecodeFreq(std::span<const std::uint8_t> bytes);

// Level 0 to 255 as four BCD digits, most significant byte first
// (128 = 01 28). Values outside 0 to 255 are clamped.
std::array<std::uint8_t, 2> EncodeLevel(int level);
// DecodeLevel: the first byte's value times 100 plus the two BCD digits of
// the second byte; fewer than two bytes read as 0.
int DecodeLevel(std::span<const std::uint8_t> bytes);

// Decibels 0 to 99 as one BCD byte, tens in the high nibble; clamped.
std::uint8_t EncodeDecibels(int db);
int DecodeDecibels(std::uint8_t b);

// Offset -9999 to 9999 Hz: two BCD bytes of the magnitude, least significant
// first, then a sign byte (01 negative). The magnitude is capped at 9999.
std::array<std::uint8_t, 3> EncodeOffset(int hz);
// DecodeOffset reads the magnitude from the first two bytes and the sign
// from the third; fewer than three bytes read as 0.
int DecodeOffset(std::span<const std::uint8_t> bytes);

// The page's percentages and the radio's levels: level = p x 255 / 100 with
// p clamped to 0-100 (50 % = 127); percentage = (level x 100 + 127) / 255
// (127 = 50 %, 255 = 100 %).
int PercentToLevel(int percent);
int LevelToPercent(int level);

}  // namespace karvex::civ
