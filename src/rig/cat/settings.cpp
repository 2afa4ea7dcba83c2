/*
 * Converts the CAT settings between the struct, the JSON of the page and the text pairs of the
 * settings store. One table ties each member to its JSON name, store key and rule, and the
 * functions walk that table, so a new setting needs a member and one row. JSON values are taken
 * without range checks. Bad numbers are replaced by the default when storing and again when
 * reading, so a damaged store still gives usable settings.
 */
#include "rig/cat/settings.h"

#include <charconv>
#include <limits>
#include <variant>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::cat {

namespace {

// For baud rates, which have no upper limit of their own; parseInt already refuses numbers that do
// not fit an int.
constexpr int kNoLimit = std::numeric_limits<int>::max();

// How a text field is read and stored.
enum class TextRule {
  Plain,    // read as stored, stored as sent
  Trimmed,  // read as stored, stored trimmed
  Backend,  // empty gives "omnirig" on both sides
  VFO,      // "A" or "B" after trimming and upper-casing, else empty; stored trimmed and upper-cased
  Digital,  // empty gives "FT8" on both sides; stored trimmed and upper-cased
};

// A number outside lo to hi becomes def and is not moved to the nearer limit. def also stands for
// a missing value, so it has to lie inside the range itself.
struct IntField {
  int CATSettings::*member;
  int def;
  int lo, hi;          // the range accepted when read
  bool storedAsSent;   // stored unchecked (the TCI port)
};
struct TextField {
  std::string CATSettings::*member;
  TextRule rule;
};
using Member = std::variant<bool CATSettings::*, TextField, IntField>;

// One row of the table. The type held in member decides how the value is treated: a bool is stored
// as "1" or "0", the other two carry their own rules.
struct Field {
  const char* json;
  std::string key;
  Member member;
};

// Built once, on the first call. The order of the rows is also the order of the ordered JSON, of
// CATSettingKeys and of the pairs to store.
const std::vector<Field>& fields() {
  using S = CATSettings;
  static const std::vector<Field> table = {
      {"enabled", "cat.enabled", &S::Enabled},
      {"backend", "cat.backend", TextField{&S::Backend, TextRule::Backend}},
      {"omnirig_rig", "cat.omnirig.rig", IntField{&S::OmniRigNum, 1, 1, 2, false}},
      {"omnirig_vfo", "cat.omnirig.vfo", TextField{&S::OmniRigVFO, TextRule::VFO}},
      {"flex_host", "cat.flex.host", TextField{&S::FlexHost, TextRule::Trimmed}},
      {"flex_port", "cat.flex.port", IntField{&S::FlexPort, 4992, 1, 65535, false}},
      {"flex_spots", "cat.flex.spots", &S::FlexSpots},
      {"flex_decode_spots", "cat.flex.decode_spots", &S::FlexDecodeSpots},
      {"flex_decode_secs", "cat.flex.decode_secs", IntField{&S::FlexDecodeSecs, 120, 10, 3600, false}},
      {"xiegu_port", "cat.xiegu.port", TextField{&S::XieguPort, TextRule::Trimmed}},
      {"xiegu_baud", "cat.xiegu.baud", IntField{&S::XieguBaud, 19200, 1, kNoLimit, false}},
      {"xiegu_addr", "cat.xiegu.addr", IntField{&S::XieguAddr, 0x70, 1, 255, false}},
      {"yaesu_port", "cat.yaesu.port", TextField{&S::YaesuPort, TextRule::Trimmed}},
      {"yaesu_baud", "cat.yaesu.baud", IntField{&S::YaesuBaud, 38400, 1, kNoLimit, false}},
      {"kenwood_host", "cat.kenwood.host", TextField{&S::KenwoodHost, TextRule::Trimmed}},
      {"kenwood_port", "cat.kenwood.port", TextField{&S::KenwoodPort, TextRule::Trimmed}},
      {"kenwood_baud", "cat.kenwood.baud", IntField{&S::KenwoodBaud, 9600, 1, kNoLimit, false}},
      {"icom_port", "cat.icom.port", TextField{&S::IcomPort, TextRule::Trimmed}},
      {"icom_baud", "cat.icom.baud", IntField{&S::IcomBaud, 115200, 1, kNoLimit, false}},
      {"icom_addr", "cat.icom.addr", IntField{&S::IcomAddr, 0x98, 1, 255, false}},
      {"icom_net_host", "cat.icom.net.host", TextField{&S::IcomNetHost, TextRule::Trimmed}},
      {"icom_net_user", "cat.icom.net.user", TextField{&S::IcomNetUser, TextRule::Trimmed}},
      {"icom_net_pass", "cat.icom.net.pass", TextField{&S::IcomNetPass, TextRule::Plain}},
      {"icom_net_audio", "cat.icom.net.audio", &S::IcomNetAudio},
      {"tci_host", "cat.tci.host", TextField{&S::TCIHost, TextRule::Trimmed}},
      {"tci_port", "cat.tci.port", IntField{&S::TCIPort, 40001, 1, 65535, true}},
      {"tci_spots", "cat.tci.spots", &S::TCISpots},
      {"poll_ms", "cat.poll_ms", IntField{&S::PollMs, 250, 50, 2000, false}},
      {"delay_ms", "cat.delay_ms", IntField{&S::DelayMs, 0, 0, 500, false}},
      {"digital_default", "cat.digital_default", TextField{&S::DigitalDefault, TextRule::Digital}},
      {"share_enabled", "cat.share.enabled", &S::ShareEnabled},
      {"share_port", "cat.share.port", IntField{&S::SharePort, 4532, 1, 65535, false}},
      {"share_network", "cat.share.network", &S::ShareNetwork},
      {"share_allow", "cat.share.allow", TextField{&S::ShareAllow, TextRule::Trimmed}},
  };
  return table;
}

// Joins several lambdas into one callable for std::visit, which picks the one that fits the type
// held. A new type in Member without a matching lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// parseInt accepts a whole decimal integer and nothing else.
std::optional<int> parseInt(std::string_view text) {
  // from_chars takes no leading blank or plus sign and reports overflow through ec. Comparing p
  // with end refuses trailing text, so "250 " and "250ms" both give nothing.
  int v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return v;
}

std::string normalVFO(std::string_view v) { return ToUpperASCII(TrimSpace(v)); }

std::string normalDigital(std::string_view v) {
  std::string d = ToUpperASCII(TrimSpace(v));
  return d.empty() ? "FT8" : d;
}

// A template because nlohmann::json and ordered_json are different types. Writes each field as it
// is held in s, icom_net_pass included.
template <class J>
void writeJSON(J& j, const CATSettings& s) {
  j = J::object();
  for (const Field& f : fields()) {
    std::visit(Overload{
                   [&](bool CATSettings::*m) { j[f.json] = s.*m; },
                   [&](const TextField& t) { j[f.json] = s.*(t.member); },
                   [&](const IntField& i) { j[f.json] = s.*(i.member); },
               },
               f.member);
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CATSettings& s) { writeJSON(j, s); }
void to_json(nlohmann::json& j, const CATSettings& s) { writeJSON(j, s); }

// Takes numbers as they come, so a port of 70000 passes here and is dealt with by
// CATSettingsToStore or the next read.
void from_json(const nlohmann::json& j, CATSettings& s) {
  MustBeObject(j, "CAT settings");
  for (const Field& f : fields()) {
    std::visit(Overload{
                   [&](bool CATSettings::*m) { ReadMember(j, f.json, s.*m); },
                   [&](const TextField& t) { ReadMember(j, f.json, s.*(t.member)); },
                   [&](const IntField& i) { ReadMember(j, f.json, s.*(i.member)); },
               },
               f.member);
  }
}

void from_json(const nlohmann::json& j, CATSettingsSave& s) {
  from_json(j, s.settings);
  // Kept outside the table because it is an instruction for one save: it has no store key and is
  // not written by to_json.
  ReadMember(j, "icom_net_pass_clear", s.clearNetPass);
}

// With an empty map every field takes its path for a missing value, so the defaults are defined in
// one place.
CATSettings DefaultCATSettings() { return ReadCATSettings({}); }

// The span points into a static vector and stays valid after the call.
std::span<const std::string> CATSettingKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const Field& f : fields()) out.push_back(f.key);
    return out;
  }();
  return keys;
}

// Has no error path: a missing key reads as empty text, and empty or bad values give the defaults.
// Trimmed fields come back with any stored blanks, so their users have to trim.
CATSettings ReadCATSettings(const std::map<std::string, std::string>& stored) {
  CATSettings s;
  for (const Field& f : fields()) {
    auto it = stored.find(f.key);
    const std::string value = it == stored.end() ? std::string() : it->second;
    std::visit(Overload{
                   [&](bool CATSettings::*m) { s.*m = value == "1"; },
                   [&](const TextField& t) {
                     s.*(t.member) = value;
                     if (t.rule == TextRule::VFO) {
                       // " b " reads as "B", while "C" reads as empty.
                       std::string v = normalVFO(value);
                       s.*(t.member) = (v == "A" || v == "B") ? v : "";
                     }
                   },
                   [&](const IntField& i) {
                     auto n = parseInt(value);
                     // With limits 50 and 2000 and default 250, "20" and "abc" both give 250, and
                     // "2000" stays.
                     s.*(i.member) = (n && *n >= i.lo && *n <= i.hi) ? *n : i.def;
                   },
               },
               f.member);
  }
  // Only empty text is replaced; a name in other letter case or with blanks is returned as stored.
  if (s.Backend.empty()) s.Backend = "omnirig";
  if (s.DigitalDefault.empty()) s.DigitalDefault = "FT8";
  return s;
}

// Gives one pair for each row of the table, the password among them, so a caller that wants to
// keep an old value has to deal with that pair itself.
std::vector<std::pair<std::string, std::string>> CATSettingsToStore(const CATSettings& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Field& f : fields()) {
    std::string text = std::visit(
        Overload{
            [&](bool CATSettings::*m) -> std::string { return s.*m ? "1" : "0"; },
            [&](const TextField& t) -> std::string {
              const std::string& v = s.*(t.member);
              switch (t.rule) {
                case TextRule::Plain: return v;
                case TextRule::Trimmed: return Trimmed(v);
                case TextRule::Backend: return v.empty() ? "omnirig" : v;
                // Stored without the check for A and B: "c" is stored as "C" and then reads back
                // as empty.
                case TextRule::VFO: return normalVFO(v);
                case TextRule::Digital: return normalDigital(v);
              }
              // Each rule returns above; a rule added without a case would store the text as sent.
              return v;
            },
            [&](const IntField& i) -> std::string {
              int v = s.*(i.member);
              // A poll time of 20 is stored as "250", but a TCI port of 70000 is stored as "70000"
              // because its row sets storedAsSent.
              if (!i.storedAsSent && (v < i.lo || v > i.hi)) v = i.def;
              return std::to_string(v);
            },
        },
        f.member);
    out.emplace_back(f.key, std::move(text));
  }
  return out;
}

}  // namespace karvex::cat
