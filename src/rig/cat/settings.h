// The CAT settings record of the page and its storage: 34 settings of the
// active station profile under "cat." keys. Flags are stored as "1" or "0"
// and read as true only when the stored text is exactly "1"; numbers are
// stored as decimal text and read back only when they parse and lie inside
// the field's range, else the field keeps its default.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvex::cat {

// CATSettings: one field per stored key. A value-initialised record is all
// zero; DefaultCATSettings gives the defaults of every field.
struct CATSettings {
  bool Enabled = false;
  std::string Backend;  // "omnirig", "flex", "yaesu", "kenwood", "xiegu", "icom", "icom-net", "tci"
  int OmniRigNum = 0;
  std::string OmniRigVFO;  // "A", "B" or empty (as the rig reports)
  std::string FlexHost;
  int FlexPort = 0;
  bool FlexSpots = false;
  bool FlexDecodeSpots = false;
  int FlexDecodeSecs = 0;
  std::string XieguPort;
  int XieguBaud = 0;
  int XieguAddr = 0;
  std::string YaesuPort;
  int YaesuBaud = 0;
  std::string KenwoodHost;  // a serial bridge "host:port"; used before the port when not blank
  std::string KenwoodPort;
  int KenwoodBaud = 0;
  std::string IcomPort;
  int IcomBaud = 0;
  int IcomAddr = 0;
  std::string IcomNetHost;
  std::string IcomNetUser;
  std::string IcomNetPass;  // a sensitive setting: sealed at rest by the settings store
  bool IcomNetAudio = false;
  std::string TCIHost;
  int TCIPort = 0;
  bool TCISpots = false;
  int PollMs = 0;
  int DelayMs = 0;
  std::string DigitalDefault;
  bool ShareEnabled = false;
  int SharePort = 0;
  // Rig sharing listens on every interface, not only the loopback address;
  // off unless the owner switches it on.
  bool ShareNetwork = false;
  // The other machines' addresses sharing then accepts, separated by
  // commas or blanks; empty: any.
  std::string ShareAllow;

  bool operator==(const CATSettings&) const = default;
};

// The page's form: the JSON names in the order of the fields. A member the
// page leaves out keeps the field as it was; a wrong type throws
// nlohmann::json::type_error (the operation's argument error).
void to_json(nlohmann::ordered_json& j, const CATSettings& s);
void to_json(nlohmann::json& j, const CATSettings& s);
void from_json(const nlohmann::json& j, CATSettings& s);

// DefaultCATSettings: every field at its default ("omnirig", rig 1, Flex
// port 4992, decode spots 120 s, Xiegu 19200 baud at 0x70, Yaesu 38400,
// Kenwood 9600, Icom 115200 at 0x98, TCI port 40001, poll 250 ms, digital
// default "FT8", share port 4532 on the loopback address; the rest empty or
// off).
CATSettings DefaultCATSettings();

// CATSettingKeys: the 34 keys, in field order.
std::span<const std::string> CATSettingKeys();

// ReadCATSettings applies the read rules to stored values (keyed by the
// bare key; a missing key reads as empty) over the defaults; an empty
// backend then reads as "omnirig" and an empty digital default as "FT8".
CATSettings ReadCATSettings(const std::map<std::string, std::string>& stored);

// CATSettingsToStore applies the save rules and gives every key with the
// text to store, in field order.
std::vector<std::pair<std::string, std::string>> CATSettingsToStore(const CATSettings& s);

// CATSettingsSave is what the page's Save sends: the form, and beside its
// members "icom_net_pass_clear", which asks for the stored network password
// to be removed (an empty password field otherwise keeps it).
struct CATSettingsSave {
  CATSettings settings;
  bool clearNetPass = false;
};
void from_json(const nlohmann::json& j, CATSettingsSave& s);

}  // namespace karvex::cat
