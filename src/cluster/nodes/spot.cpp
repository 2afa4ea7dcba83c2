#include "cluster/nodes/spot.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <re2/re2.h>

#include "base/local_time.h"
#include "base/text.h"

namespace karvex::cluster {

namespace {

// Both patterns are compiled once and shared read-only by every session's
// reader; RE2's default dialect gives the lazy ".*?", leftmost-first
// alternatives and ASCII-only "\s" and "\d" the node formats were written for.
const RE2& LiveSpotPattern() {
  static const RE2 re(
      R"(^\s*DX\s+de\s+([A-Z0-9/#\-]+)(?::\s*|\s+)(\d+\.?\d*)\s+([A-Z0-9/]+)\s+(.*?)\s+(\d{4}Z?)(?:\s+([A-R]{2}\d{2}(?:[A-X]{2})?))?\s*$)");
  return re;
}

const RE2& ShowDXPattern() {
  static const RE2 re(
      R"(^\s*(\d{3,7}\.\d+)\s+([A-Z0-9]{1,3}[0-9][A-Z0-9/]*)\s+(\d{1,2}-[A-Za-z]{3}-\d{4})\s+(\d{4})Z?\s*(.*?)\s*(?:<\s*([A-Z0-9/#\-]+)\s*>)?\s*$)");
  return re;
}

// ReadKHz reads the frequency digits and gives them in kHz and in whole
// hertz. A value beyond the float range, or one whose hertz do not fit the
// 64-bit count, is no frequency: the line is not taken as a spot rather than
// carrying a wrapped-around number on.
std::optional<std::pair<double, std::int64_t>> ReadKHz(std::string_view digits) {
  double khz = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), khz);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  double hz = khz * 1000 + 0.5;
  // 2^63 as a double: every double below it converts without overflow.
  if (!std::isfinite(hz) || hz >= 9223372036854775808.0) return std::nullopt;
  return std::pair{khz, static_cast<std::int64_t>(hz)};
}

struct BandRow {
  const char* name;
  double fromMHz, toMHz;
};

// Tried in order; the first row holding the frequency names it.
constexpr std::array<BandRow, 27> kBands{{
    {"160m", 1.8, 2},       {"80m", 3.5, 4},          {"60m", 5.3, 5.5},      {"40m", 7, 7.3},
    {"30m", 10.1, 10.15},   {"20m", 14, 14.35},       {"17m", 18.068, 18.168}, {"15m", 21, 21.45},
    {"12m", 24.89, 24.99},  {"10m", 28, 29.7},        {"6m", 50, 54},         {"4m", 70, 70.5},
    {"2m", 144, 148},       {"1.25m", 222, 225},      {"70cm", 420, 450},     {"33cm", 902, 928},
    {"23cm", 1240, 1300},   {"13cm", 2300, 2450},     {"9cm", 3300, 3500},    {"6cm", 5650, 5925},
    {"3cm", 10000, 10500},  {"1.25cm", 24000, 24250}, {"6mm", 47000, 47200},  {"4mm", 75500, 81000},
    {"2.5mm", 119980, 123000}, {"2mm", 134000, 149000}, {"1mm", 241000, 250000},
}};

// Groups is the text of the pattern's six captures; a capture that took no
// part in the match is empty.
using Groups = std::array<std::string_view, 6>;

std::optional<Groups> Match(const RE2& re, std::string_view line) {
  std::array<re2::StringPiece, 7> found;
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED, found.data(),
                static_cast<int>(found.size()))) {
    return std::nullopt;
  }
  Groups g;
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = std::string_view(found[i + 1].data(), found[i + 1].size());
  return g;
}

}  // namespace

std::string BandFromHz(std::int64_t hz) {
  double mhz = static_cast<double>(hz) / 1'000'000.0;
  for (const auto& row : kBands) {
    if (mhz >= row.fromMHz && mhz <= row.toMHz) return row.name;
  }
  return "";
}

std::optional<Spot> ParseSpot(std::string_view line, std::chrono::system_clock::time_point now) {
  auto g = Match(LiveSpotPattern(), line);
  if (!g) return std::nullopt;
  auto [spotter, freq, call, comment, time, locator] = *g;
  auto khz = ReadKHz(freq);
  if (!khz) return std::nullopt;
  Spot s;
  s.Spotter = ToUpperASCII(spotter);
  s.FreqKHz = khz->first;
  s.FreqHz = khz->second;
  s.Band = BandFromHz(s.FreqHz);
  s.DXCall = ToUpperASCII(call);
  s.Comment = Trimmed(comment);
  s.TimeUTC = std::string(time);
  s.Locator = ToUpperASCII(locator);
  s.ReceivedAt = now;
  s.Raw = std::string(line);
  return s;
}

std::optional<Spot> ParseShowDX(std::string_view line, std::chrono::system_clock::time_point now) {
  // A live spot line is never read as a listing row, whatever its case.
  if (ToUpperASCII(line).find("DX DE") != std::string::npos) return std::nullopt;
  auto g = Match(ShowDXPattern(), line);
  if (!g) return std::nullopt;
  // The date (third capture) is not kept.
  auto [freq, call, date, time, comment, spotter] = *g;
  (void)date;
  auto khz = ReadKHz(freq);
  if (!khz || khz->first <= 0) return std::nullopt;
  Spot s;
  s.Spotter = ToUpperASCII(spotter);
  s.DXCall = ToUpperASCII(call);
  s.FreqKHz = khz->first;
  s.FreqHz = khz->second;
  s.Band = BandFromHz(s.FreqHz);
  s.Comment = Trimmed(comment);
  s.TimeUTC = std::string(time) + "Z";
  s.ReceivedAt = now;
  s.Raw = std::string(line);
  s.Historical = true;
  return s;
}

void to_json(nlohmann::ordered_json& j, const Spot& s) {
  j = nlohmann::ordered_json::object();
  j["source_id"] = s.SourceID;
  j["source_name"] = s.SourceName;
  j["spotter"] = s.Spotter;
  j["dx_call"] = s.DXCall;
  j["freq_khz"] = s.FreqKHz;
  j["freq_hz"] = s.FreqHz;
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto number = [&](const char* key, int v) {
    if (v != 0) j[key] = v;
  };
  text("band", s.Band);
  text("comment", s.Comment);
  text("locator", s.Locator);
  text("time_utc", s.TimeUTC);
  text("country", s.Country);
  text("continent", s.Continent);
  number("cqz", s.CQZone);
  number("ituz", s.ITUZone);
  number("distance_km", s.DistanceKm);
  number("sp_deg", s.ShortPath);
  number("lp_deg", s.LongPath);
  j["received_at"] = FormatLocalRFC3339(s.ReceivedAt);
  j["raw"] = s.Raw;
  if (s.Historical) j["historical"] = true;
  text("pota_ref", s.POTARef);
  text("pota_name", s.POTAName);
}

void to_json(nlohmann::ordered_json& j, const Line& l) {
  j = nlohmann::ordered_json{
      {"server_id", l.ServerID}, {"server_name", l.ServerName}, {"text", l.Text}, {"sent", l.Sent}, {"at", l.At}};
}

}  // namespace karvex::cluster
