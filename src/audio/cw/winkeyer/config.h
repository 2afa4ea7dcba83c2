// The CW keyer's configuration and the status the page sees. One Config
// drives either engine: a WinKeyer on a serial port, or the serial-line
// keyer that keys DTR or RTS itself (Type "serial").
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace karvex::winkeyer {

// Paddle modes, as stored and sent by the page.
inline constexpr const char* kIambicB = "iambic_b";
inline constexpr const char* kIambicA = "iambic_a";
inline constexpr const char* kUltimatic = "ultimatic";
inline constexpr const char* kBug = "bug";

struct Config {
  std::string Port{};
  std::int64_t Baud = 0;
  std::int64_t WPM = 0;
  std::int64_t Weight = 0;
  std::int64_t LeadInMs = 0;
  std::int64_t TailMs = 0;
  std::int64_t Ratio = 0;
  std::int64_t Farnsworth = 0;  // character speed in WPM; 0 is off
  std::int64_t Sidetone = 0;    // Hz
  std::string Mode{};
  bool Swap = false;
  bool AutoSpace = false;
  bool UsePTT = false;
  bool SerialEcho = false;
  std::string Type{};       // "serial": the serial-line keyer; anything else a WinKeyer
  std::string CWKeyLine{};  // "rts" keys RTS; anything else DTR
  bool CWInvert = false;

  bool operator==(const Config&) const = default;
};

// Normalize brings the fields a keyer cannot take into range: baud 0 or
// less to 1200, speed below 5 to 20 and above 99 to 99, weight outside 10..90
// and ratio outside 33..66 to 50, an unknown mode (compared exactly) to
// "iambic_b". Lead-in, tail, Farnsworth and sidetone are left alone.
Config Normalize(Config c);

// The members of a Config, in order, into an object that may hold others
// (the keyer settings embed them at their top level).
void WriteConfigMembers(nlohmann::ordered_json& j, const Config& c);
void ReadConfigMembers(const nlohmann::json& j, Config& c);
void to_json(nlohmann::ordered_json& j, const Config& c);
void from_json(const nlohmann::json& j, Config& c);

struct Status {
  bool Connected = false;
  bool Busy = false;
  std::int64_t WPM = 0;
  std::int64_t Version = 0;  // the WinKeyer's answer to Host Open; 0 for none
  std::string Port{};
  std::string Error{};  // left out of the JSON when empty

  bool operator==(const Status&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Status& s);
void to_json(nlohmann::json& j, const Status& s);
// For test failure messages.
void PrintTo(const Status& s, std::ostream* os);

}  // namespace karvex::winkeyer
