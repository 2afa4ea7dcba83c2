// The per-band antenna and power tables of a FlexRadio: two global settings
// holding one JSON object each, keyed by band in upper case, and the apply
// operations that set the current band's entry on the radio through one
// queued command.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/unicase.h"
#include "core/bridge/bridge.h"
#include "rig/cat/flex_ops.h"

namespace karvex::cat {

void to_json(nlohmann::json& j, const FlexBandAnt& a) { j = nlohmann::json{{"rx", a.RX}, {"tx", a.TX}}; }
void to_json(nlohmann::ordered_json& j, const FlexBandAnt& a) {
  j = nlohmann::ordered_json{{"rx", a.RX}, {"tx", a.TX}};
}
void from_json(const nlohmann::json& j, FlexBandAnt& a) {
  MustBeObject(j, "band antennas");
  ReadMember(j, "rx", a.RX);
  ReadMember(j, "tx", a.TX);
}

void to_json(nlohmann::json& j, const FlexBandPower& p) {
  j = nlohmann::json{{"phone", p.Phone}, {"cw", p.CW}, {"digi", p.Digi}};
}
void to_json(nlohmann::ordered_json& j, const FlexBandPower& p) {
  j = nlohmann::ordered_json{{"phone", p.Phone}, {"cw", p.CW}, {"digi", p.Digi}};
}
void from_json(const nlohmann::json& j, FlexBandPower& p) {
  MustBeObject(j, "band power");
  ReadMember(j, "phone", p.Phone);
  ReadMember(j, "cw", p.CW);
  ReadMember(j, "digi", p.Digi);
}

std::string flexBandKey(std::string_view band) { return ToUpperUnicode(TrimUnicodeSpace(band)); }

std::string flexPowerClass(std::string_view mode) {
  static constexpr std::array<std::string_view, 6> phone = {"AM", "DV", "FM", "LSB", "SSB", "USB"};
  static constexpr std::array<std::string_view, 2> cw = {"CW", "CWR"};
  static constexpr std::array<std::string_view, 25> digi = {
      "ARDOP", "BPSK",   "CONTESTI", "DATA", "DIGITALVOICE", "DIGL", "DIGU",  "FST4", "FST4W",
      "FT4",   "FT8",    "JS8",      "JT65", "JT9",          "MFSK", "MSK144", "OLIVIA", "PSK",
      "PSK31", "PSK63",  "Q65",      "QPSK", "RTTY",         "VARA", "WSPR"};
  const std::string m = ToUpperUnicode(TrimUnicodeSpace(mode));
  auto in = [&m](const auto& list) { return std::find(list.begin(), list.end(), m) != list.end(); };
  if (in(phone)) return "phone";
  if (in(cw)) return "cw";
  if (in(digi)) return "digi";
  return "";
}

namespace {

// Reads one member of a stored entry when it has the right shape; anything
// else leaves the field as it was, so one damaged value costs only itself.
template <class T>
void ReadLenient(const nlohmann::json& j, const char* key, T& to) {
  try {
    ReadMember(j, key, to);
  } catch (const nlohmann::json::exception&) {
  }
}

template <class Entry, class Fill>
std::map<std::string, Entry> ParseTable(std::string_view text, Fill fill) {
  std::map<std::string, Entry> out;
  if (TrimUnicodeSpace(text).empty()) return out;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& item : j.items()) {
    if (!item.value().is_object()) continue;
    Entry e;
    fill(item.value(), e);
    out[item.key()] = std::move(e);
  }
  return out;
}

template <class Table>
std::string CompactJSON(const Table& table) {
  // A std::map writes its keys in ascending order.
  return bridge::EncodeJSON(nlohmann::ordered_json(table));
}

}  // namespace

FlexBandAntennas parseFlexBandAntennas(std::string_view text) {
  return ParseTable<FlexBandAnt>(text, [](const nlohmann::json& j, FlexBandAnt& a) {
    ReadLenient(j, "rx", a.RX);
    ReadLenient(j, "tx", a.TX);
  });
}

FlexBandPowers parseFlexBandPowers(std::string_view text) {
  return ParseTable<FlexBandPower>(text, [](const nlohmann::json& j, FlexBandPower& p) {
    ReadLenient(j, "phone", p.Phone);
    ReadLenient(j, "cw", p.CW);
    ReadLenient(j, "digi", p.Digi);
  });
}

std::string FlexOps::readGlobal(std::string_view key) const {
  auto s = store();
  if (!s) return "";
  auto text = s->GetGlobal(key);
  return text ? *text : "";
}

Status FlexOps::saveGlobal(std::string_view key, const std::string& text) const {
  auto s = store();
  if (!s) return Fail("db not initialized");
  return s->SetGlobal(key, text);
}

FlexBandAntennas FlexOps::GetFlexBandAntennas() const {
  return parseFlexBandAntennas(readGlobal(kFlexBandAntennasKey));
}

Status FlexOps::SaveFlexBandAntennas(const FlexBandAntennas& table) const {
  if (!store()) return Fail("db not initialized");
  return saveGlobal(kFlexBandAntennasKey, CompactJSON(table));
}

FlexBandPowers FlexOps::GetFlexBandPower() const { return parseFlexBandPowers(readGlobal(kFlexBandPowerKey)); }

Status FlexOps::SaveFlexBandPower(const FlexBandPowers& table) const {
  if (!store()) return Fail("db not initialized");
  return saveGlobal(kFlexBandPowerKey, CompactJSON(table));
}

Status FlexOps::FlexApplyBandAntenna(const std::string& band) const {
  auto m = manager();
  if (!m) return {};
  const std::string key = flexBandKey(band);
  if (key.empty()) return {};
  const auto table = GetFlexBandAntennas();
  auto it = table.find(key);
  if (it == table.end()) return {};
  // One command even when both names are blank, so a full queue or another
  // make of radio is still told. The antenna calls' own failures are
  // dropped: the band change goes on without them.
  return m->FlexDo([entry = it->second](FlexController& c) -> Status {
    if (!TrimUnicodeSpace(entry.RX).empty()) (void)c.SetRXAntenna(entry.RX);
    if (!TrimUnicodeSpace(entry.TX).empty()) (void)c.SetTXAntenna(entry.TX);
    return {};
  });
}

Status FlexOps::FlexApplyBandPower(const std::string& band, const std::string& mode) const {
  auto m = manager();
  if (!m) return {};
  const std::string key = flexBandKey(band);
  const std::string cls = flexPowerClass(mode);
  if (key.empty() || cls.empty()) return {};
  const auto table = GetFlexBandPower();
  auto it = table.find(key);
  if (it == table.end()) return {};
  int percent = cls == "cw" ? it->second.CW : cls == "digi" ? it->second.Digi : it->second.Phone;
  if (percent <= 0) return {};
  percent = std::min(percent, 100);
  log(fmt::format("flex: {} {} → TX power {}%", key, cls, percent));
  return m->FlexDo([percent](FlexController& c) { return c.SetRFPower(percent); });
}

}  // namespace karvex::cat
