/*
 * Builds the built-in lists and marks, converts the settings records to and from JSON, and reads
 * lists kept as JSON text. The nlohmann library finds the to_json and from_json overloads by
 * argument type, so a whole ListsSettings converts its nested ModePreset entries through their own
 * pair. Stored text goes through parseTextList or parseModeList, which answer std::nullopt instead
 * of throwing, so the caller can turn to a built-in list. The confirmation marks are driven by one
 * table that ties setting name, record field, built-in value and contact field together.
 */
#include "core/profile/service/sections.h"

#include <fmt/format.h>

#include "base/json_members.h"

namespace karvex::profilesvc {

namespace {

using Json = nlohmann::json;

// The six over-S9 reports come first, strongest on top, then readability 5 to 1 with strength 9 to
// 1 inside each. That makes 6 + 5 * 9 = 51 entries, with "59" at index 6 and "49" at index 15.
std::vector<std::string> makeRSTPhone() {
  std::vector<std::string> out = {"59+60", "59+50", "59+40", "59+30", "59+20", "59+10"};
  for (int r = 5; r >= 1; --r) {
    for (int s = 9; s >= 1; --s) out.push_back(fmt::format("{}{}", r, s));
  }
  return out;
}

// Tone changes fastest, then strength, then readability: 599, 598 … 591, 589 and so on, 5 * 9 * 9
// = 405 entries.
std::vector<std::string> makeRSTCW() {
  std::vector<std::string> out;
  for (int r = 5; r >= 1; --r) {
    for (int s = 9; s >= 1; --s) {
      for (int t = 9; t >= 1; --t) out.push_back(fmt::format("{}{}{}", r, s, t));
    }
  }
  return out;
}

std::vector<std::string> makeRSTDigital() {
  std::vector<std::string> out;
  // Zero counts as positive: "+00", never "-00".
  for (int snr = 30; snr >= -30; --snr) {
    // The sign is written apart from the magnitude, so the two-digit padding applies to the digits
    // alone: 5 gives "+05" and -7 gives "-07".
    out.push_back(fmt::format("{}{:02d}", snr >= 0 ? '+' : '-', snr < 0 ? -snr : snr));
  }
  return out;
}

}  // namespace

// ---- Station. ---------------------------------------------------------------------

void to_json(Json& j, const StationSettings& s) {
  // The JSON key is "operator", while the field is operator_call because operator is a reserved
  // word in C++. from_json must use the same keys.
  j = Json{{"callsign", s.callsign},     {"operator", s.operator_call},   {"my_grid", s.my_grid},
           {"my_country", s.my_country}, {"my_sota_ref", s.my_sota_ref}, {"my_pota_ref", s.my_pota_ref}};
}

void from_json(const Json& j, StationSettings& s) {
  MustBeObject(j, "station settings");
  // Clearing the record first keeps values of an earlier read from surviving in a reused object.
  s = StationSettings{};
  ReadMember(j, "callsign", s.callsign);
  ReadMember(j, "operator", s.operator_call);
  ReadMember(j, "my_grid", s.my_grid);
  ReadMember(j, "my_country", s.my_country);
  ReadMember(j, "my_sota_ref", s.my_sota_ref);
  ReadMember(j, "my_pota_ref", s.my_pota_ref);
}

// ---- Lists. -------------------------------------------------------------------------

void to_json(Json& j, const ModePreset& m) {
  // The double braces matter: a list of pairs that begin with a string becomes a JSON object, here
  // with the single key "name".
  j = Json{{"name", m.name}};
  if (!m.default_rst_sent.empty()) j["default_rst_sent"] = m.default_rst_sent;
  if (!m.default_rst_rcvd.empty()) j["default_rst_rcvd"] = m.default_rst_rcvd;
}

void from_json(const Json& j, ModePreset& m) {
  MustBeObject(j, "mode");
  m = ModePreset{};
  ReadMember(j, "name", m.name);
  ReadMember(j, "default_rst_sent", m.default_rst_sent);
  ReadMember(j, "default_rst_rcvd", m.default_rst_rcvd);
}

void to_json(Json& j, const ListsSettings& l) {
  j = Json{{"bands", l.bands},
           {"modes", l.modes},
           {"rst_phone", l.rst_phone},
           {"rst_cw", l.rst_cw},
           {"rst_digital", l.rst_digital}};
}

void from_json(const Json& j, ListsSettings& l) {
  MustBeObject(j, "lists");
  l = ListsSettings{};
  ReadMember(j, "bands", l.bands);
  // Each element goes through the ModePreset from_json, so one malformed mode makes the whole read
  // throw.
  ReadMember(j, "modes", l.modes);
  ReadMember(j, "rst_phone", l.rst_phone);
  ReadMember(j, "rst_cw", l.rst_cw);
  ReadMember(j, "rst_digital", l.rst_digital);
}

// The list is built on the first call, which C++ makes thread-safe, and lives until the program
// ends, so callers may keep the reference. The other built-in lists work the same way.
const std::vector<std::string>& builtinBands() {
  static const std::vector<std::string> bands = {"160m", "80m", "60m", "40m", "30m", "20m", "17m",
                                                 "15m",  "12m", "10m", "6m",  "2m",  "70cm", "23cm"};
  return bands;
}

const std::vector<ModePreset>& builtinModes() {
  static const std::vector<ModePreset> modes = {
      {"SSB", "59", "59"},     {"CW", "599", "599"},    {"FT8", "+00", "+00"}, {"FT4", "+00", "+00"},
      {"RTTY", "599", "599"},  {"PSK31", "599", "599"}, {"AM", "59", "59"},    {"FM", "59", "59"},
      {"DIGITALVOICE", "59", "59"},
  };
  return modes;
}

const std::vector<std::string>& builtinRSTPhone() {
  static const std::vector<std::string> list = makeRSTPhone();
  return list;
}

const std::vector<std::string>& builtinRSTCW() {
  static const std::vector<std::string> list = makeRSTCW();
  return list;
}

const std::vector<std::string>& builtinRSTDigital() {
  static const std::vector<std::string> list = makeRSTDigital();
  return list;
}

// Accepts the list whole or not at all; order and duplicates are kept as stored.
std::optional<std::vector<std::string>> parseTextList(std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // fails the next check.
  Json j = Json::parse(stored, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array() || j.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : j) {
    // One wrong element rejects everything: ["20m", 40] gives std::nullopt, not a list holding
    // only "20m".
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::optional<std::vector<ModePreset>> parseModeList(std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  Json j = Json::parse(stored, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array() || j.empty()) return std::nullopt;
  // The parse above cannot throw, but converting the elements can, for instance when a report is
  // the number 5. Only the JSON library's exceptions become std::nullopt; others, such as a failed
  // allocation, pass through.
  try {
    return j.get<std::vector<ModePreset>>();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// ---- Confirmations. -------------------------------------------------------------

void to_json(Json& j, const QSLDefaults& d) {
  j = Json::object();
  j["qsl_sent"] = d.qsl_sent;
  j["qsl_rcvd"] = d.qsl_rcvd;
  j["lotw_sent"] = d.lotw_sent;
  j["lotw_rcvd"] = d.lotw_rcvd;
  j["eqsl_sent"] = d.eqsl_sent;
  j["eqsl_rcvd"] = d.eqsl_rcvd;
  j["clublog_status"] = d.clublog_status;
  j["hrdlog_status"] = d.hrdlog_status;
  j["qrzcom_status"] = d.qrzcom_status;
  j["qrzcom_confirmed"] = d.qrzcom_confirmed;
}

void from_json(const Json& j, QSLDefaults& d) {
  MustBeObject(j, "QSL defaults");
  // The record restarts with empty strings, not with the marks of builtinQSLDefaults.
  d = QSLDefaults{};
  ReadMember(j, "qsl_sent", d.qsl_sent);
  ReadMember(j, "qsl_rcvd", d.qsl_rcvd);
  ReadMember(j, "lotw_sent", d.lotw_sent);
  ReadMember(j, "lotw_rcvd", d.lotw_rcvd);
  ReadMember(j, "eqsl_sent", d.eqsl_sent);
  ReadMember(j, "eqsl_rcvd", d.eqsl_rcvd);
  ReadMember(j, "clublog_status", d.clublog_status);
  ReadMember(j, "hrdlog_status", d.hrdlog_status);
  ReadMember(j, "qrzcom_status", d.qrzcom_status);
  ReadMember(j, "qrzcom_confirmed", d.qrzcom_confirmed);
}

// The size 10 is also fixed in the header's declaration, so a new mark needs both changed. Too few
// rows would still compile and leave a null field pointer, which builtinQSLDefaults would then
// dereference.
const std::array<QSLDefaultField, 10> kQSLDefaultFields = {{
    {"qsl.qsl_sent", &QSLDefaults::qsl_sent, "N", &qso::QSO::qsl_sent},
    {"qsl.qsl_rcvd", &QSLDefaults::qsl_rcvd, "N", &qso::QSO::qsl_rcvd},
    {"qsl.lotw_sent", &QSLDefaults::lotw_sent, "R", &qso::QSO::lotw_sent},
    {"qsl.lotw_rcvd", &QSLDefaults::lotw_rcvd, "N", &qso::QSO::lotw_rcvd},
    {"qsl.eqsl_sent", &QSLDefaults::eqsl_sent, "R", &qso::QSO::eqsl_sent},
    {"qsl.eqsl_rcvd", &QSLDefaults::eqsl_rcvd, "N", &qso::QSO::eqsl_rcvd},
    {"qsl.clublog_status", &QSLDefaults::clublog_status, "R", &qso::QSO::clublog_qso_upload_status},
    {"qsl.hrdlog_status", &QSLDefaults::hrdlog_status, "R", &qso::QSO::hrdlog_qso_upload_status},
    {"qsl.qrzcom_status", &QSLDefaults::qrzcom_status, "R", &qso::QSO::qrzcom_qso_upload_status},
    {"qsl.qrzcom_confirmed", &QSLDefaults::qrzcom_confirmed, "N", &qso::QSO::qrzcom_qso_download_status},
}};

QSLDefaults builtinQSLDefaults() {
  QSLDefaults d;
  // The dot binds tighter than .*, so this reads d.*(f.field): the row for lotw_sent stores "R" in
  // d.lotw_sent.
  for (const auto& f : kQSLDefaultFields) d.*f.field = std::string(f.builtin);
  return d;
}

}  // namespace karvex::profilesvc
