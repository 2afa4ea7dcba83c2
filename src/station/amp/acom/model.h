// The ACOM solid-state amplifiers' remote-control protocol: the model, state,
// band and error tables, the fixed commands and the 72-byte telemetry frame,
// and the status record the page shows.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace karvex::acom {

// One row of the model table. The temperature word of a frame is on the
// amplifier's own scale; the offset turns it into degrees Celsius.
struct ModelRow {
  std::string_view Name;
  int TempOffset;
  int NominalW;
  int MaxW;
};

// LookupModel finds the row of a model name (blanks trimmed, upper-cased);
// an unknown name takes the 700S row, the commonest model.
const ModelRow& LookupModel(std::string_view name);

// StateName names the state code of telemetry byte 3: "?<code>" when unknown.
std::string StateName(int code);
// BandName names the band index of byte 69; empty for 0 and 12 to 15.
std::string_view BandName(int index);
// ErrorText explains the error byte 66; empty for 255, "no error".
std::string_view ErrorText(int code);

inline constexpr std::size_t kFrameSize = 72;
using Frame = std::array<std::uint8_t, kFrameSize>;

// The commands, each written whole; the last byte makes the sum 0 mod 256.
inline constexpr std::array<std::uint8_t, 4> kTelemetryOn{0x55, 0x92, 0x04, 0x15};
inline constexpr std::array<std::uint8_t, 4> kTelemetryOff{0x55, 0x91, 0x04, 0x16};
inline constexpr std::array<std::uint8_t, 8> kOperate{0x55, 0x81, 0x08, 0x02, 0x00, 0x06, 0x00, 0x1A};
inline constexpr std::array<std::uint8_t, 8> kStandby{0x55, 0x81, 0x08, 0x02, 0x00, 0x05, 0x00, 0x1B};
inline constexpr std::array<std::uint8_t, 8> kOff{0x55, 0x81, 0x08, 0x02, 0x00, 0x0A, 0x00, 0x16};

// ChecksumOK: the 72 bytes sum to 0 modulo 256.
bool ChecksumOK(const Frame& f);

struct Status {
  bool Connected = false;
  bool PortOpen = false;
  std::string Transport;
  std::string LastError;
  std::string Model;
  std::string State;
  bool Operate = false;
  bool TX = false;
  int FwdW = 0;
  int ReflW = 0;
  double SWR = 0;
  int DriveW = 0;
  int DCPowerW = 0;
  int TempC = 0;
  std::string Band;
  int FanLevel = 0;
  int ErrCode = 0;
  std::string ErrText;
  int NominalW = 0;
  int MaxW = 0;
};

// Decode sets the telemetry fields of `into` from a frame (State, Operate,
// TX, the powers, SWR, temperature, error, band and fan); the link and
// model fields stay as they are.
void Decode(const Frame& f, const ModelRow& model, Status& into);

// ToJSON gives the page's record: members in the table's order, the texts
// marked optional left out when empty.
nlohmann::ordered_json ToJSON(const Status& s);

// HexBytes prints bytes as upper-case pairs separated by single blanks.
std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace karvex::acom
