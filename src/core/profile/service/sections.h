// The small settings sections of the storage core that the page reads and
// saves: the station identity, the lists of bands, modes and signal reports,
// and the default confirmation and upload marks of new contacts. The records
// and their built-in values live here; the profile service reads and writes
// them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logbook/qso/qso.h"

namespace karvex::profilesvc {

// StationSettings: the station identity of the active profile.
struct StationSettings {
  std::string callsign;
  std::string operator_call;  // "operator"
  std::string my_grid;
  std::string my_country;
  std::string my_sota_ref;
  std::string my_pota_ref;
};
void to_json(nlohmann::json& j, const StationSettings& s);
void from_json(const nlohmann::json& j, StationSettings& s);

// ModePreset: a mode of the mode list with its default reports.
struct ModePreset {
  std::string name;
  std::string default_rst_sent;  // left out of JSON when empty
  std::string default_rst_rcvd;  // left out of JSON when empty

  bool operator==(const ModePreset&) const = default;
};
void to_json(nlohmann::json& j, const ModePreset& m);
void from_json(const nlohmann::json& j, ModePreset& m);

// ListsSettings: the five lists, each a profile setting holding a JSON array.
struct ListsSettings {
  std::vector<std::string> bands;
  std::vector<ModePreset> modes;
  std::vector<std::string> rst_phone;
  std::vector<std::string> rst_cw;
  std::vector<std::string> rst_digital;
};
void to_json(nlohmann::json& j, const ListsSettings& l);
void from_json(const nlohmann::json& j, ListsSettings& l);

inline constexpr std::string_view kBandsSetting = "lists.bands";
inline constexpr std::string_view kModesSetting = "lists.modes";
inline constexpr std::string_view kRSTPhoneSetting = "lists.rst_phone";
inline constexpr std::string_view kRSTCWSetting = "lists.rst_cw";
inline constexpr std::string_view kRSTDigitalSetting = "lists.rst_digital";

// The built-in lists, given whenever a stored list is absent, empty or not a
// readable JSON array. The report lists are built once and then copied.
const std::vector<std::string>& builtinBands();
const std::vector<ModePreset>& builtinModes();
const std::vector<std::string>& builtinRSTPhone();    // 51: "59+60" … "59+10", 59 … 11
const std::vector<std::string>& builtinRSTCW();       // 405: 599 … 111
const std::vector<std::string>& builtinRSTDigital();  // 61: "+30" … "+00", "-01" … "-30"

// parseTextList and parseModeList read a stored list; std::nullopt for a
// value that is empty, not a JSON array of the right kind, or an empty array.
std::optional<std::vector<std::string>> parseTextList(std::string_view stored);
std::optional<std::vector<ModePreset>> parseModeList(std::string_view stored);

// QSLDefaults: the confirmation and upload marks a new contact starts with.
struct QSLDefaults {
  std::string qsl_sent;
  std::string qsl_rcvd;
  std::string lotw_sent;
  std::string lotw_rcvd;
  std::string eqsl_sent;
  std::string eqsl_rcvd;
  std::string clublog_status;
  std::string hrdlog_status;
  std::string qrzcom_status;
  std::string qrzcom_confirmed;

  bool operator==(const QSLDefaults&) const = default;
};
void to_json(nlohmann::json& j, const QSLDefaults& d);
void from_json(const nlohmann::json& j, QSLDefaults& d);

// One default: its setting name (in the two-level form, behind the section
// scope), its field, its built-in value and the contact field it fills.
struct QSLDefaultField {
  std::string_view setting;
  std::string QSLDefaults::*field;
  std::string_view builtin;
  std::string qso::QSO::*target;
};
extern const std::array<QSLDefaultField, 10> kQSLDefaultFields;
inline constexpr std::string_view kQSLMarker = "qsl._set";

QSLDefaults builtinQSLDefaults();

}  // namespace karvex::profilesvc
