/*
 * Converts the keyer settings between three forms: the record in memory, the page's JSON, and text
 * values in the settings store. Reading starts from DefaultSettings and lets each stored value
 * replace its default only if it is usable, so a missing or damaged value costs one setting and
 * not the whole read. Writing turns the record into text key by key. How an empty or odd value is
 * treated depends on the helper that reads it, so a new setting needs the helper that suits its
 * default.
 */
#include "audio/cw/keyer/settings.h"

#include <charconv>
#include <string_view>

#include "base/json_members.h"
#include "base/text.h"

namespace karvex::keyer {

namespace {

// The keys in the order they are read.
const std::vector<std::string>& Keys() {
  // Built once and then shared. A setting needs its key here, in ReadSettings and in
  // WriteSettings; only the spelling ties the three together.
  static const std::vector<std::string> keys{
      "winkeyer.enabled",     "winkeyer.port",          "winkeyer.baud",         "winkeyer.wpm",
      "winkeyer.weight",      "winkeyer.lead_in_ms",    "winkeyer.tail_ms",      "winkeyer.ratio",
      "winkeyer.farnsworth",  "winkeyer.sidetone_hz",   "winkeyer.mode",         "winkeyer.swap",
      "winkeyer.autospace",   "winkeyer.use_ptt",       "winkeyer.serial_echo",  "winkeyer.macros",
      "winkeyer.engine",      "winkeyer.esc_clears_call", "winkeyer.send_on_type", "winkeyer.esm",
      "winkeyer.cw_key_line", "winkeyer.cw_invert",
  };
  return keys;
}

const char* Flag(bool on) { return on ? "1" : "0"; }

// An empty value counts as not stored, so a text saved empty reads back as its default: an empty
// mode becomes iambic B again.
void TextInto(const std::string& v, std::string& to) {
  if (!v.empty()) to = v;
}

// A flag that is on unless stored otherwise: only an empty value keeps it.
void DefaultOnInto(const std::string& v, bool& to) {
  // Anything but "1" turns the flag off, including "true" and "x".
  if (!v.empty()) to = v == "1";
}

// A stored list replaces the defaults only when it parses and holds a macro.
void MacrosInto(const std::string& v, std::vector<WKMacro>& to) {
  if (v.empty()) return;
  // With exceptions switched off, broken text gives a discarded value, which is not an array and
  // so leaves at the next check.
  auto j = nlohmann::json::parse(v, nullptr, false);
  if (!j.is_array() || j.empty()) return;
  try {
    // The list is decoded completely before it is assigned, so a bad macro in the middle throws
    // without leaving `to` half replaced.
    to = DecodeJson<std::vector<WKMacro>>(j, JsonPlace{"winkeyer.macros"});
  } catch (const nlohmann::json::exception&) {
    // A damaged list keeps the defaults.
  }
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is never searched again. `from`
  // must not be empty: it would match at every position and the loop would not end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WKMacro& m) { j = nlohmann::ordered_json{{"label", m.Label}, {"text", m.Text}}; }

// A missing member is allowed: {"text":"C"} gives a macro with an empty label. A member of the
// wrong kind, such as a number for the text, throws.
void from_json(const nlohmann::json& j, WKMacro& m) {
  MustBeObject(j, "macro");
  ReadMember(j, "label", m.Label);
  ReadMember(j, "text", m.Text);
}

void to_json(nlohmann::ordered_json& j, const WinkeyerSettings& s) {
  // ordered_json keeps the order of insertion, so the order of these statements is the order the
  // page sees, with the Config members between "enabled" and "engine".
  j = nlohmann::ordered_json::object();
  j["enabled"] = s.Enabled;
  winkeyer::WriteConfigMembers(j, s.Config);
  j["engine"] = s.Engine;
  j["esc_clears_call"] = s.EscClearsCall;
  j["send_on_type"] = s.SendOnType;
  j["esm"] = s.Esm;
  j["macros"] = s.Macros;
}

void from_json(const nlohmann::json& j, WinkeyerSettings& s) {
  MustBeObject(j, "keyer settings");
  ReadMember(j, "enabled", s.Enabled);
  winkeyer::ReadConfigMembers(j, s.Config);
  ReadMember(j, "engine", s.Engine);
  ReadMember(j, "esc_clears_call", s.EscClearsCall);
  ReadMember(j, "send_on_type", s.SendOnType);
  ReadMember(j, "esm", s.Esm);
  ReadMember(j, "macros", s.Macros);
}

std::vector<WKMacro> DefaultMacros() {
  return {
      {"CQ", "CQ CQ DE <MY_CALL> <MY_CALL> K"},
      {"His call", "<CALL> "},
      {"Report", "<CALL> UR <STX> <STX> = "},
      {"Answer", "<CALL> DE <MY_CALL> TU UR <RST_R> = "},
      {"Name/QTH", "NAME <MY_NAME> QTH <MY_QTH> = "},
      {"73", "<CALL> TU 73 DE <MY_CALL> "},
      {"QRL?", "QRL? "},
      {"AGN", "AGN "},
      {"QRZ?", "QRZ? DE <MY_CALL> "},
  };
}

WinkeyerSettings DefaultSettings() {
  WinkeyerSettings s;
  // Members not named here keep their initial values: no port, Farnsworth 0, no swap, no PTT, and
  // an empty Type.
  s.Config = winkeyer::Config{.Baud = 1200, .WPM = 25, .Weight = 50, .LeadInMs = 10, .TailMs = 50, .Ratio = 50,
                              .Sidetone = 600, .Mode = winkeyer::kIambicB, .AutoSpace = true, .SerialEcho = true};
  s.Engine = "winkeyer";
  s.EscClearsCall = true;
  s.Macros = DefaultMacros();
  return s;
}

void atoiInto(std::string_view text, std::int64_t& to) {
  std::string_view t = TrimSpace(text);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // A sign must be followed by digits: "+-5" and "+" are refused too.
  if (t.empty() || t.front() < '0' || t.front() > '9') return;
  // Read unsigned and without its sign, because the magnitude of INT64_MIN, 9223372036854775808,
  // does not fit a signed 64-bit integer.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  // Parsing has to use up the whole text: "30wpm" stops after 30 and is refused. A number beyond
  // 64 bits sets ec.
  if (ec != std::errc() || end != t.data() + t.size()) return;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return;
    // INT64_MIN is chosen by hand, since negating its magnitude as a signed value would overflow.
    to = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return;
    to = static_cast<std::int64_t>(magnitude);
  }
}

std::string EncodeMacros(const std::vector<WKMacro>& macros) {
  // Compact output that leaves non-ASCII text as UTF-8, which is why the two separators need their
  // own replacement below. Invalid UTF-8 becomes the replacement character; the default handler
  // would throw.
  std::string out = nlohmann::ordered_json(macros).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Outside the strings the list has none of these characters.
  ReplaceAll(out, "<", "\\u003c");
  ReplaceAll(out, ">", "\\u003e");
  ReplaceAll(out, "&", "\\u0026");
  // These three bytes are U+2028 in UTF-8, and the next ones U+2029. The escapes decode to the
  // same characters, so reading needs no reverse step.
  ReplaceAll(out, "\xE2\x80\xA8", "\\u2028");
  ReplaceAll(out, "\xE2\x80\xA9", "\\u2029");
  return out;
}

Result<WinkeyerSettings> ReadSettings(settings::Store* store) {
  WinkeyerSettings s = DefaultSettings();
  if (store == nullptr) return s;
  auto got = store->GetMany(Keys());
  if (!got) return std::unexpected(got.error());
  auto& v = *got;
  winkeyer::Config& c = s.Config;
  // Flags that are off by default need no helper: only "1" turns them on, and an empty value is
  // off already.
  s.Enabled = v["winkeyer.enabled"] == "1";
  TextInto(v["winkeyer.port"], c.Port);
  // Numbers are taken without a range check, so a stored "-3" is read as -3.
  atoiInto(v["winkeyer.baud"], c.Baud);
  atoiInto(v["winkeyer.wpm"], c.WPM);
  atoiInto(v["winkeyer.weight"], c.Weight);
  atoiInto(v["winkeyer.lead_in_ms"], c.LeadInMs);
  atoiInto(v["winkeyer.tail_ms"], c.TailMs);
  atoiInto(v["winkeyer.ratio"], c.Ratio);
  atoiInto(v["winkeyer.farnsworth"], c.Farnsworth);
  atoiInto(v["winkeyer.sidetone_hz"], c.Sidetone);
  TextInto(v["winkeyer.mode"], c.Mode);
  c.Swap = v["winkeyer.swap"] == "1";
  DefaultOnInto(v["winkeyer.autospace"], c.AutoSpace);
  c.UsePTT = v["winkeyer.use_ptt"] == "1";
  DefaultOnInto(v["winkeyer.serial_echo"], c.SerialEcho);
  MacrosInto(v["winkeyer.macros"], s.Macros);
  TextInto(v["winkeyer.engine"], s.Engine);
  DefaultOnInto(v["winkeyer.esc_clears_call"], s.EscClearsCall);
  s.SendOnType = v["winkeyer.send_on_type"] == "1";
  s.Esm = v["winkeyer.esm"] == "1";
  TextInto(v["winkeyer.cw_key_line"], c.CWKeyLine);
  c.CWInvert = v["winkeyer.cw_invert"] == "1";
  return s;
}

Status WriteSettings(settings::Store* store, const WinkeyerSettings& s) {
  if (store == nullptr) return Fail("db not initialized");
  const winkeyer::Config& c = s.Config;
  // All values are made before the first write. Port, engine and key line are stored trimmed, the
  // mode as given. Type has no key, so it is lost on the way through the store.
  const std::pair<const char*, std::string> values[] = {
      {"winkeyer.enabled", Flag(s.Enabled)},
      {"winkeyer.port", Trimmed(c.Port)},
      {"winkeyer.baud", std::to_string(c.Baud)},
      {"winkeyer.wpm", std::to_string(c.WPM)},
      {"winkeyer.weight", std::to_string(c.Weight)},
      {"winkeyer.lead_in_ms", std::to_string(c.LeadInMs)},
      {"winkeyer.tail_ms", std::to_string(c.TailMs)},
      {"winkeyer.ratio", std::to_string(c.Ratio)},
      {"winkeyer.farnsworth", std::to_string(c.Farnsworth)},
      {"winkeyer.sidetone_hz", std::to_string(c.Sidetone)},
      {"winkeyer.mode", c.Mode},
      {"winkeyer.swap", Flag(c.Swap)},
      {"winkeyer.autospace", Flag(c.AutoSpace)},
      {"winkeyer.use_ptt", Flag(c.UsePTT)},
      {"winkeyer.serial_echo", Flag(c.SerialEcho)},
      {"winkeyer.macros", EncodeMacros(s.Macros)},
      {"winkeyer.engine", Trimmed(s.Engine)},
      {"winkeyer.esc_clears_call", Flag(s.EscClearsCall)},
      {"winkeyer.send_on_type", Flag(s.SendOnType)},
      {"winkeyer.esm", Flag(s.Esm)},
      {"winkeyer.cw_key_line", Trimmed(c.CWKeyLine)},
      {"winkeyer.cw_invert", Flag(c.CWInvert)},
  };
  for (const auto& [key, value] : values) {
    if (auto st = store->Set(key, value); !st) return st;
  }
  return {};
}

}  // namespace karvex::keyer
