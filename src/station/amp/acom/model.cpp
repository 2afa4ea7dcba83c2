/*
 * Turns a telemetry frame into a Status through fixed tables, and a Status into JSON for the page.
 * The caller picks the model row with LookupModel and tests the frame with ChecksumOK before
 * Decode, which does not check it again. The functions keep no state between calls, and the texts
 * and rows they return by view or reference point to constant data.
 */
#include "station/amp/acom/model.h"

#include <fmt/format.h>

#include "base/text.h"

namespace karvex::acom {

namespace {

// The order matters: LookupModel falls back to index 2, which must stay the 700S.
constexpr std::array<ModelRow, 5> kModels{{
    {"500S", 282, 500, 600},
    {"600S", 273, 600, 700},
    {"700S", 282, 700, 800},
    {"1200S", 281, 1200, 1400},
    {"2020S", 282, 1800, 2000},
}};

// Low byte first: 0x02, 0x01 gives 258. The result is 0 to 65535, never negative.
int Word(const Frame& f, std::size_t at) { return f[at] | (f[at + 1] << 8); }

}  // namespace

const ModelRow& LookupModel(std::string_view name) {
  const std::string key = ToUpperASCII(TrimSpace(name));
  for (const auto& m : kModels) {
    if (m.Name == key) return m;
  }
  return kModels[2];
}

std::string StateName(int code) {
  switch (code) {
    case 1: return "RESET";
    case 2: return "INIT";
    case 3: return "DEBUG";
    case 4: return "SERVICE";
    case 5: return "STANDBY";
    case 6: return "RECEIVE";
    case 7: return "TRANSMIT";
    case 9: return "SYSTEM";
    case 10: return "OFF";
    default: return fmt::format("?{}", code);
  }
}

std::string_view BandName(int index) {
  static constexpr std::array<std::string_view, 12> kBands{
      "", "160m", "80m", "40/60m", "30m", "20m", "17m", "15m", "12m", "10m", "6m", "4m"};
  // A four-bit index can reach 15, past the table's last entry, 11.
  if (index < 0 || index >= static_cast<int>(kBands.size())) return "";
  return kBands[static_cast<std::size_t>(index)];
}

std::string_view ErrorText(int code) {
  switch (code) {
    case 0:
    case 8: return "Hot switching";
    case 3: return "Drive power at wrong time";
    case 4:
    case 5: return "Reflected power warning";
    case 6:
    case 7: return "Drive power too high";
    case 12: return "RF power at wrong time";
    case 14: return "Stop transmission first";
    case 15: return "Remove drive power";
    case 36:
    case 37:
    case 57:
    case 68:
    case 69:
    case 89: return "Excessive PAM current";
    case 112: return "CAT error";
    case 255: return "";
    default: return "ERROR — see display";
  }
}

bool ChecksumOK(const Frame& f) {
  unsigned sum = 0;
  for (auto b : f) sum += b;
  // Only the low byte counts: a sum of 512 passes, 513 fails.
  return (sum & 0xFF) == 0;
}

void Decode(const Frame& f, const ModelRow& model, Status& r) {
  // The state is the high half of the byte: 0x70 gives 7.
  const int state = f[3] >> 4;
  r.State = StateName(state);
  r.Operate = state == 6 || state == 7;
  r.TX = state == 7;
  // Tenths of a watt, cut and not rounded: 12345 gives 1234.
  r.DCPowerW = Word(f, 8) / 10;
  // Can go below zero: 270 - 282 is -12.
  r.TempC = Word(f, 16) - model.TempOffset;
  r.DriveW = Word(f, 20);
  r.FwdW = Word(f, 22);
  r.ReflW = Word(f, 24);
  r.SWR = Word(f, 26) / 100.0;
  r.ErrCode = f[66];
  r.ErrText = std::string(ErrorText(r.ErrCode));
  // Byte 69 holds two values: 0x35 is band 5 (20m) and fan level 3.
  r.Band = std::string(BandName(f[69] & 0x0F));
  r.FanLevel = f[69] >> 4;
}

nlohmann::ordered_json ToJSON(const Status& s) {
  nlohmann::ordered_json j;
  auto text = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  j["connected"] = s.Connected;
  j["port_open"] = s.PortOpen;
  // Written even when empty, unlike the texts that go through the helper.
  j["transport"] = s.Transport;
  text("last_error", s.LastError);
  text("model", s.Model);
  text("state", s.State);
  j["operate"] = s.Operate;
  j["tx"] = s.TX;
  j["fwd_w"] = s.FwdW;
  j["refl_w"] = s.ReflW;
  j["swr"] = s.SWR;
  j["drive_w"] = s.DriveW;
  j["dc_w"] = s.DCPowerW;
  j["temp_c"] = s.TempC;
  text("band", s.Band);
  j["fan"] = s.FanLevel;
  j["err_code"] = s.ErrCode;
  text("err_text", s.ErrText);
  j["nominal_w"] = s.NominalW;
  j["max_w"] = s.MaxW;
  return j;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The blank goes before each pair but the first, so none trails.
    if (i) out += ' ';
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

}  // namespace karvex::acom
