/*
 * Brings a keyer configuration into range and moves it, and the status, between structs and JSON.
 * Reading and writing are split into member functions that work on an object which may hold other
 * members, and to_json and from_json wrappers that handle a whole document. Reading does not
 * normalize: a caller that needs values in range passes the result through Normalize itself.
 */
#include "audio/cw/winkeyer/config.h"

#include "base/json_members.h"

namespace karvex::winkeyer {

namespace {

// Compares text, not pointers, since m is a std::string; case counts, so "Bug" is unknown.
bool KnownMode(const std::string& m) { return m == kIambicB || m == kIambicA || m == kUltimatic || m == kBug; }

template <class J>
void WriteStatus(J& j, const Status& s) {
  // Replaces whatever j held, unlike WriteConfigMembers, which adds to it.
  j = J::object();
  j["connected"] = s.Connected;
  j["busy"] = s.Busy;
  j["wpm"] = s.WPM;
  j["version"] = s.Version;
  j["port"] = s.Port;
  if (!s.Error.empty()) j["error"] = s.Error;
}

}  // namespace

Config Normalize(Config c) {
  if (c.Baud <= 0) c.Baud = 1200;
  // Too slow goes to 20, not to the limit: 3 gives 20, while 5 stays 5.
  if (c.WPM < 5) c.WPM = 20;
  if (c.WPM > 99) c.WPM = 99;
  if (c.Weight < 10 || c.Weight > 90) c.Weight = 50;
  if (c.Ratio < 33 || c.Ratio > 66) c.Ratio = 50;
  if (!KnownMode(c.Mode)) c.Mode = kIambicB;
  return c;
}

void WriteConfigMembers(nlohmann::ordered_json& j, const Config& c) {
  j["port"] = c.Port;
  j["baud"] = c.Baud;
  j["wpm"] = c.WPM;
  j["weight"] = c.Weight;
  j["lead_in_ms"] = c.LeadInMs;
  j["tail_ms"] = c.TailMs;
  j["ratio"] = c.Ratio;
  j["farnsworth"] = c.Farnsworth;
  j["sidetone_hz"] = c.Sidetone;
  j["mode"] = c.Mode;
  j["swap"] = c.Swap;
  j["autospace"] = c.AutoSpace;
  j["use_ptt"] = c.UsePTT;
  j["serial_echo"] = c.SerialEcho;
  j["type"] = c.Type;
  j["cw_key_line"] = c.CWKeyLine;
  j["cw_invert"] = c.CWInvert;
}

// The names must match those in WriteConfigMembers, or a stored setting does not come back.
void ReadConfigMembers(const nlohmann::json& j, Config& c) {
  ReadMember(j, "port", c.Port);
  ReadMember(j, "baud", c.Baud);
  ReadMember(j, "wpm", c.WPM);
  ReadMember(j, "weight", c.Weight);
  ReadMember(j, "lead_in_ms", c.LeadInMs);
  ReadMember(j, "tail_ms", c.TailMs);
  ReadMember(j, "ratio", c.Ratio);
  ReadMember(j, "farnsworth", c.Farnsworth);
  ReadMember(j, "sidetone_hz", c.Sidetone);
  ReadMember(j, "mode", c.Mode);
  ReadMember(j, "swap", c.Swap);
  ReadMember(j, "autospace", c.AutoSpace);
  ReadMember(j, "use_ptt", c.UsePTT);
  ReadMember(j, "serial_echo", c.SerialEcho);
  ReadMember(j, "type", c.Type);
  ReadMember(j, "cw_key_line", c.CWKeyLine);
  ReadMember(j, "cw_invert", c.CWInvert);
}

void to_json(nlohmann::ordered_json& j, const Config& c) {
  j = nlohmann::ordered_json::object();
  WriteConfigMembers(j, c);
}

void from_json(const nlohmann::json& j, Config& c) {
  MustBeObject(j, "keyer configuration");
  ReadConfigMembers(j, c);
}

void to_json(nlohmann::ordered_json& j, const Status& s) { WriteStatus(j, s); }
void to_json(nlohmann::json& j, const Status& s) { WriteStatus(j, s); }

// The conversion picks the ordered to_json, so the members print in the order WriteStatus sets
// them.
void PrintTo(const Status& s, std::ostream* os) {
  nlohmann::ordered_json j = s;
  *os << j.dump();
}

}  // namespace karvex::winkeyer
